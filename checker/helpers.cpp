/*
 * Cuts, strips and upper-cases text into new strings, and asks the name layer whether a path is
 * present.
 */
#include "checker/helpers.h"

namespace checker {

std::string LeftPart(std::string_view text, int n) {
  // Cast to size_t, a negative count would turn huge and keep the whole text.
  if (n <= 0) return std::string();
  return std::string(text.substr(0, static_cast<std::size_t>(n)));
}

std::string StripBlanks(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != ' ') result += c;
  }
  return result;
}

std::string UpperText(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

bool FilePresent(listio::Runtime& runtime, std::string_view path) {
  bool present = false;
  // A failed lookup is left pending for the caller to check, so false alone does not prove
  // absence.
  if (int error = runtime.names().Present(path, &present)) runtime.set_pending(error);
  return present;
}

}  // namespace checker
