// Dremis or Tolbek, as chosen when the program is built.
#include <new>

#include "batchmaker/batch_maker.h"
#include "listio/system_host.h"

#if defined(BATCHMAKER_TOLBEK)
constexpr const batchmaker::BatchNames& kNames = batchmaker::kTolbekNames;
#else
constexpr const batchmaker::BatchNames& kNames = batchmaker::kDremisNames;
#endif

int main() {
  // Command-line arguments are ignored.
  listio::SystemHost host;
  listio::Runtime runtime(host);
  try {
    batchmaker::MakeBatch(runtime, kNames);
  } catch (const std::bad_alloc&) {
    runtime.FailureStop(listio::kNotEnoughMemory, LISTIO_HERE());
  }
}
