// Dremis or Tolbek, as chosen when the program is built.
#include "batchmaker/batch_maker.h"
#include "hosts/system_host.h"

#if defined(BATCHMAKER_TOLBEK)
constexpr const batchmaker::BatchNames& kNames = batchmaker::kTolbekNames;
#else
constexpr const batchmaker::BatchNames& kNames = batchmaker::kDremisNames;
#endif

int main() {
  // Command-line arguments are ignored.
  listio::SystemHost host;
  listio::Runtime runtime(host);
  batchmaker::MakeBatch(runtime, kNames);
}
