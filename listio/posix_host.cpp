#include "listio/posix_host.h"

#include "listio/cp437.h"
#include "listio/dos_names.h"
#include "listio/pending_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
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

int CloseFile(int fd) {
  if (close(fd) != 0 && errno != EINTR) return ErrorNumberFromErrno(errno);
  return 0;
}

// Finishes outputs on a thread of its own: their data to the disk, then their renames, in the
// order they were handed over. Each round takes every output finished since the last one, so
// one flush of the file system serves many small outputs when the disk is slower than the
// pruning. After a failure no later output is renamed: the program stops at its next check,
// and areas are still finished in their order.
class Committer {
 public:
  // Where an output will be made: the file systems to flush. Noted before anything is written
  // there, so that a later write-back failure is reported to this program's flush.
  void NoteFileSystem(dev_t device, const std::string& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& known : file_systems_) {
      if (known.first == device) return;
    }
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) file_systems_.emplace_back(device, fd);
  }

  int Commit(int fd, const std::string& temp, const std::string& target, dev_t device) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Outputs in hand are bounded, so the pending temporary files fit their list.
    changed_.wait(lock, [&] { return jobs_.size() < kMaxJobs || error_; });
    if (int error = error_.load()) {
      lock.unlock();
      CloseFile(fd);
      unlink(temp.c_str());
      g_temps.Withdraw(temp);
      return error;
    }
    jobs_.push_back(Job{fd, temp, target, device});
    if (!thread_.joinable()) Start();
    if (jobs_.size() == 1 || jobs_.size() >= kRound) wake_.notify_one();
    return 0;
  }

  int Error() const { return error_.load(); }

  // Until every output handed over is finished.
  int Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    draining_ = true;
    wake_.notify_one();
    changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
    draining_ = false;
    return error_.load();
  }

  // Every output finished, and the renames on disk too.
  int Settle() {
    if (int error = Wait()) return error;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& fs : file_systems_) {
      if (int error = FlushFileSystem(fs.second)) return error;
    }
    return 0;
  }

 private:
  struct Job {
    int fd;
    std::string temp;
    std::string target;
    dev_t device;
  };
  static constexpr std::size_t kMaxJobs = 400;
  // A flush of the file system costs about as much for one small output as for many, so a
  // round waits a little for others, unless the program is waiting for it.
  static constexpr std::size_t kRound = 64;
  static constexpr std::chrono::milliseconds kRoundWait{50};

  static int FlushFileSystem(int fd) {
#if defined(__linux__)
    if (syncfs(fd) != 0) return ErrorNumberFromErrno(errno);
#else
    (void)fd;
    sync();
#endif
    return 0;
  }

  void Start() {
    // The stop signals go to the main thread, whose blocked reads they must interrupt.
    sigset_t stops, old;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, &old);
    thread_ = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  // The data of a round's outputs on disk: one flush per file system where the system has it.
  int FlushRound(const std::vector<Job>& round) {
#if defined(__linux__)
    std::vector<int> flushed;
    for (const Job& job : round) {
      int fs_fd = -1;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& fs : file_systems_) {
          if (fs.first == job.device) fs_fd = fs.second;
        }
      }
      if (fs_fd < 0) {
        if (fdatasync(job.fd) != 0) return ErrorNumberFromErrno(errno);
        continue;
      }
      bool done = false;
      for (int fd : flushed) done = done || fd == fs_fd;
      if (done) continue;
      if (int error = FlushFileSystem(fs_fd)) return error;
      flushed.push_back(fs_fd);
    }
#else
    for (const Job& job : round) {
      if (fsync(job.fd) != 0) return ErrorNumberFromErrno(errno);
    }
#endif
    return 0;
  }

  void Run() {
    std::vector<Job> round;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        round.clear();
        wake_.wait(lock, [&] { return !jobs_.empty(); });
        wake_.wait_for(lock, kRoundWait, [&] { return jobs_.size() >= kRound || draining_; });
        round.swap(jobs_);
        busy_ = true;
      }
      changed_.notify_all();
      int error = error_.load();
      if (!error) error = FlushRound(round);
      for (const Job& job : round) {
        int close_error = CloseFile(job.fd);
        if (!error) error = close_error;
        if (!error && rename(job.temp.c_str(), job.target.c_str()) != 0) {
          error = ErrorNumberFromErrno(errno);
        }
        if (error) unlink(job.temp.c_str());
        g_temps.Withdraw(job.temp);
        if (error && !error_.load()) error_.store(error);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
      }
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;     // outputs for the thread
  std::condition_variable changed_;  // the thread took or finished a round
  std::vector<Job> jobs_;
  bool busy_ = false;
  bool draining_ = false;  // the program waits for every output
  std::atomic<int> error_{0};
  std::thread thread_;
  std::vector<std::pair<dev_t, int>> file_systems_;  // one open directory on each
};

// Never destroyed: the process ends through _exit, and the thread with it.
Committer& TheCommitter() {
  static Committer* committer = new Committer;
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
}

int PosixHost::OpenRead(const std::string& path, Handle* handle) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR && !g_break);
  if (fd < 0) return ErrorNumberFromErrno(errno);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return kAccessDenied;
  }
  *handle = fd;
  return 0;
}

int PosixHost::CreateTemp(const std::string& target, Handle* handle, std::string* temp) {
  std::string dir = HostParent(target);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0)
    return errno == ENOENT ? kPathNotFound : ErrorNumberFromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return kPathNotFound;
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
      outputs_.emplace_back(fd, 0);
      *handle = fd;
      *temp = name;
      return 0;
    }
    if (errno != EEXIST && errno != EINTR) return ErrorNumberFromErrno(errno);
  }
  return kFileExists;
}

void PosixHost::ForgetOutput(Handle handle) {
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i].first == handle) {
      outputs_.erase(outputs_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

int PosixHost::CommitTemp(Handle handle, const std::string& temp, const std::string& target) {
  ForgetOutput(handle);
  struct stat st;
  if (fstat(handle, &st) != 0) {
    int error = ErrorNumberFromErrno(errno);
    CloseFile(handle);
    DiscardTemp(temp);
    return error;
  }
  return TheCommitter().Commit(handle, temp, target, st.st_dev);
}

int PosixHost::CommitError() {
  return TheCommitter().Error();
}

int PosixHost::Settle() {
  return TheCommitter().Settle();
}

void PosixHost::DiscardTemp(const std::string& temp) {
  unlink(temp.c_str());
  g_temps.Withdraw(temp);
}

int PosixHost::Remove(const std::string& path) {
  // A file without write permission is read-only, and DOS does not delete read-only files:
  // a pruned list the sysop protected stays, and its pruning reports it.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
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
  if (handle == kStandardOutput && utf8_terminal_) {
    std::string shown = Cp437ToUtf8Screen(std::string_view(data, size));
    return WriteAll(handle, shown.data(), shown.size());
  }
  int error = WriteAll(handle, data, size);
#if defined(__linux__)
  // A large output goes to the disk while it is written, so that its flush at the end waits
  // only for the last part.
  for (auto& output : outputs_) {
    if (output.first != handle) continue;
    output.second += size;
    if (output.second >= kWriteBehind) {
      sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
      output.second = 0;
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
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *kind = Kind::kNone;
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG) return 0;
    return ErrorNumberFromErrno(errno);
  }
  *kind = S_ISREG(st.st_mode) ? Kind::kFile : S_ISDIR(st.st_mode) ? Kind::kDirectory : Kind::kOther;
  return 0;
}

int PosixHost::ListDirectory(const std::string& dir, DirListing* listing) {
  listing->Clear();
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
