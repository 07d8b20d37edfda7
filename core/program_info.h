// What a program's command line asks for before the program reads it as its own: its help or
// its version, each only as the one argument. Every build reads "-h" and "--help"; Windows and
// DOS read "/?" too, as their programs are asked. The Linux and Windows builds read
// "--version"; on DOS the help begins with the version line, there being no other way to ask
// for it. Any other command line is the program's own, read as it always was.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/host_family.h"
#include "core/line_file.h"

namespace core {

enum class Request { kRun, kHelp, kVersion };

// How the build's programs are asked: "-h", "--help" and "--version" (Linux); those and "/?"
// (Windows); "-h", "--help" and "/?" (DOS).
enum class Switches { kDashes, kWindows, kDos };
inline constexpr Switches kBuildSwitches = kHostFamily == HostFamily::kDos ? Switches::kDos
                                           : kHostFamily == HostFamily::kWindows
                                               ? Switches::kWindows
                                               : Switches::kDashes;

Request ReadRequest(const std::vector<std::string>& arguments, Switches switches = kBuildSwitches);

// "corvane (SFFILES tools) 1.0.0": the program's name as the runtime has it, and the
// project's version.
std::string VersionLine(std::string_view program);

// For a request that is not kRun: the version line on standard output for kVersion, ending
// the program with status 0; for kHelp the version line on DOS only, returning, so that the
// program shows its help and ends with status 0 itself.
void WriteVersion(Runtime& runtime, Request request, Switches switches = kBuildSwitches);

}  // namespace core
