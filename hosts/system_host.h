// The host layer of the system the programs are built for.
#pragma once

#if defined(SFFILES_DOS)
#include "hosts/dos/dos_host.h"
namespace core {
using SystemHost = DosHost;
// The host of the program that replaces lists: on DOS the others leave the replacement out.
using ReplacingHost = DosReplaceHost;
}  // namespace core
#elif defined(_WIN32)
#include "hosts/windows/win_host.h"
namespace core {
using SystemHost = WinHost;
using ReplacingHost = WinHost;
}  // namespace core
#else
#include "hosts/posix/posix_host.h"
namespace core {
using SystemHost = PosixHost;
using ReplacingHost = PosixHost;
// The arguments as the system hands them: bytes, as a list holds them.
inline std::vector<std::string> CommandArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}
}  // namespace core
#endif
