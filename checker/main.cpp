#include <string>
#include <vector>

#include "checker/corvane.h"
#include "listio/posix_host.h"

int main(int argc, char** argv) {
  listio::PosixHost host;
  listio::Runtime runtime(host);
  checker::Corvane corvane(runtime);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  corvane.Run(arguments);
}
