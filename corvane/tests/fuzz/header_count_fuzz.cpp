// The number rule for the header count against a reading with the standard library.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "corvane/corvane.h"

namespace {

// Accepts leading spaces, one optional sign, an optional $ for hex, then digits to the very end; a
// trailing space or an empty digit part gives nullopt. The sign precedes the $, so "-$10" is -16
// and "$-10" is refused.
std::optional<std::int16_t> Reference(std::string text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return std::nullopt;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  std::string digits = text.substr(i);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    bool ok = hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
    if (!ok) return std::nullopt;
  }
  // Leading zeros are dropped so that the length limit below counts only digits that matter; all
  // zeros become a single "0".
  std::size_t first = digits.find_first_not_of('0');
  std::string significant = first == std::string::npos ? "0" : digits.substr(first);
  if (significant.size() > 20) return std::nullopt;
  unsigned long long value = 0;
  auto [end, error] = std::from_chars(significant.data(), significant.data() + significant.size(),
                                      value, hex ? 16 : 10);
  // The limit applies before the sign, so decimal -2147483648 is refused while $FFFFFFFF passes.
  if (error != std::errc() || value > (hex ? 0xFFFFFFFFull : 0x7FFFFFFFull)) return std::nullopt;
  std::uint32_t bits = static_cast<std::uint32_t>(value);
  if (negative) bits = ~bits + 1;
  // Only the low 16 bits survive: 40000 gives -25536, and 65536 gives 0 rather than nullopt.
  return static_cast<std::int16_t>(bits & 0xFFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(bytes), size);
  // Optionals compare equal only when both are empty or both hold the same number, so disagreeing
  // on refusal also traps.
  if (corvane::ReadHeaderCount(text) != Reference(text)) __builtin_trap();
  return 0;
}
