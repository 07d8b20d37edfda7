#include "checker/corvane.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "checker/helpers.h"

namespace checker {
namespace {

constexpr int kNameColumns = 12;

bool HexValue(char c, unsigned* value) {
  if (c >= '0' && c <= '9')
    *value = static_cast<unsigned>(c - '0');
  else if (c >= 'a' && c <= 'f')
    *value = static_cast<unsigned>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F')
    *value = static_cast<unsigned>(c - 'A' + 10);
  else
    return false;
  return true;
}

// StripBlanks (LeftPart (line, 12)), less the separators that end it (a name of separators only
// names the area's directory, which is no file), into `bytes`, giving its size; -1 when those
// columns are all blanks: such a line names nothing and continues the entry above it. A
// continuation line costs twelve comparisons.
int ColumnName(std::string_view line, char* bytes) {
  static constexpr char kBlankColumns[kNameColumns + 1] = "            ";
  if (line.size() >= kNameColumns && std::memcmp(line.data(), kBlankColumns, kNameColumns) == 0) {
    return -1;  // the common continuation line, in one comparison
  }
  std::size_t columns = std::min(line.size(), static_cast<std::size_t>(kNameColumns));
  std::size_t first = 0;
  while (first < columns && line[first] == ' ') ++first;
  if (first == columns) return -1;
  std::size_t n = 0;
  for (std::size_t i = first; i < columns; ++i) {
    bytes[n] = line[i];
    n += line[i] != ' ';
  }
  return static_cast<int>(WithoutTrailingSeparators(std::string_view(bytes, n)).size());
}

// A line that starts with a blank or a tab: when none of its readings names a file, it is part
// of the entry above it (descriptions wrapped at a small indent) rather than an entry of its own.
bool Indented(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// The usage screen in code page 437, a line per text; the tests show it in its own characters
// (the box is ┌ 11 ─ ┬ 8 ─ ┬ 8 ─ ┬ 1 ─ ┬ 39 ─ ┐). Texts rather than pieces put together: on
// DOS the code that joined them took room the lines of a list need.
std::vector<std::string> MakeUsageLines() {
  return {
      "",
      "usage: Corvane PATH (or CONFIG) HEADER",
      "Where PATH is the complete path of were Sffiles.BBS is.",
      "Where HEADER is the number of lines in the file header",
      "For example:",
      "",
      "1:               ____    ____  _____   ___    ____   _         ",
      "2:              \xB3    \xB3  \xC0\xC4\xC4\xBF     \xB3    \xC3\xC4\xB4\\   \xC3\xC4     "
      "\xB3          ",
      "3:              `~~~~`   ~~~`    ~    ~  `~  `~~~~  `~~~~      ",
      "4:           HOME of Ostrel  (555) 019-4470",
      "5:",
      "6: File Area #19                                         SPITFIRE Utilities",
      "7: "
      "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC2\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC2\xC4"
      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC2\xC4\xC2\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
      "\xC4\xC4\xC4\xBF",
      "8: \xB3 File Name \xB3  Size  \xB3  Date  \xB3 \xB3 File Description                      "
      "\xB3",
      "9: "
      "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC1\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC1\xC4"
      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC1\xC4\xC1\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
      "\xC4\xC4\xC4\xD9",
      "   PIMOLA.ARJ      8,000 11-30-92   Inserts \"Pimola-Faces\" in SFFILES.BBS         ",
      "",
      "Would have 9 lines",
  };
}

}  // namespace

std::optional<std::int16_t> ReadHeaderCount(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t value = 0;
  std::size_t digits_start;
  if (i < text.size() && text[i] == '$') {
    digits_start = ++i;
    unsigned digit;
    for (; i < text.size() && HexValue(text[i], &digit); ++i) {
      value = value * 16 + digit;
      if (value > 0xFFFFFFFFu) return std::nullopt;
    }
  } else {
    digits_start = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      if (value > 0x7FFFFFFFu) return std::nullopt;
    }
  }
  if (i == digits_start || i != text.size()) return std::nullopt;
  auto bits = static_cast<std::uint32_t>(value);
  if (negative) bits = 0u - bits;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bits & 0xFFFFu));
}

const std::vector<std::string>& UsageLines() {
  static const std::vector<std::string> lines = MakeUsageLines();
  return lines;
}

Corvane::Corvane(listio::Runtime& runtime)
    : runtime_(runtime),
      directory_list_(runtime, listio::kLineEndWindow),
      list_(runtime),
      pruned_list_(runtime) {}

