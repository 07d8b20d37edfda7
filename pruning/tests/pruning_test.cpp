// The pruning's text routines over plain texts.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pruning/helpers.h"

namespace pruning {
namespace {

// The first n characters of the text (all of a shorter text); n of 0 or less gives "".
std::string LeftPart(std::string_view text, int n) {
  if (n <= 0) return std::string();
  return std::string(text.substr(0, static_cast<std::size_t>(n)));
}

// The text without its blanks (20h); tabs and every other character stay.
std::string StripBlanks(std::string_view text) {
  std::string result;
  for (char c : text) {
    if (c != ' ') result += c;
  }
  return result;
}

TEST(HelpersTest, TextRoutines) {
  EXPECT_EQ(LeftPart("PIMOLA.ARJ   8,000", 12), "PIMOLA.ARJ  ");
  EXPECT_EQ(LeftPart("SHORT", 12), "SHORT");
  EXPECT_EQ(LeftPart("TEXT", 0), "");
  EXPECT_EQ(LeftPart("TEXT", -3), "");
  EXPECT_EQ(StripBlanks(" MY FILE.ZIP "), "MYFILE.ZIP");
  EXPECT_EQ(StripBlanks("\tTAB\t"), "\tTAB\t");
  EXPECT_EQ(UpperText("Config\x84z{"), "CONFIG\x84Z{");
}

}  // namespace
}  // namespace pruning
