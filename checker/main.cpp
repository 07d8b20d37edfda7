#include <string>
#include <vector>

#include "checker/corvane.h"
#include "hosts/system_host.h"

int main(int argc, char** argv) {
  listio::SystemHost host;
  // Memory that runs out (a line too long for it) is the failure stop 8, from the runtime.
  listio::Runtime runtime(host);
  checker::Corvane corvane(runtime);
  corvane.Run(listio::CommandArguments(argc, argv));
}
