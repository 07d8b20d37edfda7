#include "core/number_text.h"

namespace core {

NumberText::NumberText(unsigned long value, unsigned base, unsigned width) {
  if (width > sizeof text_) width = sizeof text_;
  do {
    text_[--start_] = "0123456789ABCDEF"[value % base];
    value /= base;
  } while ((value > 0 && start_ > 0) || sizeof text_ - start_ < width);
}

NumberText NumberText::Signed(long value) {
  // The magnitude of the most negative value too, which has no positive of its own type.
  const bool negative = value < 0;
  unsigned long magnitude = static_cast<unsigned long>(value);
  if (negative) magnitude = 0ul - magnitude;
  NumberText text(magnitude);
  // The digits of a long take 20 of the 65 places, so there is always room for the sign.
  if (negative && text.start_ > 0) text.text_[--text.start_] = '-';
  return text;
}

std::string Decimal(long value) {
  return std::string(NumberText::Signed(value).view());
}

}  // namespace core
