// The batch lines sfapply accepts: exactly the lines the batch makers write. Any input taken as
// a line must be the batch makers' line for the area it gives, and any input taken as an area
// prefix must come back from the line written for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "batchmakers/batch_maker.h"
#include "sfapply/sfapply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(bytes), size);
  if (std::optional<std::string> prefix = sfapply::BatchLineArea(text)) {
    std::optional<std::string> line = batchmakers::CopyCommand(*prefix);
    if (!line || *line != text) std::abort();
  }
  std::string prefix = text + "\\";
  if (std::optional<std::string> line = batchmakers::CopyCommand(prefix)) {
    std::optional<std::string> back = sfapply::BatchLineArea(*line);
    if (!back || *back != prefix) std::abort();
  }
  return 0;
}
