// The listing of a directory on a POSIX system other than Linux, through readdir.
#include <dirent.h>

#include <cerrno>

#include "hosts/posix/posix_host.h"

namespace core {

int PosixHost::ListDirectory(const std::string& dir, DirListing* listing) {
  listing->Clear();
  DIR* stream = opendir(dir.c_str());
  // ENOENT is singled out because ErrorNumberFromErrno would turn it into kFileNotFound.
  if (!stream) return errno == ENOENT ? kPathNotFound : ErrorNumberFromErrno(errno);
  int error = 0;
  for (;;) {
    // A null from readdir means either the end or a failure; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    struct dirent* entry = readdir(stream);
    if (!entry) {
      if (errno) error = ErrorNumberFromErrno(errno);
      break;
    }
    const char* name = entry->d_name;
    // Drops exactly "." and ".."; names such as ".a" or "..." are kept.
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    Kind kind;
    switch (entry->d_type) {
      case DT_REG:
        kind = Kind::kFile;
        break;
      case DT_DIR:
        kind = Kind::kDirectory;
        break;
      case DT_LNK:
      case DT_UNKNOWN:
        kind = Kind::kUnknown;
        break;
      default:
        kind = Kind::kOther;
        break;
    }
    listing->Add(name, kind);
  }
  // Reached after a read error too; the entries added before it stay in the listing.
  closedir(stream);
  return error;
}

}  // namespace core
