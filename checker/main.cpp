#include <new>
#include <string>
#include <vector>

#include "checker/corvane.h"
#include "listio/system_host.h"

int main(int argc, char** argv) {
  listio::SystemHost host;
  listio::Runtime runtime(host);
  checker::Corvane corvane(runtime);
  std::vector<std::string> arguments = listio::CommandArguments(argc, argv);
  try {
    corvane.Run(arguments);
  } catch (const std::bad_alloc&) {
    // A line too long for memory: stop as any failure does, so no temporary file is left.
    runtime.FailureStop(listio::kNotEnoughMemory, LISTIO_HERE());
  }
}
