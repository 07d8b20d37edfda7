// Dremis or Tolbek, as chosen when the program is built.
#include "batchmakers/batch_maker.h"
#include "hosts/system_host.h"

#if defined(BATCHMAKER_TOLBEK)
constexpr const batchmakers::BatchNames& kNames = batchmakers::kTolbekNames;
#else
constexpr const batchmakers::BatchNames& kNames = batchmakers::kDremisNames;
#endif

int main(int argc, char** argv) {
  core::SystemHost host;
  core::Runtime runtime(host);
  // Command-line arguments are ignored, but for the one that asks for help or the version.
  batchmakers::MakeBatch(runtime, kNames, core::CommandArguments(argc, argv));
}
