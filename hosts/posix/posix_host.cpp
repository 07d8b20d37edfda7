#include "hosts/posix/posix_host.h"

#include "hosts/posix/committer.h"
#include "listio/cp437.h"
#include "listio/dos_names.h"
#include "listio/pending_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace listio {
namespace {

// Temporary files still pending, for the exit path and the signal handler, which may only
// unlink.
PendingFiles<char> g_temps;
volatile sig_atomic_t g_break = 0;

void RemovePendingTemps() {
  g_temps.RemoveAll([](const char* path) { unlink(path); });
}

extern "C" void OnStopSignal(int) {
  if (g_break) {
    // Asked twice: the program is stuck somewhere, so stop here and now.
    RemovePendingTemps();
    _exit(255);
  }
  g_break = 1;
}

bool NoWriteBits(const struct stat& st) {
  return (st.st_mode & 0222) == 0;
}

// Whether the operator's locale speaks UTF-8. The locale is only asked, never kept: what the
// programs do with the bytes of a list must not change with it.
bool LocaleIsUtf8() {
  if (setlocale(LC_CTYPE, "")) {
    bool utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    setlocale(LC_CTYPE, "C");
    return utf8;
  }
  // A locale that is named but not installed still says what the terminal speaks.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(name);
    if (value && *value) return strcasestr(value, "UTF-8") || strcasestr(value, "UTF8");
  }
  return false;
}

// Never destroyed: the process ends through _exit, and the thread with it.
Committer& TheCommitter() {
  static Committer* committer = new Committer(g_temps);
  return *committer;
}

int WriteAll(Handle handle, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(handle, data, size);
    if (n < 0) {
      if (errno == EINTR && !g_break) continue;
      return ErrorNumberFromErrno(errno);
    }
    if (n == 0) return kDiskFull;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

int CloseFile(int fd) {
  if (close(fd) != 0 && errno != EINTR) return ErrorNumberFromErrno(errno);
  return 0;
}

int ErrorNumberFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kAccessDenied;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kNotEnoughMemory;
    case EXDEV:
      return kNotSameDevice;
    case EBUSY:
    case ETXTBSY:
      return kSharingViolation;
    case EEXIST:
      return kFileExists;
    case EINVAL:
      return kInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EPIPE:
      return kBrokenPipe;
    case EROFS:
      return kWriteProtected;
    case ENXIO:
    case ENODEV:
      return kDriveNotReady;
    case EIO:
      return kDeviceFault;
    default:
      return kGeneralFailure;
  }
}

PosixHost::PosixHost(unsigned long temp_seed)
    : temp_seed_(temp_seed ? temp_seed
                           : static_cast<unsigned long>(getpid()) * 2654435761ul ^
                                 static_cast<unsigned long>(time(nullptr))) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // Read-only, so that output to a closed standard output fails instead of vanishing.
      int null_fd = open("/dev/null", O_RDONLY);
      if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  }
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked write returns and the break is seen
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  // A terminal shows code page 437 as its own characters; files and pipes get the bytes.
  utf8_terminal_ = isatty(kStandardOutput) && LocaleIsUtf8();
  utf8_error_terminal_ = isatty(kStandardError) && LocaleIsUtf8();
}

int PosixHost::OpenRead(const std::string& path, Handle* handle) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR && !g_break);
  if (fd < 0) return ErrorNumberFromErrno(errno);
  // A directory opens for reading too, and is refused here; a name the directory's listing
  // has just given as a plain file needs no look.
  struct stat st;
  if (names_.ListedKind(path) != Kind::kFile && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return kAccessDenied;
  }
  *handle = fd;
  return 0;
}

int PosixHost::CreateTemp(const std::string& target, Handle* handle, std::string* temp) {
  std::string dir = HostParent(target);
  struct stat st;
  bool looked = TakeLooked(&directory_, dir, &st);
  DropLooked();
  if (!looked && stat(dir.c_str(), &st) != 0)
    return errno == ENOENT ? kPathNotFound : ErrorNumberFromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return kPathNotFound;
  dev_t device = st.st_dev;
  // A directory or file without any write permission is read-only, for root as well.
  if (NoWriteBits(st)) return kAccessDenied;
  if (lstat(target.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    if (S_ISDIR(st.st_mode) || NoWriteBits(st)) return kAccessDenied;
    if (access(target.c_str(), W_OK) != 0 && errno == EACCES) return kAccessDenied;
  }
  TheCommitter().NoteFileSystem(st.st_dev, dir);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TempName(target, temp_seed_++);
    // Exclusive and never through a link: a name planted beside the target is not followed.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      g_temps.Publish(name);
      outputs_.push_back(Output{fd, 0, device});
      *handle = fd;
      *temp = name;
      return 0;
    }
    if (errno != EEXIST && errno != EINTR) return ErrorNumberFromErrno(errno);
  }
  return kFileExists;
}

