// The listing of a directory on Linux: its records read with getdents64 straight into the
// listing's buffer, in large reads, and kept there as they are.
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "hosts/posix/posix_host.h"
#include "hosts/posix/stops.h"

namespace core {
namespace {

// The kind of each d_type, as DirListing::Adopt takes it: a link or a file system that does
// not say is asked later (Stat).
constexpr auto kKindOfType = [] {
  struct Kinds {
    char of[256];
  } kinds{};
  for (char& kind : kinds.of) kind = static_cast<char>(Kind::kOther);
  kinds.of[DT_REG] = static_cast<char>(Kind::kFile);
  kinds.of[DT_DIR] = static_cast<char>(Kind::kDirectory);
  kinds.of[DT_LNK] = static_cast<char>(Kind::kUnknown);
  kinds.of[DT_UNKNOWN] = static_cast<char>(Kind::kUnknown);
  return kinds;
}();

// getdents64 writes records of this layout, which DirListing keeps as they are.
static_assert(DirListing::kSizeAt == 16 && DirListing::kKindAt == 18 && DirListing::kNameAt == 19);

}  // namespace

int PosixHost::ListDirectory(const std::string& dir, DirListing* listing) {
  listing->Clear();
  int fd;
  do {
    fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR && !StopRequested());
  if (fd < 0) return errno == ENOENT ? kPathNotFound : ErrorNumberFromErrno(errno);
  constexpr std::size_t kRead = 1 << 20;
  int error = 0;
  for (;;) {
    char* space = listing->Space(kRead);
    long got = syscall(SYS_getdents64, fd, space, kRead);
    if (got < 0) {
      if (errno == EINTR && !StopRequested()) continue;
      error = ErrorNumberFromErrno(errno);
      break;
    }
    if (got == 0) break;
    if (!listing->Adopt(static_cast<std::size_t>(got), kKindOfType.of)) {
      error = kGeneralFailure;
      break;
    }
  }
  CloseFile(fd);
  return error;
}

}  // namespace core
