// The rule by which a list is pruned, line by line: which lines are entries, which continue the
// entry above them, and which are kept. Corvane prunes by it, and the copy of a pruned list over
// its list checks by it that the pruned list is still the list less what is gone now.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "area_table.h"
#include "core/line_file.h"

namespace pruning {

// One line of a list, made ready for its verdict: its name columns are read when it is read,
// so that the lookup of that name can start before the verdict is asked for.
struct RuleLine {
  std::string_view line;      // the line as it stands in the list
  std::string_view readings;  // what its readings look at: the line, less a byte-order mark
  bool has_name;              // its first twelve columns are not all blanks
  core::AreaTable::Key key;   // of its columns as they stand, when the area has a table
};

// What the rule makes of a line.
enum class Verdict {
  kEntryKept,            // an entry whose file is present, or a comment line
  kEntryDropped,         // an entry whose file is gone: it goes with the lines that continue it
  kContinuationKept,     // a line that continues a kept entry (or stands above every entry)
  kContinuationDropped,  // a line that continues a dropped entry
};
inline bool Kept(Verdict verdict) {
  return verdict == Verdict::kEntryKept || verdict == Verdict::kContinuationKept;
}

class ListRule {
 public:
  explicit ListRule(core::Runtime& runtime) : runtime_(runtime) {}

  // Starts the lines of an area's list, after its header, once the name layer has been told of
  // the area; `prefix` is the area's directory prefix and stays the caller's. `at_file_start`: the
  // next line is the list's first (a header count of 0), whose readings pass over a UTF-8
  // byte-order mark.
  void Start(const std::string& prefix, bool at_file_start);
  // Reads the name columns of the list's next line; with `prefetch`, the lookup of that name
  // starts. The common continuation line, twelve blank columns, is told here at once.
  void Prepare(std::string_view line, RuleLine* ready, bool prefetch) {
    ready->line = line;
    ready->readings = line;
    // The common entry, a name in column 1, has one; other lines are looked at further.
    if (at_file_start_ || line.size() < 12 || line[0] == ' ') {
      if (!at_file_start_ && line.size() >= 12 &&
          std::memcmp(line.data(), "            ", 12) == 0) {
        ready->has_name = false;
        return;
      }
      if (!PrepareName(ready)) return;
    } else {
      ready->has_name = true;
    }
    // The columns as they stand make the key of both the prefetch and the probe; the name
    // without blanks is made only when the table cannot answer for them (EntryPresent). Without
    // the area's table (a prefix that names no directory) nothing is started.
    if (area_table_) {
      ready->key = core::AreaTable::ColumnsKey(ready->readings);
      if (prefetch) area_table_->Prefetch(ready->key);
    }
  }
  // The verdict on the line Prepare read, in the order of the list. A failure of the presence
  // test leaves its error pending for the caller's I/O check.
  Verdict Judge(const RuleLine& line) {
    if (!line.has_name) {
      return entry_kept_ ? Verdict::kContinuationKept : Verdict::kContinuationDropped;
    }
    return JudgeEntry(line);
  }
  // Whether the verdict Judge gave last asked the name layer (which may have looked at the
  // disk, or failed): a line that is no entry, or whose columns the table found, did not.
  bool AskedNames(const RuleLine& line) const { return line.has_name && asked_names_; }
  // Whether a line of twelve blank columns read next is told without Prepare (not the list's
  // first line, whose readings pass over a byte-order mark), and then whether it is kept: the
  // verdict Judge would give it, kContinuationKept or kContinuationDropped.
  bool TellsBlankLines() const { return !at_file_start_; }
  bool BlankLinesKept() const { return entry_kept_; }
  // The line judged last is kept all the same (a copy of a list that kept it): the lines that
  // continue it are kept with it.
  void KeepLast() { entry_kept_ = true; }

 private:
  // Prepare's look at a line that is the list's first, shorter than its name columns, or opens
  // with a blank: whether it has a name (its readings then set).
  bool PrepareName(RuleLine* ready);
  Verdict JudgeEntry(const RuleLine& line);
  // Whether one of the entry's readings names a present file in the area, for an entry whose
  // columns the table did not find present (`answer`): its columns, its first word, the name
  // its opening double quote encloses, or the word behind a tree. Out of line, so that the
  // common entry, found at once, does not pay for its frame.
  [[gnu::noinline]] bool EntryPresent(const RuleLine& entry, core::AreaTable::Answer answer);

  core::Runtime& runtime_;
  const std::string* prefix_ = nullptr;
  core::AreaTable* area_table_ = nullptr;  // the area's, for its lines' columns
  bool at_file_start_ = false;
  // A line that continues the entry above it (a multi-line description) goes with it; above
  // the first entry it is kept.
  bool entry_kept_ = true;
  bool asked_names_ = true;
};

}  // namespace pruning
