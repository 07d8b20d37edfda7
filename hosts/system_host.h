// The host layer of the system the programs are built for, paired with its name layer.
#pragma once

#if defined(SFFILES_DOS)
#include "hosts/dos/dos_host.h"
namespace core {
// DOS resolves DOS names itself: its host keeps its own name layer.
using SystemHost = DosHost;
// The host of the program that replaces lists: on DOS the others leave the replacement out.
using ReplacingHost = DosReplaceHost;
}  // namespace core
#elif defined(_WIN32)
#include "hosts/listing/with_resolver.h"
#include "hosts/windows/win_host.h"
namespace core {
using SystemHost = WithResolver<WinHost>;
using ReplacingHost = SystemHost;
}  // namespace core
#else
#include "hosts/listing/with_resolver.h"
#include "hosts/posix/posix_host.h"
namespace core {
using SystemHost = WithResolver<PosixHost>;
using ReplacingHost = SystemHost;
// The arguments as the system hands them: bytes, as a list holds them.
inline std::vector<std::string> CommandArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}
}  // namespace core
#endif
