// What the DOS host and its name layer share: the plain tests of a name and its attributes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hosts/dos/dos_dir_table.h"

namespace core::dos {

// The offset of a pointer in the program's data segment, as DOS calls take it in DX or SI.
inline std::uint16_t Offset(const void* pointer) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}
inline char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
// Whether two texts are the same but for the case of their letters.
bool SameText(std::string_view a, std::string_view b);
// A name DOS can be handed: a NUL inside would end it early, naming another file.
bool Nameable(std::string_view path);
// The attributes of a file or directory (43h, or find first for a plain 8.3 name).
int GetAttributes(const DosDirTable& table, const std::string& path, std::uint16_t* attributes);

}  // namespace core::dos
