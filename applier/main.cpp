#include <string>
#include <vector>

#include "applier/applier.h"
#include "hosts/system_host.h"

int main(int argc, char** argv) {
  // The one program that replaces lists, with the host that can.
  listio::ReplacingHost host;
  listio::Runtime runtime(host);
  applier::Applier applier(runtime);
  applier.Run(listio::CommandArguments(argc, argv));
}
