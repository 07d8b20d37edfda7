// The program's shell: what its command line asks for before the program reads it as its own,
// and what the shell answers. The help and the version are asked for only as the one argument:
// every build reads "-h" and "--help"; Windows and DOS read "/?" too, as their programs are
// asked. The Linux and Windows builds read "--version"; on DOS the help begins with the version
// line, there being no other way to ask for it. Any other command line is the program's own.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/conventions.h"
#include "core/runtime.h"

namespace core {

enum class Request { kRun, kHelp, kVersion };

Request ReadRequest(const std::vector<std::string>& arguments, Switches switches = kBuildSwitches);

// "corvane (SFFILES tools) 1.0.0": the program's name as the runtime has it, and the
// project's version.
std::string VersionLine(std::string_view program);

// For a request that is not kRun: the version line on standard output for kVersion, ending
// the program with status 0; for kHelp the version line on DOS only, returning, so that the
// program shows its help and ends with status 0 itself.
void WriteVersion(Runtime& runtime, Request request, Switches switches = kBuildSwitches);

// What a program gives its shell: its name (for the runtime's set_program) and its help, a line
// per constant text (whose pointers take half the room of views: on DOS, heap), the first
// `usage_lines` of them the usage screen, which a command line that is no run shows too.
struct ProgramTexts {
  const char* name;
  std::span<const char* const> help;
  std::size_t usage_lines;
};

// Names the program, and answers a command line that asks for its help (the usage screen and
// the help) or its version, ending the program with 0. Returns for any other command line.
void StartProgram(Runtime& runtime, ProgramTexts texts, const std::vector<std::string>& arguments,
                  Switches switches = kBuildSwitches);

// The usage screen, and the help behind it when `status` is 0 (it was asked for); ends the
// program with `status`.
[[noreturn]] void ShowUsage(Runtime& runtime, ProgramTexts texts, int status);

// A text as the build's programs spell it: DOS's ("/N", "DREMIS") or the others' ("-n").
constexpr const char* BySwitches(const char* dos, const char* others,
                                 Switches switches = kBuildSwitches) {
  return switches == Switches::kDos ? dos : others;
}

// Whether `argument` is the program's switch spelt `form` or `other_form` (none when null), as
// the build spells it (BySwitches): "/N" on DOS, read without regard to case; "-n" elsewhere.
bool IsSwitch(std::string_view argument, const char* form, const char* other_form = nullptr,
              Switches switches = kBuildSwitches);

// Whether `argument` is written as a switch, the program's or not: a slash and one character on
// DOS, a dash and more elsewhere.
bool LooksLikeSwitch(std::string_view argument, Switches switches = kBuildSwitches);

}  // namespace core
