// DOS paths and names as text, before any look at the disk: a path taken apart, the directory
// rule, the reading DOS gives a name, and the names of temporary files and backups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// A DOS path taken apart, before any look at the disk.
struct DosPath {
  enum class Base {
    kWorking,           // FILES\UTIL: from the working directory
    kCurrentDriveRoot,  // \FILES: from the root of the current drive
    kDriveRoot,         // C:\FILES
    kDriveCurrent,      // C:FILES: from drive C's current directory
    kHostRoot,          // /srv/bbs: a host path
  };
  Base base = Base::kWorking;
  char drive = 0;  // 'A' to 'Z' for the two drive bases
  std::vector<std::string> parts;
};

DosPath ParseDosPath(std::string_view text);
// "a" to "z" raised to "A" to "Z"; every other character, those above 7Fh too, stays.
std::string UpperText(std::string_view text);
// Where the name of a DOS path starts: after its last separator, or after "C:".
std::size_t NameStart(std::string_view dos);

// The name DOS makes of one component of a path as written, when that differs from the text:
// blanks that end the name or the extension are dropped, a dot with nothing after it is no
// extension, the name is cut to 8 characters and the extension to 3 (what is cut away, a
// wildcard included, does not count). Empty when the reading is the text itself, and for a
// component that no DOS name can be (a control character or one of ; , = [ ] < > | " : anywhere,
// more than one dot, nothing before the dot, a wildcard in what is left), which DOS finds
// nothing for.
std::optional<std::string> DosReading(std::string_view name);
// Whether a file name holds * or ?: find first would match some other file, so no list entry
// of that name is ever present.
bool HasWildcard(std::string_view name);

// The directory rule: a backslash is joined unless the path already ends in one; the empty path
// gives "\". A file name is then joined right behind it.
std::string DirectoryPrefix(std::string_view directory);

// The directory that holds a host path ("/" for a name in the root).
std::string HostParent(const std::string& path);
// The temporary name beside `target` for one seed: the target's name, six letters or digits
// and ".tmp", longer than any name a list's twelve columns can hold.
std::string TempName(const std::string& target, unsigned long seed);
// Whether `name` is a name TempName gives beside a file named `target_name` (matched without
// regard to ASCII case, as the name layer matches it), for some seed: nothing more, nothing less.
bool IsTempName(std::string_view name, std::string_view target_name);
// The backup beside `target` that a host whose rename cannot replace a file keeps the old file
// under while the new one takes the name: the last character of the name's extension becomes
// "~" (SFFILES.BBS: SFFILES.BB~), and a name without an extension takes the extension "~".
std::string BackupName(const std::string& target);

}  // namespace core
