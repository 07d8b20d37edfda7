// The batch lines sfapply accepts: exactly the lines the batch makers write. Any input taken as
// a line must be the batch makers' line for the area it gives, and any input taken as an area
// prefix must come back from the line written for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "applier/applier.h"
#include "batchmaker/batch_maker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(bytes), size);
  if (std::optional<std::string> prefix = applier::BatchLineArea(text)) {
    std::optional<std::string> line = batchmaker::CopyCommand(*prefix);
    if (!line || *line != text) std::abort();
  }
  std::string prefix = text + "\\";
  if (std::optional<std::string> line = batchmaker::CopyCommand(prefix)) {
    std::optional<std::string> back = applier::BatchLineArea(*line);
    if (!back || *back != prefix) std::abort();
  }
  return 0;
}
