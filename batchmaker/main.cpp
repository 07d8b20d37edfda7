// Dremis or Tolbek, as chosen when the program is built.
#include "batchmaker/batch_maker.h"
#include "hosts/system_host.h"

#if defined(BATCHMAKER_TOLBEK)
constexpr const batchmaker::BatchNames& kNames = batchmaker::kTolbekNames;
#else
constexpr const batchmaker::BatchNames& kNames = batchmaker::kDremisNames;
#endif

int main(int argc, char** argv) {
  listio::SystemHost host;
  listio::Runtime runtime(host);
  // Command-line arguments are ignored, but for the one that asks for help or the version.
  batchmaker::MakeBatch(runtime, kNames, listio::CommandArguments(argc, argv));
}
