#include "hosts/posix/posix_host.h"

#include "core/dos_names.h"
#include "hosts/listing/area_table.h"
#include "hosts/listing/host_paths.h"
#include "hosts/posix/committer.h"
#include "hosts/posix/stops.h"
#include "hosts/posix/terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace core {
namespace {

bool NoWriteBits(const struct stat& st) {
  return (st.st_mode & 0222) == 0;
}

constexpr const char* kLinkNotFollowed = "a symbolic link the program does not follow";
constexpr const char* kNotRegular = "not a regular file (a named pipe, a device or a socket)";
constexpr const char* kNameChanged =
    "another file took the list's name while it was replaced: the list is left as it is";
constexpr const char* kGrown =
    "lines were added to the list while it was replaced: the list is left as it is";

// The users whose files and links the program trusts: the one running it, and root.
bool Trusted(uid_t uid) {
  return uid == geteuid() || uid == 0;
}

// Whether nobody but the running user and root can change what a name in the directory leads
// to, for an entry of that owner: the directory is theirs and no group or other may write to
// it, or only the entry's owner may rename it (a sticky directory) and that is a trusted user.
bool Steady(const struct stat& dir, uid_t entry_owner) {
  if (!Trusted(dir.st_uid)) return false;
  if ((dir.st_mode & 022) == 0) return true;
  return (dir.st_mode & S_ISVTX) != 0 && Trusted(entry_owner);
}

bool IsFile(const struct stat& st, const FileId& id) {
  if (id == FileId{}) return true;
  return id.volume == static_cast<std::uint64_t>(st.st_dev) &&
         id.file == static_cast<std::uint64_t>(st.st_ino);
}

std::string LastName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

#if defined(O_PATH)
constexpr int kSearchOnly = O_PATH;
#else
constexpr int kSearchOnly = O_RDONLY;
#endif

// Never destroyed: the process ends through _exit, and the thread with it.
Committer& TheCommitter() {
  static Committer* committer = new Committer(PendingTemps());
  return *committer;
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
  OpenStandardHandles();
  InstallStopHandlers();
  terminal_.Look();
}

int PosixHost::OpenRead(const std::string& path, Handle* handle) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR && !StopRequested());
  if (fd < 0) return ErrorNumberFromErrno(errno);
  // A directory opens for reading too, and is refused here.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return kAccessDenied;
  }
  *handle = fd;
  return 0;
}