void Corvane::Run(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) ShowUsage();
  // A header count that is not a number would test the header as entries and drop it.
  std::optional<std::int16_t> count = ReadHeaderCount(arguments[1]);
  if (!count) ShowUsage();
  header_count_ = *count;
  typed_directory_ = arguments[0];
  if (UpperText(typed_directory_) == "CONFIG") {
    DirectoryListRun();
  } else {
    SingleDirectoryRun();
  }
  runtime_.NormalStop(0);
}

void Corvane::ShowUsage() {
  listio::LineFile& out = runtime_.output();
  for (const std::string& line : UsageLines()) {
    out.WriteLine(line);
    runtime_.IoCheck();
  }
  runtime_.NormalStop(1);
}

void Corvane::SingleDirectoryRun() {
  FixDirectory();
}

void Corvane::DirectoryListRun() {
  directory_list_.Name("Corvane.Dat");
  RemoveEarlierPrunedLists();
  directory_list_.OpenRead();
  runtime_.IoCheck();
  while (NextListedDirectory()) FixDirectory();
  directory_list_.Close();
  runtime_.IoCheck();
}

bool Corvane::NextListedDirectory() {
  bool end = directory_list_.AtEnd();
  runtime_.IoCheck();
  if (end) return false;
  directory_list_.ReadLine(&typed_directory_);
  runtime_.IoCheck();
  return true;
}

void Corvane::RemoveEarlierPrunedLists() {
  // A run that stops early must not leave a later area with the pruned list of an earlier
  // run, which the copy batch would put over a list that has changed since. Best effort: a
  // removal that fails here is met again, and reported, when that area's pruning starts.
  directory_list_.OpenRead();
  runtime_.IoCheck();
  while (NextListedDirectory()) {
    pruned_list_.Name(listio::DirectoryPrefix(typed_directory_) + "Sffiles.bb2");
    pruned_list_.Erase();
    runtime_.set_pending(0);
    runtime_.IoCheck();  // a break still stops here
    // One directory at a time: memory does not grow with the length of Corvane.Dat.
    runtime_.names().Forget();
  }
  directory_list_.Close();
  runtime_.IoCheck();
  // The removals reach the disk before any area is pruned, so that not even a power cut in the
  // middle of the run brings an earlier pruned list back. Best effort too: a disk that fails
  // here fails again at the first pruned list's own flush.
  runtime_.Settle();
  runtime_.set_pending(0);
  runtime_.IoCheck();
}

void Corvane::FixDirectory() {
  directory_prefix_ = listio::DirectoryPrefix(typed_directory_);
  listio::LineFile& out = runtime_.output();
  out.WriteText("Fixing ");
  out.WriteText(directory_prefix_);
  out.WriteText("SFFiles.BBS");
  out.EndLine();
  runtime_.IoCheck();
  PruneDirectory(directory_prefix_);
  list_.Close();
  runtime_.IoCheck();
  pruned_list_.Close();
  runtime_.IoCheck();
  // What the name layer keeps of the area (on DOS, a block of memory) goes with it.
  runtime_.names().Forget();
}

void Corvane::OpenListPair(const std::string& prefix, std::int16_t count) {
  list_.Name(prefix + "Sffiles.bbs");
  pruned_list_.Name(prefix + "Sffiles.bb2");
  // The list is opened first: a missing list ends the run before the pruned list is created.
  list_.OpenRead();
  runtime_.IoCheck();
  pruned_list_.Create();
  runtime_.IoCheck();
  // A list saved with LF line ends is pruned into one with LF ends, its header included.
  pruned_list_.set_line_ends(list_.line_ends());
  runtime_.IoCheck();
  for (int i = 0; i < count; ++i) {
    std::string_view line = list_.ReadLineView();  // valid until the list is read again
    runtime_.IoCheck();
    pruned_list_.WriteLine(line);
    runtime_.IoCheck();
  }
}

