/*
 * Checks the code page 437 conversions against the platform's own converter and against fixed
 * strings. ReferenceChar yields 0 when that converter is unavailable or fails, so the comparison
 * for high bytes then fails instead of being skipped.
 */
#include "hosts/listing/cp437.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace core {
namespace {

// The host's own converter, made by other hands than the table under test.
char16_t ReferenceChar(unsigned char byte) {
#if defined(_WIN32)
  char in = static_cast<char>(byte);
  wchar_t out = 0;
  if (MultiByteToWideChar(437, 0, &in, 1, &out, 1) != 1) return 0;
  return static_cast<char16_t>(out);
#else
  // Naming the byte order keeps iconv from writing a byte order mark ahead of the character.
  iconv_t cd = iconv_open("UTF-16LE", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  char in = static_cast<char>(byte);
  unsigned char out[4] = {};
  char* in_p = &in;
  char* out_p = reinterpret_cast<char*>(out);
  std::size_t in_left = 1, out_left = sizeof out;
  std::size_t done = iconv(cd, &in_p, &in_left, &out_p, &out_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return 0;
  // The low byte comes first: 0xE9 0x00 gives 0x00E9.
  return static_cast<char16_t>(out[0] | (out[1] << 8));
#endif
}

TEST(Cp437Test, NameCharactersAgreeWithTheHostsConverterAndComeBack) {
  for (int byte = 0; byte < 256; ++byte) {
    char16_t c = Cp437NameChar(static_cast<unsigned char>(byte));
    // Below 0x80 only the round trip is checked, not the converter's answer.
    if (byte >= 0x80) {
      EXPECT_EQ(c, ReferenceChar(static_cast<unsigned char>(byte))) << byte;
    }
    // Coming back to the same byte also proves that no two bytes share a character.
    EXPECT_EQ(Cp437FromChar(c), byte) << byte;
  }
  EXPECT_EQ(Cp437FromChar(u'\u20AC'), -1);  // the euro sign came after code page 437
  EXPECT_EQ(Cp437FromChar(u'\u65E5'), -1);
}

TEST(Cp437Test, ScreenTextShowsGlyphsAndKeepsOnlyTheCursorControls) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text\r\n", "plain text\r\n"},
      {"\xDA\xC4\xBF \xB3 \xC0\xC4\xD9", "┌─┐ │ └─┘"},
      {"caf\x82 \x9C\x31 \xE1", "café £1 ß"},
      {"\a\b\t", "\a\b\t"},
      // An escape sequence in a list cannot drive the terminal.
      {"\x1B[2J", "←[2J"},
      {std::string("\x00\x01\x7F\xFF", 4), " ☺⌂\u00A0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437ToUtf8Screen(c.bytes), c.shown) << c.bytes;
}

TEST(Cp437Test, Utf8OfEachLength) {
  std::string out;
  // A char16_t needs at most three bytes: U+0041 takes one, U+00E9 two, U+2500 and U+FFFD three.
  for (char16_t c : {u'A', u'\u00E9', u'\u2500', u'\uFFFD'}) AppendUtf8(&out, c);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x94\x80\xEF\xBF\xBD");
}

}  // namespace
}  // namespace core
