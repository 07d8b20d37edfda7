// Code page 437, the character set of every text the programs read and write, and the
// Unicode characters its bytes stand for. Files always hold the bytes; only a screen that
// speaks Unicode (a UTF-8 terminal, a Windows console) and the names of a Unicode file system
// need the characters.
#pragma once

#include <string>
#include <string_view>

namespace core {

// What a byte shows on a screen. The controls that move the cursor or ring the bell on a DOS
// screen (BEL, BS, TAB, LF, CR) stay controls; every other byte shows its glyph (0x01 a smiling
// face, 0x7F a house, 0x00 a blank), so no byte of a list, ESC included, can reach a terminal
// as a control sequence.
char16_t Cp437ScreenChar(unsigned char byte);
// A text for a UTF-8 terminal, a character at a time as above.
std::string Cp437ToUtf8Screen(std::string_view text);

// The character a byte of a file name stands for: 0x00 to 0x7F as in ASCII.
char16_t Cp437NameChar(unsigned char byte);
// The byte for a character of a file name, or -1 when code page 437 has none.
int Cp437FromChar(char16_t c);

// Appends a character of the Basic Multilingual Plane in UTF-8.
void AppendUtf8(std::string* out, char16_t c);

}  // namespace core
