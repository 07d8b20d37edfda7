#include "corvane/corvane.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/dos_names.h"
#include "core/program_info.h"

namespace corvane {

using core::UpperText;
using pruning::Kept;
using pruning::Verdict;
namespace {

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

// The usage screen in code page 437, a line per text; the tests show it in its own characters
// (the box is ┌ 11 ─ ┬ 8 ─ ┬ 8 ─ ┬ 1 ─ ┬ 39 ─ ┐). Constant texts, never strings made at run
// time, which on DOS would take heap that the lines of a list need.
constexpr const char* kUsageLines[] = {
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

std::span<const std::string_view> UsageLines() {
  // Views of the texts, made once (the program itself shows the texts as they are).
  static const auto lines = [] {
    std::array<std::string_view, std::size(kUsageLines)> views;
    std::copy(std::begin(kUsageLines), std::end(kUsageLines), views.begin());
    return views;
  }();
  return lines;
}

namespace {
// The usage screen is all the help there is; made where it is asked for, so that it takes no
// room among the constants.
constexpr core::ProgramTexts Texts() {
  return {"corvane", kUsageLines, std::size(kUsageLines)};
}
}  // namespace

Corvane::Corvane(core::Runtime& runtime)
    : runtime_(runtime), directory_list_(runtime, core::kLineEndWindow), pass_(runtime, 0) {}

void Corvane::Run(const std::vector<std::string>& arguments) {
  // The usage screen is the help, asked for; shown for arguments that are not a run, it says
  // the run failed.
  core::StartProgram(runtime_, Texts(), arguments);
  if (arguments.size() < 2) core::ShowUsage(runtime_, Texts(), 1);
  // A header count that is not a number would test the header as entries and drop it.
  std::optional<std::int16_t> count = ReadHeaderCount(arguments[1]);
  if (!count) {
    SayNotANumber(arguments[1]);
    core::ShowUsage(runtime_, Texts(), 1);
  }
  header_count_ = *count;
  typed_directory_ = arguments[0];
  if (UpperText(typed_directory_) == "CONFIG") {
    DirectoryListRun();
  } else {
    SingleDirectoryRun();
  }
  runtime_.NormalStop(0);
}

void Corvane::SayNotANumber(std::string_view text) {
  // On standard error, before the usage screen: corvane: HEADER "nine" is not a number
  core::Host& host = runtime_.host();
  const std::string& program = runtime_.program();
  host.Write(core::kStandardError, program.data(), program.size());
  host.Write(core::kStandardError, ": HEADER \"", 10);
  host.Write(core::kStandardError, text.data(), text.size());  // as typed
  std::string_view end = host.NativeDosPaths() ? "\" is not a number\r\n" : "\" is not a number\n";
  host.Write(core::kStandardError, end.data(), end.size());
}

void Corvane::SingleDirectoryRun() {
  FixDirectory();
}

void Corvane::DirectoryListRun() {
  directory_list_.Name("Corvane.Dat");
  RemoveEarlierPrunedLists();
  directory_list_.OpenRead();
  runtime_.IoCheck();
  // A failure of an area names its line of Corvane.Dat first: the sysop sees which one it is.
  for (unsigned line = 1; NextListedDirectory(); ++line) {
    runtime_.SetListedLine("Corvane.Dat", line, typed_directory_);
    FixDirectory();
    runtime_.ClearListedLine();
  }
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
  core::LineFile& pruned_list = pass_.pruned_list();
  while (NextListedDirectory()) {
    pruned_list.Name(pruning::PrunedListName(core::DirectoryPrefix(typed_directory_)));
    // Removed in the area's directory, opened for it, as Erase would remove it.
    if (!core::kGuardsAreas) {
      pruned_list.Erase();
    } else if (std::string path; runtime_.names().ResolveExisting(pruned_list.name(), &path) == 0) {
      runtime_.host().EnterArea(core::HostParent(path));
      runtime_.host().Remove(path);
      runtime_.host().LeaveArea();
    }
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
  directory_prefix_ = core::DirectoryPrefix(typed_directory_);
  core::LineFile& out = runtime_.output();
  out.WriteText("Fixing ");
  out.WriteText(directory_prefix_);
  out.WriteText("SFFiles.BBS");
  out.EndLine();
  runtime_.IoCheck();
  PruneDirectory(directory_prefix_);
  pass_.list().Close();
  runtime_.IoCheck();
  pass_.pruned_list().Close();
  runtime_.IoCheck();
  pass_.Leave();
}

void Corvane::OpenListPair(std::int16_t count) {
  core::LineFile& list = pass_.list();
  core::LineFile& pruned_list = pass_.pruned_list();
  // The list is opened first: a missing list ends the run before the pruned list is created.
  // The list is read only as a regular file, never through a link that someone else could
  // have made; everything after is done in the area's directory, opened once.
  pass_.OpenList();
  runtime_.IoCheck();
  if (std::string_view refusal = pass_.Utf16Refusal(); !refusal.empty()) {
    runtime_.set_pending(core::kInvalidData, list.name(), refusal);
  }
  runtime_.IoCheck();
  // What a run cut short left beside the list or the pruned list goes before this run makes
  // its own. Nothing is said of it: standard output is the progress lines.
  std::vector<std::string> removed;
  pass_.RemoveStaleTemps(&removed);
  pruned_list.Create();
  runtime_.IoCheck();
  // The pruned list is no more readable than its list, and, made by root, has its owner.
  if (core::kGuardsAreas) {
    if (int error = runtime_.host().RestrictLike(pruned_list.handle(), list.handle())) {
      runtime_.set_pending(error, pruned_list.name());
    }
    runtime_.IoCheck();
  }
  // A list saved with LF line ends is pruned into one with LF ends, its header included.
  pruned_list.set_line_ends(list.line_ends());
  runtime_.IoCheck();
  for (int i = 0; i < count; ++i) {
    std::string_view line = list.ReadLineView();  // valid until the list is read again
    runtime_.IoCheck();
    pruned_list.WriteLine(line);
    runtime_.IoCheck();
  }
}

void Corvane::PruneDirectory(const std::string& prefix) {
  // Each pruning sees the directories as they are now, reading each one once. The layer hears
  // of the area before the pruned list is made, so that it can answer that making from what
  // it reads of the area too.
  runtime_.names().Forget();
  pass_.Enter(prefix);
  OpenListPair(header_count_);
  core::LineFile& list = pass_.list();
  pruning::ListRule& rule = pass_.rule();
  rule.Start(prefix, header_count_ <= 0);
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
      if (waiting == 0 && rule.TellsBlankLines()) {
        // The common continuation lines, told from their twelve blank columns once every line
        // before them is judged, are taken from the buffer with their verdict at once: kept,
        // they become part of the run of kept lines.
        std::string_view blank_lines = list.ReadBlankLines(kBlankColumns);
        if (!blank_lines.empty()) {
          if (rule.BlankLinesKept()) KeepLines(blank_lines);
          continue;
        }
      }
      AheadLine& ahead = ahead_[(first + waiting) & wrap];
      // A line that lies whole in the list's buffer is taken from it with no file operation,
      // so nothing is there to check. The lines waiting, and the run, are views into that
      // buffer: a read of the list waits until they are done.
      std::string_view line;
      if (!list.ReadBufferedLine(&line, &ahead.line_end)) {
        if (waiting > 0) break;
        WriteRun();
        // Read on here rather than through AreaPass::ReadOn: so the loop keeps its registers,
        // and every line costs a few instructions fewer.
        bool list_ended = list.AtEnd();
        runtime_.IoCheck();
        if (list_ended) return;
        line = list.ReadLineView();
        ahead.line_end = {};
        runtime_.IoCheck();
      }
      rule.Prepare(line, &ahead.ready, read_ahead > 1);
      ++waiting;
    }
    const AheadLine& next = ahead_[first];
    first = (first + 1) & wrap;
    --waiting;
    Verdict verdict = rule.Judge(next.ready);
    // Only an entry's readings that the table could not answer look at the disk; a break is
    // seen at the next read or write of the lists.
    if (rule.AskedNames(next.ready)) runtime_.IoCheck();
    if (Kept(verdict)) Keep(next);
  }
}

void Corvane::Keep(const AheadLine& kept) {
  // Kept lines that follow each other in the list's buffer and end as the pruned list's lines
  // end are written as one run when it ends, rather than a line at a time.
  std::string_view line_end = pass_.pruned_list().line_end();
  std::string_view line = kept.ready.line;
  if (kept.line_end.size() == line_end.size() && kept.line_end.back() == line_end.back()) {
    if (run_.data() + run_.size() != line.data()) {
      WriteRun();
      run_ = std::string_view(line.data(), 0);
    }
    run_ = std::string_view(run_.data(), run_.size() + line.size() + line_end.size());
    return;
  }
  WriteRun();
  pass_.pruned_list().WriteLine(line);
  runtime_.IoCheck();
}

void Corvane::KeepLines(std::string_view lines) {
  if (run_.data() + run_.size() != lines.data()) {
    WriteRun();
    run_ = std::string_view(lines.data(), 0);
  }
  run_ = std::string_view(run_.data(), run_.size() + lines.size());
}

void Corvane::WriteRun() {
  if (run_.empty()) return;
  pass_.pruned_list().WriteText(run_);
  runtime_.IoCheck();
  run_ = {};
}

}  // namespace corvane