void PosixHost::ForgetOutput(Handle handle, dev_t* device) {
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i].handle == handle) {
      if (device) *device = outputs_[i].device;
      outputs_.erase(outputs_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
  if (device) *device = static_cast<dev_t>(-1);
}

bool PosixHost::TakeLooked(Looked* looked, const std::string& path, struct stat* st) {
  if (!looked->valid || looked->path != path) return false;
  *st = looked->st;
  looked->valid = false;
  return true;
}

int PosixHost::CommitTemp(Handle handle, const std::string& temp, const std::string& target) {
  DropLooked();
  // The file system is the one CreateTemp found the output's directory on; a handle this host
  // did not hand out is looked at.
  dev_t device;
  ForgetOutput(handle, &device);
  struct stat st;
  if (device == static_cast<dev_t>(-1)) {
    if (fstat(handle, &st) != 0) {
      int error = ErrorNumberFromErrno(errno);
      CloseFile(handle);
      DiscardTemp(temp);
      return error;
    }
    device = st.st_dev;
  }
  return TheCommitter().Commit(handle, temp, target, device);
}

namespace {

int FlushDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    // A directory that may be written but not read: every file system's flush then, which on
    // Linux waits for the disk.
    sync();
    return 0;
  }
  if (fd < 0) return ErrorNumberFromErrno(errno);
  int error = fsync(fd) == 0 ? 0 : ErrorNumberFromErrno(errno);
  close(fd);
  return error;
}

// Gives the open temporary file what the replaced file has besides its bytes: the owner and
// group first (a change of owner would clear set-id bits given before it), then the
// permission bits.
int TakeOwnerAndMode(int fd, const struct stat& old) {
  struct stat now;
  if (fstat(fd, &now) != 0) return ErrorNumberFromErrno(errno);
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    // Only root may give a file away, and a group only to a member; a list that would change
    // hands is not replaced.
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      return errno == EPERM ? kAccessDenied : ErrorNumberFromErrno(errno);
    }
  }
  if ((now.st_mode & 07777) != (old.st_mode & 07777)) {
    if (fchmod(fd, old.st_mode & 07777) != 0) return ErrorNumberFromErrno(errno);
  }
  return 0;
}

}  // namespace

int PosixHost::ReplaceTemp(Handle handle, const std::string& temp, const std::string& target,
                           const FileId& /*expected*/) {
  ForgetOutput(handle);
  // The file replaced: the target itself, or the file its symbolic links lead to, so that a
  // link stays a link.
  std::string replaced = target;
  struct stat st;
  int error = 0;
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = realpath(target.c_str(), nullptr);
    if (real) {
      replaced = real;
      free(real);
    }
  }
  if (stat(replaced.c_str(), &st) != 0) {
    error = ErrorNumberFromErrno(errno);
  } else if (!S_ISREG(st.st_mode) || NoWriteBits(st)) {
    // A list made read-only since its temporary file was made stays as the sysop left it.
    error = kAccessDenied;
  } else if (access(replaced.c_str(), W_OK) != 0 && errno == EACCES) {
    error = kAccessDenied;
  }
  if (!error) error = TakeOwnerAndMode(handle, st);
  // fsync, not fdatasync: the owner and the permission bits go to the disk with the data.
  if (!error && fsync(handle) != 0) error = ErrorNumberFromErrno(errno);
  int close_error = CloseFile(handle);
  if (!error) error = close_error;
  if (!error && rename(temp.c_str(), replaced.c_str()) != 0) error = ErrorNumberFromErrno(errno);
  if (error) {
    DiscardTemp(temp);
    return error;
  }
  g_temps.Withdraw(temp);
  // The list has its new bytes now; a failed flush of its directory is still reported, as the
  // rename may not survive a power cut.
  return FlushDirectory(HostParent(replaced));
}

int PosixHost::CommitError() {
  return TheCommitter().Error();
}

int PosixHost::Settle() {
  return TheCommitter().Settle();
}

void PosixHost::DiscardTemp(const std::string& temp) {
  DropLooked();
  unlink(temp.c_str());
  g_temps.Withdraw(temp);
}

