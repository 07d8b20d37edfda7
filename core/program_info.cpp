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
constexpr std::string_view kVersionTail = " (SFFILES tools) " SFFILES_VERSION;
}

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

}  // namespace core
