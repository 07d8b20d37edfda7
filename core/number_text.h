// Numbers as text for the lines the programs write, made without memory from the heap, so
// that the stop of a program whose memory ran out can use them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

class NumberText {
 public:
  // `value` in `base` (2 to 16; the digits past 9 upper case), at least `width` digits with
  // zeros in front.
  explicit NumberText(unsigned long value, unsigned base = 10, unsigned width = 1);
  // `value` in decimal, "-" in front when it is negative.
  static NumberText Signed(long value);

  std::string_view view() const { return std::string_view(text_ + start_, sizeof text_ - start_); }

 private:
  // Room for the longest value in base 2, or a sign and its decimal digits.
  char text_[sizeof(unsigned long) * 8 + 1];
  std::size_t start_ = sizeof text_;
};

// `value` in decimal as a string, for a message put together.
std::string Decimal(long value);

}  // namespace core
