#include <string>
#include <vector>

#include "corvane/corvane.h"
#include "hosts/system_host.h"

int main(int argc, char** argv) {
  core::SystemHost host;
  // Memory that runs out (a line too long for it) is the failure stop 8, from the runtime.
  core::Runtime runtime(host);
  corvane::Corvane corvane(runtime);
  corvane.Run(core::CommandArguments(argc, argv));
}
