// Corvane, the list checker: prunes the list of one area directory, or of every directory in
// Corvane.Dat, into Sffiles.bb2 beside the list, keeping the header and the entries whose file
// is present. The list itself is only ever read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_file.h"
#include "pruning/area_pass.h"

namespace corvane {

using pruning::RuleLine;

// The header count from its command-line text: blanks in front, an optional sign, decimal
// digits (at most 2^31 - 1) or "$" and hexadecimal digits (at most 32 bits), nothing after;
// the low 16 bits of the value as a signed number. Empty when the text is not such a number.
std::optional<std::int16_t> ReadHeaderCount(std::string_view text);

// The usage screen, a line per element, in code page 437 without line ends.
std::span<const std::string_view> UsageLines();

class Corvane {
 public:
  explicit Corvane(core::Runtime& runtime);

  // The whole program: `arguments` are the words after the program's name.
  [[noreturn]] void Run(const std::vector<std::string>& arguments);

  // Opens the list of the area entered, creates its pruned list and copies `count` header lines.
  void OpenListPair(std::int16_t count);
  // Prunes the list of the area of `prefix` into its pruned list, leaving both open.
  void PruneDirectory(const std::string& prefix);

 private:
  // What is wrong with a header count that is not a number, on standard error.
  void SayNotANumber(std::string_view text);
  void SingleDirectoryRun();
  void DirectoryListRun();
  // The first pass of a directory-list run: the pruned list of every listed directory goes.
  void RemoveEarlierPrunedLists();
  // The next line of Corvane.Dat, into the typed directory; false at its end.
  bool NextListedDirectory();
  // The progress line, the pruning and the closing of both files, for one directory.
  void FixDirectory();

  static constexpr std::size_t kReadAhead = 16;
  static constexpr std::string_view kBlankColumns = "            ";  // a continuation line's

  core::Runtime& runtime_;
  std::int16_t header_count_ = 0;
  std::string typed_directory_;
  std::string directory_prefix_;
  core::LineFile directory_list_;
  pruning::AreaPass pass_;
  struct AheadLine {
    RuleLine ready;             // the line, in the list's buffer, ready for its verdict
    std::string_view line_end;  // its line end there; empty when the line was put together
  };
  AheadLine ahead_[kReadAhead];  // lines read ahead of their test
  // A kept line goes to the pruned list, as part of the run of kept lines that it continues.
  void Keep(const AheadLine& kept);
  // Lines in the list's buffer, their line ends (the pruned list's) included, that are kept.
  void KeepLines(std::string_view lines);
  void WriteRun();
  std::string_view run_;  // kept lines not yet written, in the list's buffer
};

}  // namespace corvane
