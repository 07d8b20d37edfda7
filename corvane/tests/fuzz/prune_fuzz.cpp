// A whole pruning of a random list in a random directory, against a plain reading of the
// rules; then the same with one host call failing, which must end with that call's number or
// the same result, and never leave an unfinished pruned list or touch the list.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/tests/fuzz/reference_lines.h"
#include "corvane/corvane.h"
#include "testing/fake_host.h"

namespace {

using core::FakeHost;

enum NodeKind { kFile, kDirectory, kLink, kPipe };

struct Node {
  NodeKind kind;
  std::string target;  // of a link: another name in the directory
};

struct Board {
  std::map<std::string, Node> nodes;  // beside SFFILES.BBS and the pruned list
  std::string list;
  std::string header;
  bool old_pruned;
  std::size_t read_limit;  // the most bytes one read gives, 0 for no limit
  bool read_ahead;         // lines read ahead of their tests, as in a large directory
};

std::string Fold(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

Board MakeBoard(FuzzedDataProvider& input) {
  Board board;
  int count = input.ConsumeIntegralInRange<int>(0, 12);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::string name = input.ConsumeRandomLengthString(12);
    for (char& c : name) {
      if (c == '/' || c == '\\' || c == ' ' || c == '\0') c = '_';
    }
    std::string folded = Fold(name);
    if (name.empty() || name == "." || name == ".." || folded.starts_with("SFFILES.BB")) continue;
    names.push_back(name);
  }
  for (const std::string& name : names) {
    auto kind = static_cast<NodeKind>(input.ConsumeIntegralInRange<int>(0, 3));
    std::string target = names[input.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
    board.nodes[name] = Node{kind, kind == kLink ? target : ""};
  }
  board.header = input.ConsumeBool() ? std::to_string(input.ConsumeIntegralInRange<int>(-3, 5))
                                     : input.ConsumeRandomLengthString(6);
  board.old_pruned = input.ConsumeBool();
  // Reads that give a few bytes at a time: lines and line ends straddle what one read gives.
  board.read_limit = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::size_t>(1, 64) : 0;
  board.read_ahead = input.ConsumeBool();
  board.list = input.ConsumeRemainingBytesAsString();
  for (char& c : board.list) {
    if (c == '/' || c == '\\') c = '_';  // names stay in the directory
  }
  return board;
}

void Build(FakeHost& host, const Board& board) {
  host.read_limit = board.read_limit;
  if (board.read_ahead) host.resolver().set_read_ahead_from(0);
  host.AddDirectory("/area");
  for (const auto& [name, node] : board.nodes) {
    std::string path = "/area/" + name;
    switch (node.kind) {
      case kFile:
        host.AddFile(path, "");
        break;
      case kDirectory:
        host.AddDirectory(path);
        break;
      case kLink:
        host.AddLink(path, node.target);
        break;
      case kPipe:
        host.AddOther(path);
        break;
    }
  }
  host.AddFile("/area/SFFILES.BBS", board.list);
  if (board.old_pruned) host.AddFile("/area/Sffiles.bb2", "old\r\n");
}

struct Outcome {
  int status;
  std::optional<std::string> pruned;
  int calls[FakeHost::kCallKinds];
};

Outcome Run(const Board& board, FakeHost::Call call, int nth, int error) {
  FakeHost host;
  Build(host, board);
  if (nth > 0) host.FailNth(call, nth, error);
  Outcome outcome{-1, std::nullopt, {}};
  try {
    core::Runtime runtime(host);
    corvane::Corvane corvane(runtime);
    corvane.Run({"/area", board.header});
  } catch (const FakeHost::Exited& exited) {
    outcome.status = exited.status;
  }
  if (host.FileData("/area/SFFILES.BBS") != board.list) __builtin_trap();
  for (const std::string& path : host.Paths()) {
    if (path.starts_with("/area/Sffiles.bb2.")) __builtin_trap();  // a temporary file left
  }
  outcome.pruned = host.FileData("/area/Sffiles.bb2");
  for (int kind = 0; kind < FakeHost::kCallKinds; ++kind) {
    outcome.calls[kind] = host.Calls(static_cast<FakeHost::Call>(kind));
  }
  return outcome;
}

// The name DOS makes of one written with blanks removed: cut to 8 and 3, with nothing for a
// name that holds a byte DOS refuses, two dots, no name before the dot or a wildcard kept.
std::optional<std::string> DosReadingOf(const std::string& name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (std::string(";,=[]<>|\":").find(c) != std::string::npos) return std::nullopt;
  }
  std::size_t dot = name.find('.');
  std::string base = name.substr(0, std::min<std::size_t>(dot, name.size())).substr(0, 8);
  std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (extension.find('.') != std::string::npos || base.empty()) return std::nullopt;
  std::string reading = base + (extension.empty() ? "" : "." + extension.substr(0, 3));
  if (reading.find_first_of("*?") != std::string::npos) return std::nullopt;
  return reading;
}

// The entry of a name in the directory: the exact spelling, else the least case variant.
const std::string* Match(const std::map<std::string, Node>& all, const std::string& name) {
  const std::string* chosen = nullptr;
  for (const auto& [candidate, node] : all) {
    if (candidate == name) return &candidate;
    if (!chosen && Fold(candidate) == Fold(name)) chosen = &candidate;  // the least in byte order
  }
  return chosen;
}

bool Present(const Board& board, const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  std::map<std::string, Node> all = board.nodes;
  all["SFFILES.BBS"] = Node{kFile, ""};
  all["Sffiles.bb2"] = Node{kFile, ""};
  const std::string* chosen = Match(all, name);
  if (!chosen) {
    // A wildcard names no file but one of exactly that name.
    if (name.find_first_of("*?") != std::string::npos) return false;
    // What matches nothing as written is looked for as DOS reads it.
    std::optional<std::string> reading = DosReadingOf(name);
    if (reading) chosen = Match(all, *reading);
  }
  if (!chosen) return false;
  const Node* node = &all.at(*chosen);
  for (int hops = 0; node->kind == kLink; ++hops) {
    auto target = all.find(node->target);
    if (hops == 7 || target == all.end()) return false;  // the host follows at most 7 links
    node = &target->second;
  }
  return node->kind == kFile || node->kind == kPipe;
}

std::optional<std::string> Expected(const Board& board) {
  std::optional<std::int16_t> count = corvane::ReadHeaderCount(board.header);
  if (!count) return std::nullopt;
  std::vector<std::string> lines = core::fuzz::ReferenceLines(board.list);
  const std::string end = core::fuzz::ReferenceLfEnds(board.list) ? "\n" : "\r\n";
  std::string pruned;
  std::size_t next = 0;
  for (int i = 0; i < *count; ++i, ++next) {
    pruned += (next < lines.size() ? lines[next] : std::string()) + end;
  }
  bool kept = true;
  for (; next < lines.size(); ++next) {
    const std::string& whole = lines[next];
    // A UTF-8 byte-order mark before the list's first line is no part of what it names.
    std::string line = next == 0 && whole.starts_with("\xEF\xBB\xBF") ? whole.substr(3) : whole;
    std::string name;
    for (char c : line.substr(0, 12)) {
      if (c != ' ') name += c;
    }
    if (!name.empty()) {
      // The name, or else the line's first word (from its first byte above 20h to the next
      // byte of 20h or below), or else what the double quote that opens that word and the next
      // one on the line enclose, each without the separators that end it.
      auto file = [](std::string text) {
        while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
        return text;
      };
      std::size_t start = 0;
      while (start < line.size() && static_cast<unsigned char>(line[start]) <= 0x20) ++start;
      std::size_t stop = start;
      while (stop < line.size() && static_cast<unsigned char>(line[stop]) > 0x20) ++stop;
      std::string quoted;
      if (start < line.size() && line[start] == '"') {
        std::size_t close = line.find('"', start + 1);
        if (close != std::string::npos) quoted = line.substr(start + 1, close - start - 1);
      }
      // Or else the word behind a lead of tree-drawing (code page 437's B3h to DAh, UTF-8's
      // U+2500 to U+257F, | ` - +) mixed with blanks and tabs.
      std::string drawn;
      if (quoted.empty() && (start == line.size() || line[start] != '"')) {
        std::size_t i = 0;
        bool any = false;
        for (;;) {
          if (i >= line.size()) break;
          auto c = static_cast<unsigned char>(line[i]);
          bool ascii_drawing = c == '|' || c == '`' || c == '-' || c == '+';
          if (c == ' ' || c == '\t') {
            i += 1;
          } else if ((c >= 0xB3 && c <= 0xDA) || ascii_drawing) {
            any = true;
            i += 1;
          } else if (c == 0xE2 && i + 2 < line.size() &&
                     (line[i + 1] == '\x94' || line[i + 1] == '\x95')) {
            any = true;
            i += 3;
          } else {
            break;
          }
        }
        std::size_t from = i;
        while (from < line.size() && static_cast<unsigned char>(line[from]) <= 0x20) ++from;
        std::size_t to = from;
        while (to < line.size() && static_cast<unsigned char>(line[to]) > 0x20) ++to;
        if (any) drawn = line.substr(from, to - from);
      }
      bool present = Present(board, file(name)) ||
                     Present(board, file(line.substr(start, stop - start))) ||
                     Present(board, file(quoted)) || Present(board, file(drawn));
      // An indented line that names nothing goes with the entry above it; a line led by a
      // dash that names nothing is a comment, kept with the lines that continue it.
      bool indented = line[0] == ' ' || line[0] == '\t';
      if (present || !indented) kept = present || line[0] == '-';
    }
    if (kept) pruned += whole + end;
  }
  return pruned;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider input(bytes, size);
  int fault_kind = input.ConsumeIntegralInRange<int>(0, FakeHost::kCallKinds - 1);
  int fault_pick = input.ConsumeIntegral<std::uint16_t>();
  int fault_error = input.ConsumeBool() ? core::kDiskFull : core::kDeviceFault;
  Board board = MakeBoard(input);

  Outcome clean = Run(board, FakeHost::Call::kOpen, 0, 0);
  std::optional<std::string> expected = Expected(board);
  if (!expected) {
    // Not a number: the usage screen, and nothing touched.
    std::optional<std::string> untouched;
    if (board.old_pruned) untouched = "old\r\n";
    if (clean.status != 1 || clean.pruned != untouched) __builtin_trap();
    return 0;
  }
  if (board.list.starts_with("\xFF\xFE") || board.list.starts_with("\xFE\xFF")) {
    // Saved as UTF-16: the area stops with 13 before its pruned list is made.
    std::optional<std::string> untouched;
    if (board.old_pruned) untouched = "old\r\n";
    if (clean.status != core::kInvalidData || clean.pruned != untouched) __builtin_trap();
    return 0;
  }
  if (clean.status != 0 || clean.pruned != expected) __builtin_trap();

  int calls = clean.calls[fault_kind];
  if (calls == 0) return 0;
  Outcome faulty =
      Run(board, static_cast<FakeHost::Call>(fault_kind), 1 + fault_pick % calls, fault_error);
  if (faulty.status == 0) {
    if (faulty.pruned != expected) __builtin_trap();
  } else {
    if (faulty.status != fault_error) __builtin_trap();
    if (faulty.pruned && *faulty.pruned != "old\r\n" && faulty.pruned != expected) __builtin_trap();
  }
  return 0;
}
