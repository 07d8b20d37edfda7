// The readings of an entry's name: the words of a list line that may name its file, and the
// test of whether a file of such a name is there.
#pragma once

#include <string_view>

#include "core/runtime.h"

namespace pruning {

// The line's first word: from its first character above 20h up to the next one of 20h or below
// (blank, tab, line feed, other controls); "" for a line of blanks and controls only.
std::string_view FirstWord(std::string_view line);
// The name a line's quoted first word encloses: from the double quote that opens the first word
// up to the next double quote on the line, blanks included ("\"long name.zip\" desc" names
// long name.zip). "" when the first word does not open with a quote, when no quote closes it,
// and for "\"\"".
std::string_view QuotedName(std::string_view line);
// The first word behind the tree-drawing that leads a line, as tree(1) and the like write
// lists ("├── file.zip  desc", "|   `-- file.zip"): box-drawing characters in code page 437 or
// in UTF-8, and | ` - +, mixed with blanks and tabs (not \, which names the root). "" when no such
// character leads the line (the first word is then the name) or nothing follows them.
std::string_view TreeName(std::string_view line);
// The readings of an entry's name after its columns (its first twelve, without their blanks),
// in the order they are tried: 1 its first word, for lists in the free form that glue a short name
// to what follows it ("bfc.zip  12/15/2010 ..." reads as bfc.zip12/); 2 its quoted name, for lists
// that quote names with blanks; 3 the word behind its tree-drawing. Each without the separators
// that end it; "" for none.
inline constexpr int kReadings = 4;  // the columns and these three
std::string_view EntryName(int reading, std::string_view line);
// An entry's name without the separators ("\" or "/") that end it: "FILE.ZIP\" names the file
// FILE.ZIP, whatever the disk's own code would make of the separator.
std::string_view WithoutTrailingSeparators(std::string_view name);
// Whether a file (anything but a directory) of that DOS path, a name behind the prefix of the
// area being pruned, is present. Opens nothing, so a file that is locked, unreadable or a named
// pipe counts as present and nothing can hang. A directory that exists but cannot be listed
// leaves its error pending for the next I/O check.
bool FilePresent(core::Runtime& runtime, std::string_view prefix, std::string_view name);

}  // namespace pruning
