#include <new>
#include <string>
#include <vector>

#include "checker/corvane.h"
#include "listio/posix_host.h"

int main(int argc, char** argv) {
  listio::PosixHost host;
  listio::Runtime runtime(host);
  checker::Corvane corvane(runtime);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    corvane.Run(arguments);
  } catch (const std::bad_alloc&) {
    // A line too long for memory: stop as any failure does, so no temporary file is left.
    runtime.FailureStop(listio::kNotEnoughMemory, LISTIO_HERE());
  }
}
