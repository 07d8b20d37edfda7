// One pass over an area's list, shared by the pruning and by the copy of a pruned list over its
// list: the two files and their names, the area entered and left, a list saved as UTF-16
// refused, the temporary files that a run cut short left beside them, and the next line of
// either file. The pruning writes the pruned list from the list; the copy checks the pruned
// list against the list, both by the rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_file.h"
#include "pruning/list_rule.h"

namespace pruning {

// The pruned list's name in its area, as the batches name it.
inline constexpr char kPrunedListName[] = "Sffiles.bb2";
// An area's list and pruned list, from its directory prefix, as the files are opened.
std::string ListName(const std::string& prefix);
std::string PrunedListName(const std::string& prefix);
// An area's list as the lines the programs write name it ("C:\FILES\UTIL\SFFILES.BBS").
std::string ShownListName(const std::string& prefix);

class AreaPass {
 public:
  // `buffer_size` is the list's and the pruned list's (0: the host's size for a list).
  AreaPass(core::Runtime& runtime, std::size_t buffer_size);

  // Starts the area of a directory prefix: the name layer hears of it (once it has forgotten
  // the last one) and the list and the pruned list are named in it.
  void Enter(const std::string& prefix);
  // Opens the list for reading as a file of the area, which enters the area's directory: only
  // a regular file, never through a link the host does not trust. A failure is left pending.
  void OpenList() { list_.OpenAreaFile(); }
  // Why the list is refused when it was saved as UTF-16; empty for a list of lines, and while
  // an error is pending (a failure to read its opening bytes is left pending).
  std::string_view Utf16Refusal();
  // Removes what a run cut short left beside the list and the pruned list (Host::
  // RemoveStaleTemps), adding the names removed to `removed`. Best effort: nothing is pending.
  void RemoveStaleTemps(std::vector<std::string>* removed);
  // The area's directory left, and what the name layer keeps of the area (on DOS, a block of
  // memory) dropped; the files are the caller's to close first.
  void Leave();

  // The next line of the list or the pruned list: false at its end or on a failure (left
  // pending). ReadOn is the same for a line that ReadBufferedLine has just found not lying
  // whole in the buffer.
  bool NextLine(core::LineFile& file, std::string_view* line) {
    std::string_view line_end;
    return file.ReadBufferedLine(line, &line_end) || ReadOn(file, line);
  }
  bool ReadOn(core::LineFile& file, std::string_view* line);

  core::LineFile& list() { return list_; }
  core::LineFile& pruned_list() { return pruned_list_; }
  ListRule& rule() { return rule_; }

 private:
  core::Runtime& runtime_;
  core::LineFile list_;
  core::LineFile pruned_list_;
  ListRule rule_;
};

}  // namespace pruning
