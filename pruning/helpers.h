// The pruning's helper routines: the one text routine the programs' arguments are read with,
// and the presence test of a name in an area.
#pragma once

#include <string>
#include <string_view>

#include "core/line_file.h"

namespace pruning {

// "a" to "z" raised to "A" to "Z"; every other character, those above 7Fh too, stays.
std::string UpperText(std::string_view text);
// Whether a file (anything but a directory) of that DOS path, a name behind the prefix of the
// area being pruned, is present. Opens nothing, so a file that is locked, unreadable or a named
// pipe counts as present and nothing can hang. A directory that exists but cannot be listed
// leaves its error pending for the next I/O check.
bool FilePresent(core::Runtime& runtime, std::string_view prefix, std::string_view name);

}  // namespace pruning
