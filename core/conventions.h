// How the build's programs are asked and how they name themselves, as the host's own programs
// are: "/?" for help where the host reads it, DOS switches such as "/N" read without regard to
// case, names in upper case where the host shows them so.
#pragma once

#include "core/host_family.h"

namespace core {

// "-h", "--help" and "--version" (Linux); those and "/?" (Windows); "-h", "--help", "/?" and
// the programs' own switches spelt "/N" (DOS).
enum class Switches { kDashes, kWindows, kDos };

// As the host's family asks them (host_family.h, written by the build).
inline constexpr Switches kBuildSwitches = kHostFamily == HostFamily::kDos ? Switches::kDos
                                           : kHostFamily == HostFamily::kWindows
                                               ? Switches::kWindows
                                               : Switches::kDashes;

// DOS shows its programs' names in upper case, as their files are named there.
inline constexpr bool kUpperCaseNames = kBuildSwitches == Switches::kDos;

}  // namespace core
