/*
 * Cuts from a list line the names it may hold and tests whether such a file is present.
 * ListRule::EntryPresent asks EntryName for readings 1 to 3 after the columns have failed,
 * stopping at the first present file. The names are views into the caller's line, which must
 * outlive them.
 */
#include "pruning/readings.h"

namespace pruning {

std::string_view FirstWord(std::string_view line) {
  // Without the cast, a signed char above 7Fh would be negative and end the word.
  auto is_word_byte = [](char c) { return static_cast<unsigned char>(c) > 0x20; };
  std::size_t start = 0;
  while (start < line.size() && !is_word_byte(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && is_word_byte(line[end])) ++end;
  return line.substr(start, end - start);
}

std::string_view QuotedName(std::string_view line) {
  std::string_view word = FirstWord(line);
  if (word.empty() || word.front() != '"') return {};
  // The word is a view into the line, so the pointer difference is the quote's offset.
  std::size_t open = static_cast<std::size_t>(word.data() - line.data());
  std::size_t close = line.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return line.substr(open + 1, close - open - 1);
}

std::string_view TreeName(std::string_view line) {
  std::size_t i = 0;
  bool drawn = false;
  while (i < line.size()) {
    auto c = static_cast<unsigned char>(line[i]);
    if (c == ' ' || c == '\t') {
      ++i;
    } else if ((c >= 0xB3 && c <= 0xDA) || c == '|' || c == '`' || c == '-' || c == '+') {
      drawn = true;  // code page 437's box drawing, or the ASCII a tree is drawn with
      ++i;
    } else if (c == 0xE2 && i + 2 < line.size() &&
               (line[i + 1] == '\x94' || line[i + 1] == '\x95')) {
      drawn = true;  // U+2500 to U+257F in UTF-8
      i += 3;
    } else {
      // The first other byte ends the drawing, so "+-- a-b.zip" stops at offset 4 and keeps its
      // later hyphen.
      break;
    }
  }
  if (!drawn) return {};
  return FirstWord(line.substr(i));
}

std::string_view EntryName(int reading, std::string_view line) {
  switch (reading) {
    case 1:
      return WithoutTrailingSeparators(FirstWord(line));
    case 2:
      return WithoutTrailingSeparators(QuotedName(line));
    default:
      return WithoutTrailingSeparators(TreeName(line));
  }
}

// A name of separators only becomes empty, which EntryPresent passes over.
std::string_view WithoutTrailingSeparators(std::string_view name) {
  while (!name.empty() && (name.back() == '\\' || name.back() == '/')) name.remove_suffix(1);
  return name;
}

bool FilePresent(core::Runtime& runtime, std::string_view prefix, std::string_view name) {
  bool present = false;
  // A failure here is the area directory's.
  if (int error = runtime.names().PresentIn(prefix, name, &present)) {
    // EntryPresent checks for this after a false answer, so a failure does not read as an absent
    // file.
    runtime.set_pending(error, prefix);
  }
  return present;
}

}  // namespace pruning
