// Sfapply, the copy of each pruned list over its list that a batch of Dremis or Tolbek asks
// for, carried out by the program itself and checked: a list is replaced only when its pruned
// list is the list as it is now less the entries whose file is gone now (and the lines that
// continue them), so that nothing uploaded since the pruning is lost. It writes nothing but a
// listed area's list, and the temporary file beside it that takes the list's place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checker/list_rule.h"
#include "listio/line_file.h"

namespace applier {

// The status of an area whose list is no longer the one its pruned list was made from.
inline constexpr int kChangedSincePruned = 100;

// The directory prefix of a batch line, when the line is exactly one that the batch makers
// write for that prefix; empty for any other line.
std::optional<std::string> BatchLineArea(std::string_view line);

// The usage, a line per element, without line ends.
std::span<const std::string_view> UsageLines();

class Applier {
 public:
  explicit Applier(listio::Runtime& runtime);

  // The whole program: `arguments` are the words after the program's name.
  [[noreturn]] void Run(const std::vector<std::string>& arguments);

  // Reads the whole batch and checks every line of it; a line the batch makers do not write
  // stops the program (13) before any list is touched.
  std::vector<std::string> ReadBatch(const std::string& name);
  // One area, from its directory prefix: its line (and with -v the lines left out) on standard
  // output; answers 0 when its list was replaced or already equal to its pruned list,
  // otherwise the number of its failure.
  int ApplyArea(const std::string& prefix);

  bool dry_run = false;
  bool verbose = false;

 private:
  struct Count {
    long read = 0;      // the list's lines
    long kept = 0;      // those in the pruned list
    long left_out = 0;  // entries left out, without the lines that continue them
    long added = 0;     // empty lines the pruned list has behind the list's last line
  };
  // The new list, written beside the list under a temporary name.
  class Output {
   public:
    explicit Output(listio::Host& host) : host_(host) {}
    ~Output() { Discard(); }
    int Create(const std::string& target);
    bool open() const { return open_; }
    void WriteLine(std::string_view line, std::string_view line_end);
    // The bytes still buffered to the file: the first failure of any write, 0 for none.
    int Finish();
    // Puts the finished file in place of the target, which must still be `expected`.
    int Replace(const std::string& target, const listio::FileId& expected);
    void Discard();

   private:
    void Flush();
    listio::Host& host_;
    bool open_ = false;
    listio::Handle handle_ = -1;
    std::string temp_;
    std::string buffer_;
    std::size_t capacity_ = 0;
    int error_ = 0;
  };

  [[noreturn]] void ShowUsage(int status);
  // The next line of the pruned list into `pruned_line_`; false at its end or on a failure
  // (left pending).
  bool NextPrunedLine();
  // The guard and the new list's lines, in one pass over both files: 0 when every line of the
  // list is in the pruned list or one the pruning leaves out now, otherwise the number of the
  // failure (kChangedSincePruned, with `changed_line` the list's line that is neither).
  int Guard(const std::string& prefix, const std::string& target, Output* output, Count* count,
            long* changed_line);
  // The new list begun at the first line where the list and its pruned list differ: created
  // beside `target`, it first takes the lines found the same so far. 0, or the number of a
  // failure that stops the area (a failure to create the file is kept in create_error_).
  int BeginOutput(const std::string& prefix, const std::string& target, Output* output);
  // A hash of the lines found the same, one line more.
  static std::uint64_t MixLine(std::uint64_t hash, std::string_view line);
  // The area's line on standard output.
  void Say(std::string_view path, std::string_view text);
  // A failure of an area: its line on standard output and in plain words on standard error;
  // answers the number.
  int Fail(const std::string& path, int number, std::string_view said, std::string_view reason);
  // The area's list left as it is, for the reason (the standard one for the number by default).
  int NotReplaced(const std::string& path, int number, std::string_view reason = {});
  // Stops at a break request (Ctrl-C, Ctrl-Break, a termination signal).
  void BreakCheck();
  // The temporary files of the area's list and pruned list that a run cut short left, each
  // said with -v as about the list `path`.
  void RemoveStaleTemps(const std::string& prefix, const std::string& path);

  listio::Runtime& runtime_;
  listio::LineFile list_;
  listio::LineFile pruned_list_;
  checker::ListRule rule_;
  std::string_view pruned_line_;
  std::vector<std::string> left_out_;  // the lines left out, with -v
  std::string_view line_end_;          // the pruned list's, which the new list takes
  bool differs_ = false;               // a line of the list is not in the pruned list
  bool writing_ = false;               // the new list is begun
  long same_lines_ = 0;                // the lines of both before the first that differs
  std::uint64_t same_hash_ = 0;        // their hash
  int create_error_ = 0;               // the failure to create the new list
};

// One line in plain words on standard error: "sfapply: SUBJECT: REASON (error N)".
void Complain(listio::Runtime& runtime, std::string_view subject, std::string_view reason,
              int number);

}  // namespace applier
