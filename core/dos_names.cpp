#include "core/dos_names.h"

#include <cstring>
#include <utility>

namespace core {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Bytes that no DOS name may hold, wherever they stand: DOS finds nothing for such a name.
bool ForbiddenInName(char c) {
  switch (c) {
    case ';':
    case ',':
    case '=':
    case '[':
    case ']':
    case '<':
    case '>':
    case '|':
    case '"':
    case ':':
      return true;
    default:
      return static_cast<unsigned char>(c) < 0x20;
  }
}

bool IsWildcard(char c) {
  return c == '*' || c == '?';
}

}  // namespace

std::size_t NameStart(std::string_view dos) {
  std::size_t start = (dos.size() >= 2 && IsDriveLetter(dos[0]) && dos[1] == ':') ? 2 : 0;
  for (std::size_t i = dos.size(); i > start; --i) {
    if (IsSeparator(dos[i - 1])) return i;
  }
  return start;
}

std::string HostParent(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  // A name in the root of a drive letter's drive ("C:/X") lies in "C:/".
  if (slash == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, slash);
}

std::string TempName(const std::string& target, unsigned long seed) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // A multiplicative hash spreads consecutive seeds over the names.
  unsigned long long mixed = (seed + 1) * 0x9E3779B97F4A7C15ull;
  std::string name = target + ".";
  for (int i = 0; i < 6; ++i) {
    name += kDigits[(mixed >> 40) % 36];
    mixed *= 0x100000001B3ull;
  }
  return name + ".tmp";
}

bool IsTempName(std::string_view name, std::string_view target_name) {
  // The target's name, ".", six of TempName's letters and digits, ".tmp".
  const std::size_t stem = target_name.size();
  if (stem == 0 || name.size() != stem + 11 || !name.ends_with(".tmp") || name[stem] != '.') {
    return false;
  }
  for (std::size_t i = 0; i < stem; ++i) {
    if (UpperAscii(name[i]) != UpperAscii(target_name[i])) return false;
  }
  for (char c : name.substr(stem + 1, 6)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

std::string BackupName(const std::string& target) {
  std::string backup = target;
  std::size_t dot = backup.rfind('.');
  if (dot == std::string::npos || dot < NameStart(backup)) backup += '.';
  if (backup.back() == '.') {
    backup += '~';
  } else {
    backup.back() = '~';
  }
  return backup;
}

std::string DirectoryPrefix(std::string_view directory) {
  std::string prefix(directory);
  if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
  return prefix;
}

std::string UpperText(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = UpperAscii(c);
  return result;
}

DosPath ParseDosPath(std::string_view text) {
  DosPath path;
  if (text.size() >= 2 && IsDriveLetter(text[0]) && text[1] == ':') {
    path.drive = UpperAscii(text[0]);
    text.remove_prefix(2);
    path.base = (!text.empty() && IsSeparator(text[0])) ? DosPath::Base::kDriveRoot
                                                        : DosPath::Base::kDriveCurrent;
  } else if (!text.empty() && text[0] == '/') {
    path.base = DosPath::Base::kHostRoot;
  } else if (!text.empty() && text[0] == '\\') {
    path.base = DosPath::Base::kCurrentDriveRoot;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSeparator(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !IsSeparator(text[i])) ++i;
    if (i > start) path.parts.emplace_back(text.substr(start, i - start));
  }
  return path;
}

std::optional<std::string> DosReading(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  for (char c : name) {
    if (ForbiddenInName(c)) return std::nullopt;
  }
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (extension.find('.') != std::string_view::npos) return std::nullopt;
  // DOS cuts the name before it looks for wildcards: what is cut away does not count.
  auto trimmed = [](std::string_view part, std::size_t width) {
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    part = part.substr(0, width);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    return part;
  };
  base = trimmed(base, 8);
  extension = trimmed(extension, 3);
  if (base.empty()) return std::nullopt;
  // Most names are DOS names already: nothing was cut, and that costs no string.
  std::size_t size = base.size() + (extension.empty() ? 0 : 1 + extension.size());
  if (size == name.size()) return std::nullopt;
  std::string reading(base);
  if (!extension.empty()) {
    reading += '.';
    reading += extension;
  }
  for (char c : reading) {
    if (IsWildcard(c)) return std::nullopt;
  }
  return reading;
}

bool HasWildcard(std::string_view name) {
  // Asked for every entry of a list: two scans of the system's own, not one per byte.
  return std::memchr(name.data(), '*', name.size()) || std::memchr(name.data(), '?', name.size());
}

}  // namespace core
