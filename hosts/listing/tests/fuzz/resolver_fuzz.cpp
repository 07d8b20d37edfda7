// DOS path resolution over a small random disk: no path escapes its drive, and whatever is
// found present can be opened by name.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/dos_names.h"
#include "hosts/listing/resolver.h"
#include "testing/fake_host.h"

namespace {

// About half the names come from the table, whose case variants make collisions likely; the range
// 0 to 12 must match its thirteen entries. The random names lose '/' and NUL, so each stays one
// component, but "." and ".." can still come out of the table.
std::string SomeName(FuzzedDataProvider& input) {
  static const char* const kNames[] = {"FILES", "files", "Files", "UTIL",        "a",
                                       "A",     "..",    ".",     "SFFILES.BBS", "Sffiles.bbs",
                                       "x y",   "%",     "\xe9"};
  if (input.ConsumeBool()) return kNames[input.ConsumeIntegralInRange<int>(0, 12)];
  std::string name = input.ConsumeRandomLengthString(12);
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';
  }
  return name.empty() || name == "." || name == ".." ? "n" : name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider input(bytes, size);
  core::FakeHost host;
  host.environment["DOSDRIVE_C"] = "/drive/c";
  host.AddDirectory("/drive/c");
  host.working = input.ConsumeBool() ? "/drive/c" : "/home";
  host.AddDirectory("/home");
  int nodes = input.ConsumeIntegralInRange<int>(0, 20);
  for (int i = 0; i < nodes; ++i) {
    std::string path = "/drive/c";
    int depth = input.ConsumeIntegralInRange<int>(1, 3);
    for (int d = 0; d < depth; ++d) path += "/" + SomeName(input);
    // Nodes get plain paths, so one with a dot component is dropped. A link's target is not
    // filtered: it may be "..", or name nothing.
    if (path.find("/./") != std::string::npos || path.find("/../") != std::string::npos ||
        path.ends_with("/.") || path.ends_with("/..")) {
      continue;
    }
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
      case 0:
        host.AddFile(path, "");
        break;
      case 1:
        host.AddDirectory(path);
        break;
      default:
        host.AddLink(path, SomeName(input));
        break;
    }
  }
  // One resolver serves all the queries, so later ones also run against directories it already
  // remembers.
  core::Resolver names(host);
  while (input.remaining_bytes() > 0) {
    std::string dos = input.ConsumeRandomLengthString(40);
    if (input.ConsumeBool()) dos = "C:\\" + dos;
    std::string host_path;
    int error = names.ResolveExisting(dos, &host_path);
    if (error == 0 && dos.starts_with("C:\\") && !host_path.starts_with("/drive/c")) {
      __builtin_trap();  // ".." climbed out of the drive
    }
    bool present = false;
    if (names.Present(dos, &present) == 0 && present) {
      // Presence promises that the same path resolves. The kind starts as kNone, so a Stat that
      // finds nothing traps as well.
      if (error != 0) __builtin_trap();
      core::Kind kind = core::Kind::kNone;
      host.Stat(host_path, &kind);
      if (kind != core::Kind::kFile && kind != core::Kind::kOther) __builtin_trap();
    }
    // The last name need not exist here, yet the drive's bounds hold just the same.
    if (names.ResolveForCreate(dos, &host_path) == 0 && dos.starts_with("C:\\") &&
        !host_path.starts_with("/drive/c")) {
      __builtin_trap();
    }
  }
  return 0;
}
