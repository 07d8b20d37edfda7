// The line reader against a plain byte-by-byte reading of the same rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/line_file.h"
#include "core/tests/fuzz/reference_lines.h"
#include "testing/fake_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string data(reinterpret_cast<const char*>(bytes), size);
  core::FakeHost host;
  host.AddFile("/list", data);
  core::Runtime runtime(host);
  core::LineFile file(runtime);
  file.Name("/list");
  file.OpenRead();
  std::vector<std::string> lines;
  std::string line;
  while (!file.AtEnd()) {
    file.ReadLine(&line);
    lines.push_back(line);
    if (lines.size() > size + 1) __builtin_trap();  // reading must come to an end
  }
  if (runtime.pending() != 0 || lines != core::fuzz::ReferenceLines(data)) __builtin_trap();
  return 0;
}
