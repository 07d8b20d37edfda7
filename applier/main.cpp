#include <string>
#include <vector>

#include "applier/applier.h"
#include "hosts/system_host.h"

int main(int argc, char** argv) {
  listio::SystemHost host;
  listio::Runtime runtime(host);
  applier::Applier applier(runtime);
  applier.Run(listio::CommandArguments(argc, argv));
}
