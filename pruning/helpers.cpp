/*
 * Raises text to capitals and tests for a file through the name layer, whose failure becomes the
 * runtime's pending error.
 */
#include "pruning/helpers.h"

namespace pruning {

std::string UpperText(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    // A plain byte range, so no locale changes the result.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

bool FilePresent(core::Runtime& runtime, std::string_view prefix, std::string_view name) {
  bool present = false;
  // A failure here is the area directory's.
  if (int error = runtime.names().PresentIn(prefix, name, &present)) {
    runtime.set_pending(error, prefix);
  }
  return present;
}

}  // namespace pruning
