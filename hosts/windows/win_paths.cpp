/*
 * Converts names and paths between UTF-8, code page 437 and the wide characters of Windows calls.
 * Paths go out through SystemPath, which widens and then prefixes, and come back through
 * HostPathFromWide, which turns the separators and then narrows. No state is shared, so calls need
 * no order.
 */
#include "hosts/windows/win_paths.h"

#include "hosts/listing/cp437.h"

namespace core {

std::wstring WideFromUtf8(std::string_view text) {
  // The system call rejects a length of 0, so empty text is answered here.
  if (text.empty()) return std::wstring();
  // The first call only measures; with an explicit length, n counts no terminating NUL.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

std::wstring WideFromCp437(std::string_view dos) {
  std::wstring wide;
  wide.reserve(dos.size());
  // Byte 80h goes in as 128, not as -128 where char is signed.
  for (char c : dos) wide += static_cast<wchar_t>(Cp437NameChar(static_cast<unsigned char>(c)));
  return wide;
}

std::string Cp437FromWide(std::wstring_view wide, char missing) {
  std::string dos;
  dos.reserve(wide.size());
  for (wchar_t c : wide) {
    int byte = Cp437FromChar(static_cast<char16_t>(c));
    if (byte < 0 && !missing) return std::string();
    dos += byte < 0 ? missing : static_cast<char>(byte);
  }
  return dos;
}

std::wstring SystemPath(const std::string& path) {
  std::wstring wide = WideFromUtf8(path);
  // Must precede the prefix: behind it Windows no longer turns "/" into a separator.
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\') return L"\\\\?\\" + wide;
  if (wide.size() >= 2 && wide[0] == L'\\' && wide[1] == L'\\' &&
      wide.compare(0, 4, L"\\\\?\\") != 0) {
    // "//srv/share" becomes "\\?\UNC\srv\share"; a path already prefixed falls through unchanged.
    return L"\\\\?\\UNC\\" + wide.substr(2);
  }
  return wide;
}

std::string HostPathFromWide(std::wstring wide) {
  for (wchar_t& c : wide) {
    if (c == L'\\') c = L'/';
  }
  std::string path = Utf8FromWide(wide);
  // A drive's root "C:/" keeps its separator; no other directory ends in one.
  while (path.size() > 3 && path.back() == '/') path.pop_back();
  return path;
}

Kind KindOf(unsigned long attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::kDirectory : Kind::kFile;
}

}  // namespace core
