// The calls of the POSIX host that only the resolver makes, but the listing itself
// (list_directory_*.cpp, one per system).
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "hosts/posix/posix_host.h"

namespace core {

std::string PosixHost::WorkingDirectory() {
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size())) return buffer.c_str();
    if (errno != ERANGE) return std::string();  // gone: every relative path then fails
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> PosixHost::Environment(const std::string& name) {
  const char* value = getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace core