int PosixHost::Remove(const std::string& path) {
  // A file without write permission is read-only, and DOS does not delete read-only files:
  // a pruned list the sysop protected stays, and its pruning reports it.
  struct stat st;
  bool looked = TakeLooked(&file_, path, &st);
  DropLooked();
  if (!looked && lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? 0 : ErrorNumberFromErrno(errno);
  }
  if (S_ISREG(st.st_mode) && NoWriteBits(st)) return kAccessDenied;
  if (unlink(path.c_str()) != 0) return errno == ENOENT ? 0 : ErrorNumberFromErrno(errno);
  // The removal is made durable with the outputs, by the flush of its file system, which is
  // the one the removed name was on.
  TheCommitter().NoteFileSystem(st.st_dev, HostParent(path));
  return 0;
}

int PosixHost::Read(Handle handle, char* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  for (;;) {
    ssize_t n = read(handle, buffer, size);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return 0;
    }
    // Interrupted by a stop request: give up, so a blocked read cannot hold the break stop.
    if (errno != EINTR || g_break) return ErrorNumberFromErrno(errno);
  }
}

int PosixHost::Write(Handle handle, const char* data, std::size_t size) {
  if ((handle == kStandardOutput && utf8_terminal_) ||
      (handle == kStandardError && utf8_error_terminal_)) {
    std::string shown = Cp437ToUtf8Screen(std::string_view(data, size));
    return WriteAll(handle, shown.data(), shown.size());
  }
  int error = WriteAll(handle, data, size);
#if defined(__linux__)
  // A large output goes to the disk while it is written, so that its flush at the end waits
  // only for the last part.
  for (auto& output : outputs_) {
    if (output.handle != handle) continue;
    output.unsynced += size;
    if (output.unsynced >= kWriteBehind) {
      sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
      output.unsynced = 0;
    }
  }
#endif
  return error;
}

int PosixHost::Close(Handle handle) {
  ForgetOutput(handle);
  return CloseFile(handle);
}

bool PosixHost::IsCharDevice(Handle handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return false;
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

int PosixHost::Stat(const std::string& path, Kind* kind) {
  // lstat first: for anything but a link it is stat's answer, and what a removal of the path
  // needs to know.
  struct stat st;
  bool link = false;
  int found = lstat(path.c_str(), &st);
  if (found == 0 && S_ISLNK(st.st_mode)) {
    link = true;
    found = stat(path.c_str(), &st);
  }
  if (found != 0) {
    *kind = Kind::kNone;
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG) return 0;
    return ErrorNumberFromErrno(errno);
  }
  *kind = S_ISREG(st.st_mode) ? Kind::kFile : S_ISDIR(st.st_mode) ? Kind::kDirectory : Kind::kOther;
  Looked& looked = *kind == Kind::kDirectory ? directory_ : file_;
  if (*kind == Kind::kDirectory || !link) {
    looked.path = path;
    looked.st = st;
    looked.valid = true;
  }
  return 0;
}

#if defined(__linux__)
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
#endif

int PosixHost::ListDirectory(const std::string& dir, DirListing* listing) {
  listing->Clear();
#if defined(__linux__)
  // The directory's records are read straight into the listing's buffer, large reads, and
  // kept there as they are.
  int fd;
  do {
    fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR && !g_break);
  if (fd < 0) return errno == ENOENT ? kPathNotFound : ErrorNumberFromErrno(errno);
  constexpr std::size_t kRead = 1 << 20;
  int error = 0;
  for (;;) {
    char* space = listing->Space(kRead);
    long got = syscall(SYS_getdents64, fd, space, kRead);
    if (got < 0) {
      if (errno == EINTR && !g_break) continue;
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
#else
  DIR* stream = opendir(dir.c_str());
  if (!stream) return errno == ENOENT ? kPathNotFound : ErrorNumberFromErrno(errno);
  int error = 0;
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(stream);
    if (!entry) {
      if (errno) error = ErrorNumberFromErrno(errno);
      break;
    }
    const char* name = entry->d_name;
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
  closedir(stream);
  return error;
#endif
}

std::string PosixHost::WorkingDirectory() {
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size())) return buffer.c_str();
    if (errno != ERANGE) return std::string();  // gone: every relative path then fails
    buffer.resize(buffer.size() * 2);
  }
}

std::string PosixHost::CanonicalPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string result = real;
  free(real);
  return result;
}

std::optional<std::string> PosixHost::Environment(const std::string& name) {
  const char* value = getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

bool PosixHost::BreakRequested() {
  return g_break != 0;
}

void PosixHost::Exit(int status) {
  // Areas finished before a stop keep their pruned lists.
  TheCommitter().Wait();
  RemovePendingTemps();
  _exit(status);
}

}  // namespace listio
