// Names and paths between the programs' forms (host paths in UTF-8 with "/", names from lists
// in code page 437) and the system's wide characters.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "core/host.h"

namespace core {

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view wide);
std::wstring WideFromCp437(std::string_view dos);
// A character that code page 437 lacks becomes `missing`, or, when that is 0, makes the
// whole answer "".
std::string Cp437FromWide(std::wstring_view wide, char missing = 0);
// The form the system calls take: backslashes, and the long-path prefix on absolute paths so
// that no length limit applies (the resolver's paths are already full and clean).
std::wstring SystemPath(const std::string& path);
// A system path as a host path: "/" between names, no separator at the end but a drive's root's.
std::string HostPathFromWide(std::wstring wide);
// A file's kind from its attributes.
Kind KindOf(unsigned long attributes);

}  // namespace core
