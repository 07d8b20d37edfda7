/*
 * Answers a lone help or version argument before the program reads its command line as its own.
 * StartProgram names the runtime first, because the version line prints that name, and then lets
 * ReadRequest classify the arguments. A version request ends inside WriteVersion and a help
 * request in ShowUsage, so StartProgram returns only for a run.
 */
#include "core/program_info.h"

#ifndef SFFILES_VERSION
#error "SFFILES_VERSION is the project's version, from CMake"
#endif

namespace core {

Request ReadRequest(const std::vector<std::string>& arguments, Switches switches) {
  if (arguments.size() != 1) return Request::kRun;
  const std::string& only = arguments[0];
  if (only == "-h" || only == "--help" || (switches != Switches::kDashes && only == "/?")) {
    return Request::kHelp;
  }
  return switches != Switches::kDos && only == "--version" ? Request::kVersion : Request::kRun;
}

namespace {

// The macro must be a string literal: it joins the text before it at compile time.
constexpr std::string_view kVersionTail = " (SFFILES tools) " SFFILES_VERSION;

}  // namespace

std::string VersionLine(std::string_view program) {
  std::string line(program);
  line += kVersionTail;
  return line;
}

void WriteVersion(Runtime& runtime, Request request, Switches switches) {
  if (request == Request::kVersion || switches == Switches::kDos) {
    LineFile& out = runtime.output();
    out.WriteText(runtime.program());
    out.WriteText(kVersionTail);
    out.EndLine();
    runtime.IoCheck();
  }
  if (request == Request::kVersion) runtime.NormalStop(0);
}

void StartProgram(Runtime& runtime, ProgramTexts texts, const std::vector<std::string>& arguments,
                  Switches switches) {
  runtime.set_program(texts.name);
  if (Request request = ReadRequest(arguments, switches); request != Request::kRun) {
    WriteVersion(runtime, request, switches);  // ends the program for the version
    ShowUsage(runtime, texts, 0);
  }
}

void ShowUsage(Runtime& runtime, ProgramTexts texts, int status) {
  LineFile& out = runtime.output();
  // `usage_lines` must not exceed the size of `help`, as first() requires.
  for (const char* line : status == 0 ? texts.help : texts.help.first(texts.usage_lines)) {
    out.WriteLine(line);
    runtime.IoCheck();
  }
  runtime.NormalStop(status);
}

bool IsSwitch(std::string_view argument, const char* form, const char* other_form,
              Switches switches) {
  // A DOS switch is a slash and one character, its letter in either case.
  char folded[2];
  // Only the argument is folded, so `form` must be upper case on DOS: "/n" becomes "/N" and
  // matches "/N", never "/n". The buffer stands outside this block because `argument` views it
  // afterwards.
  if (switches == Switches::kDos && argument.size() == 2) {
    const char c = argument[1];
    folded[0] = argument[0];
    folded[1] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    argument = std::string_view(folded, 2);
  }
  return argument == form || (other_form && argument == other_form);
}

bool LooksLikeSwitch(std::string_view argument, Switches switches) {
  // "/AB" is no switch on DOS; elsewhere a lone "-" is none, but "--" is.
  return switches == Switches::kDos ? argument.size() == 2 && argument[0] == '/'
                                    : argument.size() > 1 && argument[0] == '-';
}

}  // namespace core
