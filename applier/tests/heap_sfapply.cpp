// SFAPPLY with the free heap reported after each area ("heap N" on standard output, behind the
// area's lines), for the DOSBox test that what the run holds does not grow with the areas.
#include <string>
#include <vector>

#include "applier/applier.h"
#include "hosts/dos/dos_host.h"
#include "hosts/system_host.h"

namespace {

void ReportHeap(listio::Runtime& runtime) {
  char digits[12];
  int n = 0;
  std::size_t free = listio::dos::HeapFree();
  do {
    digits[n++] = static_cast<char>('0' + free % 10);
    free /= 10;
  } while (free > 0);
  listio::LineFile& out = runtime.output();
  out.WriteText("heap ");
  while (n > 0) out.WriteText(std::string_view(&digits[--n], 1));
  out.EndLine();
  runtime.IoCheck();
}

}  // namespace

int main(int argc, char** argv) {
  listio::ReplacingHost host;
  listio::Runtime runtime(host);
  applier::Applier applier(runtime);
  applier.after_area = ReportHeap;
  applier.Run(listio::CommandArguments(argc, argv));
}
