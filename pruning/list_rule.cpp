#include "pruning/list_rule.h"

#include <algorithm>
#include <cstring>

#include "pruning/readings.h"

namespace pruning {
namespace {

constexpr int kNameColumns = 12;
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// StripBlanks (LeftPart (line, 12)), less the separators that end it (a name of separators only
// names the area's directory, which is no file), into `bytes`, giving its size. Made only for a
// line whose columns are not all blanks: such a line names nothing and continues the entry
// above it.
std::size_t ColumnName(std::string_view line, char* bytes) {
  std::size_t columns = std::min(line.size(), static_cast<std::size_t>(kNameColumns));
  std::size_t n = 0;
  for (std::size_t i = 0; i < columns; ++i) {
    bytes[n] = line[i];
    n += line[i] != ' ';
  }
  return WithoutTrailingSeparators(std::string_view(bytes, n)).size();
}

// A line that starts with a blank or a tab: when none of its readings names a file, it is part
// of the entry above it (descriptions wrapped at a small indent) rather than an entry of its own.
bool Indented(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// A line that starts with "-" in column 1 and names no file: a comment of the list (a heading,
// a rule, a note between entries), which boards show to callers as it stands.
bool Comment(std::string_view line) {
  return !line.empty() && line[0] == '-';
}

}  // namespace

void ListRule::Start(const std::string& prefix, bool at_file_start) {
  prefix_ = &prefix;
  area_table_ = runtime_.names().area_table();
  at_file_start_ = at_file_start;
  entry_kept_ = true;
}

bool ListRule::PrepareName(RuleLine* ready) {
  std::string_view line = ready->line;
  if (at_file_start_) {
    // A mark that an editor put before the first line is no part of its name.
    at_file_start_ = false;
    if (line.starts_with(kUtf8Mark)) ready->readings.remove_prefix(kUtf8Mark.size());
  }
  std::string_view readings = ready->readings;
  std::size_t columns = std::min(readings.size(), static_cast<std::size_t>(kNameColumns));
  std::size_t blanks = 0;
  while (blanks < columns && readings[blanks] == ' ') ++blanks;
  ready->has_name = blanks < columns;
  return ready->has_name;
}

Verdict ListRule::JudgeEntry(const RuleLine& line) {
  // Columns the table finds present hold a name followed by blanks, which is the name they
  // give without them: the entry is kept and nothing else is asked.
  auto answer = area_table_ ? area_table_->Columns(line.key) : core::AreaTable::Answer::kUnsure;
  asked_names_ = answer != core::AreaTable::Answer::kPresent;
  if (!asked_names_ || EntryPresent(line, answer)) {
    entry_kept_ = true;
    return Verdict::kEntryKept;
  }
  if (!Indented(line.readings)) {
    entry_kept_ = Comment(line.readings);
    return entry_kept_ ? Verdict::kEntryKept : Verdict::kEntryDropped;
  }
  return entry_kept_ ? Verdict::kContinuationKept : Verdict::kContinuationDropped;
}

bool ListRule::EntryPresent(const RuleLine& entry, core::AreaTable::Answer answer) {
  // The readings are tried in turn until one names a present file, so that each only ever
  // keeps more, and each is made only when those before it found nothing; one that gives a
  // name already tried is passed over.
  // The columns first, as most lists have them, before any other reading is made: as they
  // stand, from one probe of the area's table (JudgeEntry), where it can answer, then without
  // their blanks where the table is unsure of them.
  char name_bytes[kNameColumns];
  std::string_view tried[kReadings] = {
      std::string_view(name_bytes, ColumnName(entry.readings, name_bytes))};
  std::size_t count = 1;
  if (answer == core::AreaTable::Answer::kUnsure && !tried[0].empty() &&
      FilePresent(runtime_, *prefix_, tried[0])) {
    return true;
  }
  if (runtime_.pending()) return false;  // the caller's check stops the run
  for (int reading = 1; reading < kReadings; ++reading) {
    std::string_view name = EntryName(reading, entry.readings);
    if (name.empty() || std::find(tried, tried + count, name) != tried + count) continue;
    tried[count++] = name;
    if (FilePresent(runtime_, *prefix_, name)) return true;
    if (runtime_.pending()) return false;  // the caller's check stops the run
  }
  return false;
}

}  // namespace pruning