void Corvane::PruneDirectory(const std::string& prefix) {
  // Each pruning sees the directories as they are now, reading each one once. The layer hears
  // of the area before the pruned list is made, so that it can answer that making from what
  // it reads of the area too.
  runtime_.names().Forget();
  runtime_.names().Area(prefix);
  OpenListPair(prefix, header_count_);
  area_table_ = runtime_.names().area_table();
  // A line that continues the entry above it (a multi-line description) goes with it; above
  // the first entry it is kept. Such a line has no name in its first columns, or it is
  // indented and none of its readings names a file.
  bool entry_kept = true;
  // Lines are read a few ahead of their test, and the lookups of their names started, so
  // that in a large directory each test finds its answer at hand. Lines are still written in
  // their order, and nothing is written once a check has failed.
  // A power of two, so that the ring's positions wrap with a mask.
  const std::size_t read_ahead = std::bit_floor(std::min(runtime_.names().ReadAhead(), kReadAhead));
  const std::size_t wrap = read_ahead - 1;
  std::size_t first = 0;
  std::size_t waiting = 0;
  run_ = {};
  for (;;) {
    while (waiting < read_ahead) {
      AheadLine& ahead = ahead_[(first + waiting) & wrap];
      // A line that lies whole in the list's buffer is taken from it with no file operation,
      // so nothing is there to check. The lines waiting, and the run, are views into that
      // buffer: a read of the list waits until they are done.
      if (!list_.ReadBufferedLine(&ahead.line, &ahead.line_end)) {
        if (waiting > 0) break;
        WriteRun();
        bool list_ended = list_.AtEnd();
        runtime_.IoCheck();
        if (list_ended) return;
        ahead.line = list_.ReadLineView();
        ahead.line_end = {};
        runtime_.IoCheck();
      }
      int name_size = ColumnName(ahead.line, ahead.name_bytes);
      ahead.has_name = name_size >= 0;
      ahead.name_size = static_cast<std::uint8_t>(name_size > 0 ? name_size : 0);
      if (name_size > 0 && area_table_) {
        ahead.key = listio::AreaTable::ColumnsKey(ahead.line);
        if (read_ahead > 1) area_table_->Prefetch(ahead.key);
      } else if (name_size > 0 && read_ahead > 1) {
        runtime_.names().Prefetch(prefix, ahead.name());
      }
      ++waiting;
    }
    const AheadLine& next = ahead_[first];
    first = (first + 1) & wrap;
    --waiting;
    if (next.has_name) {
      bool present = EntryPresent(prefix, next);
      runtime_.IoCheck();
      if (present || !Indented(next.line)) entry_kept = present;
    }
    if (entry_kept) Keep(next);
  }
}

void Corvane::Keep(const AheadLine& kept) {
  // Kept lines that follow each other in the list's buffer and end as the pruned list's lines
  // end are written as one run when it ends, rather than a line at a time.
  std::string_view line_end = pruned_list_.line_end();
  if (kept.line_end.size() == line_end.size() && kept.line_end.back() == line_end.back()) {
    if (run_.data() + run_.size() != kept.line.data()) {
      WriteRun();
      run_ = std::string_view(kept.line.data(), 0);
    }
    run_ = std::string_view(run_.data(), run_.size() + kept.line.size() + line_end.size());
    return;
  }
  WriteRun();
  pruned_list_.WriteLine(kept.line);
  runtime_.IoCheck();
}

void Corvane::WriteRun() {
  if (run_.empty()) return;
  pruned_list_.WriteText(run_);
  runtime_.IoCheck();
  run_ = {};
}

bool Corvane::EntryPresent(const std::string& prefix, const AheadLine& entry) {
  // The readings are tried in turn until one names a present file, so that each only ever
  // keeps more, and each is made only when those before it found nothing; one that gives a
  // name already tried is passed over.
  std::string_view tried[kReadings] = {entry.name()};
  std::size_t count = 1;
  // The columns first, as most lists have them, before any other reading is made: as they
  // stand, from one probe of the area's table, where it can answer.
  auto answer = area_table_ && !tried[0].empty() ? area_table_->Columns(entry.key)
                                                 : listio::AreaTable::Answer::kUnsure;
  if (answer == listio::AreaTable::Answer::kPresent) return true;
  if (answer == listio::AreaTable::Answer::kUnsure && !tried[0].empty() &&
      FilePresent(runtime_, prefix, tried[0])) {
    return true;
  }
  if (runtime_.pending()) return false;  // the caller's check stops the run
  for (int reading = 1; reading < kReadings; ++reading) {
    std::string_view name = EntryName(reading, entry.line);
    if (name.empty() || std::find(tried, tried + count, name) != tried + count) continue;
    tried[count++] = name;
    if (FilePresent(runtime_, prefix, name)) return true;
    if (runtime_.pending()) return false;  // the caller's check stops the run
  }
  return false;
}

}  // namespace checker
