#include "core/number_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace core {
namespace {

TEST(NumberTextTest, DigitsInTheBaseWithZerosToTheWidth) {
  struct Case {
    unsigned long value;
    unsigned base;
    unsigned width;
    std::string text;
  };
  // The room of a text: the longest value in base 2, and a sign.
  constexpr unsigned kBits = sizeof(unsigned long) * CHAR_BIT;
  const Case cases[] = {
      {0, 10, 1, "0"},
      {7, 10, 3, "007"},
      {101, 10, 3, "101"},
      {1234, 10, 3, "1234"},  // the width is the least, never a cut
      {0, 16, 4, "0000"},
      {0xA, 16, 4, "000A"},
      {0xBEEF, 16, 4, "BEEF"},
      {ULONG_MAX, 10, 1, std::to_string(ULONG_MAX)},
      {ULONG_MAX, 2, 1, std::string(kBits, '1')},
      // A width past the room gives as many digits as there is room for, and no overrun.
      {5, 2, kBits + 10, std::string(kBits - 2, '0') + "101"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberText(c.value, c.base, c.width).view(), c.text)
        << c.value << " base " << c.base << " width " << c.width;
  }
}

TEST(NumberTextTest, SignedValuesToTheMostNegative) {
  for (long value : {0L, 1L, -1L, 42L, -42L, LONG_MAX, LONG_MIN}) {
    EXPECT_EQ(NumberText::Signed(value).view(), std::to_string(value));
    EXPECT_EQ(Decimal(value), std::to_string(value));
  }
}

}  // namespace
}  // namespace core
