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

#include "core/line_file.h"
#include "pruning/area_pass.h"

namespace sfapply {

// The status of an area whose list is no longer the one its pruned list was made from.
inline constexpr int kChangedSincePruned = 100;

// The directory prefix of a batch line, when the line is exactly one that the batch makers
// write for that prefix; empty for any other line.
std::optional<std::string> BatchLineArea(std::string_view line);

// The usage, a line per element, without line ends.
std::span<const std::string_view> UsageLines();

class Applier {
 public:
  explicit Applier(core::Runtime& runtime);

  // The whole program: `arguments` are the words after the program's name.
  [[noreturn]] void Run(const std::vector<std::string>& arguments);

  // The batch's first reading: every line checked, none held. A line the batch makers do not
  // write (13), or whose area's drive is not there, stops the program, naming the line, before
  // any list is touched. Answers the number of lines; `lf` tells whether an LF
  // ends a line of the batch.
  long ReadBatch(const std::string& name, bool* lf);
  // The line of the batch `name` that begins `*offset` bytes into it (at the host path
  // `path`), read again
  // for its area: the file is opened for that line alone, so that nothing of the batch is held
  // and no fourth file is open while an area is done. `*offset` moves behind the line; true at
  // the end of the batch. A failure to read it stops the program.
  bool ReadBatchLine(const std::string& name, const std::string& path, bool lf,
                     unsigned long* offset, std::string* line);
  // One area, from its directory prefix: its line (and with -v the lines left out) on standard
  // output; answers 0 when its list was replaced or already equal to its pruned list,
  // otherwise the number of its failure.
  int ApplyArea(const std::string& prefix);

  bool dry_run = false;
  bool verbose = false;
  // Called after each area: a test program reports the free heap there.
  void (*after_area)(core::Runtime& runtime) = nullptr;

 private:
  struct Count {
    long read = 0;      // the list's lines
    long kept = 0;      // those in the pruned list
    long left_out = 0;  // entries left out, without the lines that continue them
    long added = 0;     // empty lines the pruned list has behind the list's last line
  };
  [[noreturn]] void ShowUsage(int status);
  // A failure of the batch (nothing for 0): the failure stop, about the batch or its line (0
  // for none), for the reason (the number's own when empty).
  void BatchCheck(int number, const std::string& batch, long line, std::string_view reason);
  // Whether the directory of an area's prefix is there: 0, or the number of the failure (only
  // kUnknownDrive stops the batch).
  int CheckArea(const std::string& prefix);
  // The next line of the pruned list into `pruned_line_`; false at its end or on a failure
  // (left pending).
  bool NextPrunedLine() { return pass_.NextLine(pass_.pruned_list(), &pruned_line_); }
  // The guard and the new list's lines, in one pass over both files: 0 when every line of the
  // list is in the pruned list or one the pruning leaves out now, otherwise the number of the
  // failure (kChangedSincePruned, with `changed_line` the list's line that is neither).
  int Guard(const std::string& prefix, const std::string& target, core::LineFile* new_list,
            Count* count, long* changed_line);
  // The new list begun at the first line where the list and its pruned list differ: created
  // beside `target`, it first takes the lines found the same so far. 0, or the number of a
  // failure that stops the area (a failure to create or write the new list is kept in
  // new_list_error_).
  int BeginNewList(const std::string& prefix, const std::string& target, core::LineFile* new_list);
  // A line of the new list; a failure to write it is kept in new_list_error_, and then nothing
  // more is written.
  void WriteNewLine(core::LineFile* new_list, std::string_view line);
  // A hash of the lines found the same, one line more.
  static std::uint64_t MixLine(std::uint64_t hash, std::string_view line);
  // The guard again over the list and the disk as they are now (the name layer's memory of
  // them dropped), writing nothing; with `show`, the lines left out on standard output, "  "
  // before each. 0 when it finds what the first pass found, kChangedSincePruned when an entry
  // left out is there now or the list has other lines (`changed_line` the first of them), or
  // the number of a failure (kFileChanged, with `changed_line` -1, when another file than
  // `list_id` is under the list's name now).
  int SecondPass(const std::string& prefix, const std::string& list_name,
                 const core::FileId& list_id, const Count& first, bool show, long* changed_line);
  // Where memory is short, the closed list's and pruned list's buffers given back, for the
  // comparison, the replacement and the next area.
  void ReleaseBuffers();
  // The area's line on standard output.
  void Say(std::string_view path, std::string_view text);
  // The area's list left as it is: its line on standard output ("not replaced: REASON (error
  // N)" unless `said` is given) and the reason in plain words on standard error, "sfapply: PATH:
  // REASON (error N)" (the host's refusal or the number's own reason when it is empty).
  // Answers the number.
  int Fail(const std::string& path, int number, std::string_view reason = {},
           std::string_view said = {});
  // Stops at a break request (Ctrl-C, Ctrl-Break, a termination signal).
  void BreakCheck();

  core::Runtime& runtime_;
  pruning::AreaPass pass_;
  std::string_view pruned_line_;
  core::LineEnds line_ends_ = core::LineEnds::kCrLf;  // the pruned list's, the new list's too
  bool differs_ = false;         // a line of the list is not in the pruned list
  bool writing_ = false;         // the new list is begun
  bool second_pass_ = false;     // the guard writes nothing
  bool showing_ = false;         // the guard shows the lines left out
  long same_lines_ = 0;          // the lines of both before the first that differs
  std::uint64_t same_hash_ = 0;  // their hash
  int new_list_error_ = 0;       // the failure to create or write the new list
};

}  // namespace sfapply
