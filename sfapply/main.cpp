#include <string>
#include <vector>

#include "hosts/system_host.h"
#include "sfapply/sfapply.h"

int main(int argc, char** argv) {
  // The one program that replaces lists, with the host that can.
  core::ReplacingHost host;
  core::Runtime runtime(host);
  sfapply::Applier applier(runtime);
  applier.Run(core::CommandArguments(argc, argv));
}