int PosixHost::EnterArea(const std::string& host_dir) {
  // The area already entered, for its next file.
  if (area_fd_ >= 0 && (host_dir == area_dir_ || host_dir == area_dir_ + "/")) return 0;
  LeaveArea();
  int fd;
  do {
    fd = open(host_dir.c_str(), kSearchOnly | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR && !StopRequested());
  if (fd < 0) return errno == ENOENT ? kPathNotFound : ErrorNumberFromErrno(errno);
  area_fd_ = fd;
  area_dir_ = host_dir;
  while (area_dir_.size() > 1 && area_dir_.back() == '/') area_dir_.pop_back();
  return 0;
}

void PosixHost::LeaveArea() {
  if (area_fd_ >= 0) CloseFile(area_fd_);
  area_fd_ = -1;
  area_dir_.clear();
}

int PosixHost::At(const std::string& path, std::string* at) const {
  if (area_fd_ >= 0 && HostParent(path) == area_dir_) {
    *at = LastName(path);
    return area_fd_;
  }
  *at = path;
  return AT_FDCWD;
}

PosixHost::AreaFile::~AreaFile() {
  if (own_dir >= 0) close(own_dir);
}

int PosixHost::FindAreaFile(int area, const std::string& name, AreaFile* found) {
  refusal_ = "";
  found->dir = area;
  found->name = name;
  if (fstatat(area, name.c_str(), &found->st, AT_SYMLINK_NOFOLLOW) != 0) {
    return ErrorNumberFromErrno(errno);
  }
  if (!S_ISLNK(found->st.st_mode)) return 0;
  // A link that someone else made (an uploader can make any) hands over whatever it names.
  if (!Trusted(found->st.st_uid)) return Refuse(kLinkNotFollowed);
  char text[PATH_MAX];
  ssize_t size = readlinkat(area, name.c_str(), text, sizeof text);
  if (size < 0) return ErrorNumberFromErrno(errno);
  if (size == 0 || static_cast<std::size_t>(size) == sizeof text) return Refuse(kLinkNotFollowed);
  std::string_view rest(text, static_cast<std::size_t>(size));
  // A plain name is a file of the area's own directory; a path is walked a directory at a
  // time, never through a link, and only through directories in which nobody else can change
  // a name.
  const bool walked = rest.find('/') != std::string_view::npos;
  struct stat dir_st {};
  if (walked) {
    if (rest.front() == '/') {
      found->own_dir = open("/", kSearchOnly | O_DIRECTORY | O_CLOEXEC);
      if (found->own_dir < 0) return ErrorNumberFromErrno(errno);
      found->dir = found->own_dir;
    }
    if (fstat(found->dir, &dir_st) != 0) return ErrorNumberFromErrno(errno);
  }
  for (;;) {
    std::size_t slash = rest.find('/');
    std::string part(rest.substr(0, slash));
    if (slash == std::string_view::npos) {
      found->name = part;
      break;
    }
    rest.remove_prefix(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      struct stat entry;
      if (fstatat(found->dir, part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return ErrorNumberFromErrno(errno);
      }
      if (!S_ISDIR(entry.st_mode) || !Steady(dir_st, entry.st_uid)) {
        return Refuse(kLinkNotFollowed);
      }
    }
    int next = openat(found->dir, part.c_str(), kSearchOnly | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return errno == ELOOP ? Refuse(kLinkNotFollowed) : ErrorNumberFromErrno(errno);
    if (found->own_dir >= 0) close(found->own_dir);
    found->own_dir = found->dir = next;
    if (fstat(next, &dir_st) != 0) return ErrorNumberFromErrno(errno);
  }
  if (found->name.empty() || found->name == "." || found->name == "..") {
    return Refuse(kLinkNotFollowed);
  }
  if (fstatat(found->dir, found->name.c_str(), &found->st, AT_SYMLINK_NOFOLLOW) != 0) {
    return ErrorNumberFromErrno(errno);
  }
  // One step only, to a file of the running user's own.
  if (S_ISLNK(found->st.st_mode) || found->st.st_uid != geteuid() ||
      (walked && !Steady(dir_st, found->st.st_uid))) {
    return Refuse(kLinkNotFollowed);
  }
  return 0;
}

int PosixHost::AreaOf(const std::string& path, int* area, std::string* name, int* own_area) {
  *own_area = -1;
  *area = At(path, name);
  if (*area != AT_FDCWD) return 0;
  // Outside an entered area, the file's own directory stands in for it.
  *own_area = open(HostParent(path).c_str(), kSearchOnly | O_DIRECTORY | O_CLOEXEC);
  if (*own_area < 0) return errno == ENOENT ? kPathNotFound : ErrorNumberFromErrno(errno);
  *area = *own_area;
  *name = LastName(path);
  return 0;
}

int PosixHost::OpenAreaFile(const std::string& path, Handle* handle, FileId* id) {
  *id = FileId{};
  refusal_ = "";
  std::string name;
  int area, own_area;
  if (int error = AreaOf(path, &area, &name, &own_area)) return error;
  AreaFile found;
  int error = FindAreaFile(area, name, &found);
  // A named pipe or a device is never opened: that alone may block, or do something.
  if (!error && !S_ISREG(found.st.st_mode)) {
    error = S_ISDIR(found.st.st_mode) ? kAccessDenied : Refuse(kNotRegular);
  }
  int fd = -1;
  if (!error) {
    do {
      fd = openat(found.dir, found.name.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR && !StopRequested());
    if (fd < 0) error = errno == ELOOP ? Refuse(kLinkNotFollowed) : ErrorNumberFromErrno(errno);
  }
  struct stat st;
  if (!error && fstat(fd, &st) != 0) error = ErrorNumberFromErrno(errno);
  // What was opened is what was looked at, not a file put under the name in between.
  if (!error && (st.st_dev != found.st.st_dev || st.st_ino != found.st.st_ino)) {
    refusal_ = kNameChanged;
    error = kFileChanged;
  }
  if (own_area >= 0) close(own_area);
  if (error) {
    if (fd >= 0) close(fd);
    return error;
  }
  // Reads block again. The file was opened with no other status flag, so none is asked for.
  fcntl(fd, F_SETFL, 0);
  id->volume = static_cast<std::uint64_t>(st.st_dev);
  id->file = static_cast<std::uint64_t>(st.st_ino);
  for (Opened& opened : opened_) {
    if (opened.handle == fd) opened.handle = -1;  // a handle closed without Close
  }
  opened_[next_opened_++ % 2] = Opened{*id, st.st_size, fd, st.st_uid};
  *handle = fd;
  return 0;
}

off_t PosixHost::OpenedSize(const FileId& id) const {
  for (const Opened& opened : opened_) {
    if (opened.id == id) return opened.size;
  }
  return -1;
}

int PosixHost::CheckReplace(const std::string& target) {
  refusal_ = "";
  std::string name;
  int area, own_area;
  if (int error = AreaOf(target, &area, &name, &own_area)) return error;
  struct stat dir_st;
  int error = 0;
  if (fstat(area, &dir_st) != 0) {
    error = ErrorNumberFromErrno(errno);
  } else if (NoWriteBits(dir_st)) {
    error = kAccessDenied;
  } else if (faccessat(area, ".", W_OK, 0) != 0 && errno != ENOENT) {
    error = ErrorNumberFromErrno(errno);
  }
  AreaFile found;
  if (!error) error = FindAreaFile(area, name, &found);
  if (!error && !S_ISREG(found.st.st_mode)) {
    error = S_ISDIR(found.st.st_mode) ? kAccessDenied : Refuse(kNotRegular);
  } else if (!error && NoWriteBits(found.st)) {
    error = kAccessDenied;
  } else if (!error && faccessat(found.dir, found.name.c_str(), W_OK, 0) != 0) {
    error = ErrorNumberFromErrno(errno);
  } else if (!error && geteuid() != 0) {
    // The new file takes the list's owner and group, which only root may give away.
    bool member = found.st.st_gid == getegid();
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    int count = getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < count && !member; ++i) member = groups[i] == found.st.st_gid;
    if (found.st.st_uid != geteuid() || !member) error = kAccessDenied;
  }
  if (own_area >= 0) close(own_area);
  return error;
}

int PosixHost::RestrictLike(Handle output, Handle source) {
  struct stat out, list;
  if (fstat(output, &out) != 0 || fstat(source, &list) != 0) return ErrorNumberFromErrno(errno);
  // Root gives the copy the list's owner and group; anyone else keeps them, as they must.
  if (geteuid() == 0 && (out.st_uid != list.st_uid || out.st_gid != list.st_gid)) {
    if (fchown(output, list.st_uid, list.st_gid) != 0) return ErrorNumberFromErrno(errno);
  }
  // Its owner may still write it, so that the next pruning can replace it.
  mode_t mode = (out.st_mode & 0777) & ((list.st_mode & 0777) | S_IWUSR);
  if (mode != (out.st_mode & 07777) && fchmod(output, mode) != 0) {
    return ErrorNumberFromErrno(errno);
  }
  return 0;
}

int PosixHost::OwnerOf(Handle handle, uid_t* owner) const {
  for (const Opened& opened : opened_) {
    if (opened.handle == handle) {
      *owner = opened.owner;
      return 0;
    }
  }
  struct stat st;
  if (fstat(handle, &st) != 0) return ErrorNumberFromErrno(errno);
  *owner = st.st_uid;
  return 0;
}

int PosixHost::OwnedLike(Handle file, Handle like) {
  uid_t owner, list_owner;
  if (int error = OwnerOf(file, &owner)) return error;
  if (int error = OwnerOf(like, &list_owner)) return error;
  return owner == geteuid() || owner == list_owner ? 0 : kAccessDenied;
}

int PosixHost::CreateTemp(const std::string& target, Handle* handle, std::string* temp) {
  std::string dir = HostParent(target);
  std::string at;
  const int base = At(target, &at);
  struct stat st;
  if ((base == AT_FDCWD ? stat(dir.c_str(), &st) : fstat(base, &st)) != 0)
    return errno == ENOENT ? kPathNotFound : ErrorNumberFromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return kPathNotFound;
  dev_t device = st.st_dev;
  // A directory or file without any write permission is read-only, for root as well.
  if (NoWriteBits(st)) return kAccessDenied;
  if (fstatat(base, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) {
    if (S_ISDIR(st.st_mode) || NoWriteBits(st)) return kAccessDenied;
    if (faccessat(base, at.c_str(), W_OK, 0) != 0 && errno == EACCES) return kAccessDenied;
  }
  TheCommitter().NoteFileSystem(st.st_dev, dir);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TempName(target, temp_seed_++);
    const std::string name_at = base == AT_FDCWD ? name : LastName(name);
    // Exclusive and never through a link: a name planted beside the target is not followed.
    int fd =
        openat(base, name_at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Locked while it is written, so that another run never takes it for one left behind.
      flock(fd, LOCK_EX | LOCK_NB);
      PendingTemps().Publish(name);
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

int PosixHost::CommitTemp(Handle handle, const std::string& temp, const std::string& target) {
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
  std::string at;
  const int base = At(target, &at);
  return TheCommitter().Commit(handle, temp, target, device, base == AT_FDCWD ? -1 : base);
}

namespace {

// The flush of a directory, `path` relative to `dir` (AT_FDCWD, or a handle that may only
// search it).
int FlushDirectoryAt(int dir, const char* path = ".") {
  int fd = openat(dir, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

int FlushDirectory(const std::string& dir) {
  return FlushDirectoryAt(AT_FDCWD, dir.c_str());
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
                           const FileId& expected) {
  std::string at;
  if (At(target, &at) != AT_FDCWD && HostParent(temp) == area_dir_) {
    return ReplaceInArea(handle, temp, at, expected);
  }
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
  PendingTemps().Withdraw(temp);
  // The list has its new bytes now; a failed flush of its directory is still reported, as the
  // rename may not survive a power cut.
  return FlushDirectory(HostParent(replaced));
}

int PosixHost::ReplaceInArea(Handle handle, const std::string& temp, const std::string& name,
                             const FileId& expected) {
  ForgetOutput(handle);
  AreaFile found;
  int error = FindAreaFile(area_fd_, name, &found);
  if (!error && !S_ISREG(found.st.st_mode)) {
    error = S_ISDIR(found.st.st_mode) ? kAccessDenied : Refuse(kNotRegular);
  } else if (!error && NoWriteBits(found.st)) {
    // A list made read-only since its temporary file was made stays as the sysop left it.
    error = kAccessDenied;
  } else if (!error && faccessat(found.dir, found.name.c_str(), W_OK, 0) != 0 && errno == EACCES) {
    error = kAccessDenied;
  }
  if (!error && !IsFile(found.st, expected)) {
    refusal_ = kNameChanged;
    error = kFileChanged;
  }
  if (!error) error = TakeOwnerAndMode(handle, found.st);
  // fsync, not fdatasync: the owner and the permission bits go to the disk with the data.
  if (!error && fsync(handle) != 0) error = ErrorNumberFromErrno(errno);
  int close_error = CloseFile(handle);
  if (!error) error = close_error;
  const std::string temp_name = LastName(temp);
  bool exchanged = false;
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  // The new file and the one under the name change places in one step, and the old one must
  // then be the file that was read: a file or link put under the name at the last moment gets
  // it back, and is never written through. A file in another directory, one where nobody
  // else can change a name, is renamed over after the look at it.
  if (!error && !(expected == FileId{}) && found.dir == area_fd_) {
    if (renameat2(area_fd_, temp_name.c_str(), found.dir, found.name.c_str(), RENAME_EXCHANGE) ==
        0) {
      exchanged = true;
      struct stat old;
      const bool same = fstatat(area_fd_, temp_name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                        IsFile(old, expected);
      // Bytes appended since the guard last opened the list (an entry written while the new
      // file was flushed) are in the old file only: it gets its name back.
      const off_t read = OpenedSize(expected);
      const bool grown = same && read >= 0 && old.st_size != read;
      if (!same || grown) {
        refusal_ = same ? kGrown : kNameChanged;
        if (renameat2(area_fd_, temp_name.c_str(), found.dir, found.name.c_str(),
                      RENAME_EXCHANGE) != 0) {
          // The stranger's file stays under the temporary name, never removed.
          PendingTemps().Withdraw(temp);
          return kFileChanged;
        }
        error = kFileChanged;
      } else {
        unlinkat(area_fd_, temp_name.c_str(), 0);
      }
    } else if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
      error = ErrorNumberFromErrno(errno);
    }
  }
#endif
  if (!error && !exchanged &&
      renameat(area_fd_, temp_name.c_str(), found.dir, found.name.c_str()) != 0) {
    error = ErrorNumberFromErrno(errno);
  }
  if (error) {
    DiscardTemp(temp);
    return error;
  }
  PendingTemps().Withdraw(temp);
  // The list has its new bytes now; a failed flush of its directory is still reported, as the
  // rename may not survive a power cut.
  error = FlushDirectoryAt(found.dir);
  if (!error && found.dir != area_fd_) error = FlushDirectoryAt(area_fd_);
  return error;
}

int PosixHost::CommitError() {
  return TheCommitter().Error();
}

int PosixHost::Settle() {
  return TheCommitter().Settle();
}

void PosixHost::DiscardTemp(const std::string& temp) {
  std::string at;
  const int base = At(temp, &at);
  unlinkat(base, at.c_str(), 0);
  PendingTemps().Withdraw(temp);
}

int PosixHost::Remove(const std::string& path) {
  // A file without write permission is read-only, and DOS does not delete read-only files:
  // a pruned list the sysop protected stays, and its pruning reports it.
  std::string at;
  const int base = At(path, &at);
  struct stat st;
  if (fstatat(base, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : ErrorNumberFromErrno(errno);
  }
  if (S_ISREG(st.st_mode) && NoWriteBits(st)) return kAccessDenied;
  if (unlinkat(base, at.c_str(), 0) != 0) return errno == ENOENT ? 0 : ErrorNumberFromErrno(errno);
  // The removal is made durable by the settle, with its directory's flush or its file
  // system's, which is the one the removed name was on.
  TheCommitter().NoteRemoval(st.st_dev, HostParent(path));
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
    if (errno != EINTR || StopRequested()) return ErrorNumberFromErrno(errno);
  }
}

int PosixHost::Write(Handle handle, const char* data, std::size_t size) {
  if (handle == kStandardOutput || handle == kStandardError) {
    return terminal_.Write(handle, data, size);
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
  for (Opened& opened : opened_) {
    if (opened.handle == handle) opened.handle = -1;
  }
  return CloseFile(handle);
}

int PosixHost::Seek(Handle handle, std::uint64_t offset) {
  if (lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) return ErrorNumberFromErrno(errno);
  return 0;
}

int PosixHost::FlushOutput(Handle handle) {
  return fdatasync(handle) == 0 ? 0 : ErrorNumberFromErrno(errno);
}

bool PosixHost::IsCharDevice(Handle handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return false;
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

int PosixHost::Stat(const std::string& path, Kind* kind) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *kind = Kind::kNone;
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG) return 0;
    return ErrorNumberFromErrno(errno);
  }
  *kind = S_ISREG(st.st_mode) ? Kind::kFile : S_ISDIR(st.st_mode) ? Kind::kDirectory : Kind::kOther;
  return 0;
}

std::string PosixHost::CanonicalPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string result = real;
  free(real);
  return result;
}

bool PosixHost::BreakRequested() {
  return StopRequested();
}

void PosixHost::Exit(int status) {
  // Areas finished before a stop keep their pruned lists, on disk.
  TheCommitter().Settle();
  RemovePendingTemps();
  _exit(status);
}

// The temporary files that a run cut short left.

int PosixHost::RemoveStaleTemps(const std::string& target, const AreaTable* table,
                                std::vector<std::string>* removed) {
  const std::string dir = HostParent(target);
  const std::string_view name = std::string_view(target).substr(target.rfind('/') + 1);
  std::vector<std::string> found;
  if (table) {
    for (std::uint32_t entry : table->temp_like()) {
      std::string_view candidate = table->Name(entry);
      if (IsTempName(candidate, name)) found.emplace_back(candidate);
    }
    if (found.empty()) return 0;  // as most areas are: the directory is not opened
  }
  // In an entered area, its directory as it was opened.
  std::string at;
  const int base = At(target, &at);
  int dir_fd = base == AT_FDCWD ? open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                : openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return ErrorNumberFromErrno(errno);
  if (!table) {
    if (DIR* listing = fdopendir(dup(dir_fd))) {
      while (const dirent* entry = readdir(listing)) {
        if (IsTempName(entry->d_name, name)) found.emplace_back(entry->d_name);
      }
      closedir(listing);
    }
  }
  int result = 0;
  for (const std::string& candidate : found) {
    if (PendingTemps().Holds(JoinHostPath(dir, candidate))) continue;  // this run's own
    int fd = openat(dir_fd, candidate.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;  // a link, or gone meanwhile
    struct stat st;
    bool stale = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                 !NoWriteBits(st) && flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Removed while it is locked and open: no other run can take it up in between.
    if (stale && unlinkat(dir_fd, candidate.c_str(), 0) == 0) {
      removed->push_back(candidate);
      TheCommitter().NoteRemoval(st.st_dev, dir);
    } else if (stale && errno != ENOENT && !result) {
      result = ErrorNumberFromErrno(errno);
    }
    close(fd);
  }
  close(dir_fd);
  return result;
}

}  // namespace core
