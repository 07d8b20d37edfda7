// How the build's programs are asked and how they name themselves, as the host's own programs
// are: "/?" for help where the host reads it, DOS switches such as "/N" read without regard to
// case, names in upper case where the host shows them so.
#pragma once

namespace core {

// "-h", "--help" and "--version" (Linux); those and "/?" (Windows); "-h", "--help", "/?" and
// the programs' own switches spelt "/N" (DOS).
enum class Switches { kDashes, kWindows, kDos };

// The one test of the host built for: the host layer is to hand this over (a header generated
// per host family) so that the core holds no test of its own.
#if defined(SFFILES_DOS)
inline constexpr Switches kBuildSwitches = Switches::kDos;
#elif defined(_WIN32)
inline constexpr Switches kBuildSwitches = Switches::kWindows;
#else
inline constexpr Switches kBuildSwitches = Switches::kDashes;
#endif

// DOS shows its programs' names in upper case, as their files are named there.
inline constexpr bool kUpperCaseNames = kBuildSwitches == Switches::kDos;

}  // namespace core
