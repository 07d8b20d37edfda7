// Corvane on a DOS that misbehaves once (hosts/dos/tests/dos_faults.h), for the DOS tests:
//   FAULTCV <fault> <Corvane's arguments>
// <fault> is "-" for none, "B<n>" for Ctrl-Break in the middle of the nth DOS call, or a
// letter and n for the nth call of one function meeting a device error (drive not ready, so
// the call fails with 152): O open, K create, R read, W write, C commit, N rename, D delete,
// F find first, X find next; or "M<n>" for a DOS that has only n paragraphs of memory to give
// (so that an area's names do not fit and its entries are tested one by one). The run is
// Corvane's own, on the DOS host.
#include <string>
#include <vector>

#include "corvane/corvane.h"
#include "hosts/dos/dos_host.h"
#include "hosts/dos/tests/dos_faults.h"

namespace {

unsigned Count(const std::string& text) {
  unsigned n = 0;
  for (char c : text.substr(1)) n = n * 10 + static_cast<unsigned>(c - '0');
  return n;
}

std::uint8_t Function(char letter) {
  switch (letter) {
    case 'O':
      return 0x3D;
    case 'K':
      return 0x5B;
    case 'R':
      return 0x3F;
    case 'W':
      return 0x40;
    case 'C':
      return 0x68;
    case 'N':
      return 0x56;
    case 'D':
      return 0x41;
    case 'F':
      return 0x4E;
    case 'X':
      return 0x4F;
  }
  return 0xFF;
}

}  // namespace

int main() {
  std::vector<std::string> words = core::CommandArguments(0, nullptr);
  std::string fault = words.empty() ? "-" : words[0];
  if (!words.empty()) words.erase(words.begin());
  dos_faults::Install();
  core::DosHost host;
  core::Runtime runtime(host);
  corvane::Corvane corvane(runtime);
  if (fault[0] == 'B') {
    dos_faults::BreakAtCall(Count(fault));
  } else if (fault[0] == 'M') {
    dos_faults::LimitMemory(static_cast<std::uint16_t>(Count(fault)));
  } else if (fault[0] != '-') {
    // Bit 3: failing is allowed, as DOS 3.3 allows it for handle calls.
    dos_faults::FailCall(Function(fault[0]), Count(fault), 0x39, 0x0002);
  }
  corvane.Run(words);
}
