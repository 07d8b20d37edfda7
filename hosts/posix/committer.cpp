#include "hosts/posix/committer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/dos_names.h"
#include "hosts/posix/posix_host.h"

namespace core {

void Committer::NoteFileSystem(dev_t device, const std::string& dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& known : file_systems_) {
    if (known.device == device) return;
  }
  // A few open directories at most, however many file systems the areas lie on: outputs on
  // the others are flushed one by one, and the settle flushes every file system.
  if (file_systems_.size() >= kMaxFileSystems) {
    unnoted_ = true;
    return;
  }
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    file_systems_.push_back(FileSystem{device, fd});
  } else {
    unnoted_ = true;
  }
}

void Committer::NoteRemoval(dev_t device, const std::string& dir) {
  NoteFileSystem(device, dir);
  std::lock_guard<std::mutex> lock(mutex_);
  if (many_removals_) return;
  // Removals come directory by directory: the last one noted is the likely one.
  for (auto it = removed_in_.rbegin(); it != removed_in_.rend(); ++it) {
    if (*it == dir) return;
  }
  if (removed_in_.size() + 1 >= kFlushWholeFrom) {
    many_removals_ = true;
    removed_in_.clear();
    return;
  }
  removed_in_.push_back(dir);
}

int Committer::FileSystemOf(dev_t device) {
#if !defined(__linux__)
  // Without syncfs a file system is flushed by sync, which need not wait for the disk.
  (void)device;
  return -1;
#endif
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& fs : file_systems_) {
    if (fs.device == device) return fs.fd;
  }
  return -1;
}

int Committer::Commit(int fd, const std::string& temp, const std::string& target, dev_t device,
                      int dir) {
  // Where its file system may be flushed as a whole, the output is held open for a round of
  // few outputs, which flushes it on its own; one that joins a round already large enough to
  // flush its file systems is closed now. Elsewhere the output is flushed now.
  int fs_fd = FileSystemOf(device);
  int error = error_.load();
  bool hold = false;
  if (!error && fs_fd >= 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold = jobs_.size() + 1 < kFlushWholeFrom;
  }
  if (!hold) {
    if (!error && fs_fd < 0) error = FlushFile(fd);
    int close_error = CloseFile(fd);
    if (!error) error = close_error;
    fd = -1;
  }
  const std::size_t need = (hold ? 1 : 0) + (dir >= 0 ? 1 : 0);
  std::unique_lock<std::mutex> lock(mutex_);
  if (max_held_ == 0) {
    struct rlimit limit {};
    rlim_t open_files = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 64;
    rlim_t spare = open_files > 40 ? (open_files - 32) / 2 : 2;
    max_held_ = static_cast<std::size_t>(std::clamp<rlim_t>(spare, 2, 2 * kMaxJobs));
  }
  // Outputs in hand are bounded, so the pending temporary files fit their list, and so are
  // the outputs and directories held for them.
  auto room = [&] { return need == 0 || held_ + need <= max_held_; };
  if (!room()) wake_.notify_one();
  changed_.wait(lock, [&] { return (jobs_.size() < kMaxJobs && room()) || error_; });
  if (!error) error = error_.load();
  int held = -1;
  if (!error && dir >= 0) {
    held = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (held < 0) error = ErrorNumberFromErrno(errno);
  }
  if (error) {
    lock.unlock();
    if (fd >= 0) CloseFile(fd);
    if (dir >= 0) {
      std::size_t slash = temp.rfind('/');
      unlinkat(dir, temp.c_str() + slash + 1, 0);
    } else {
      unlink(temp.c_str());
    }
    temps_.Withdraw(temp);
    return error;
  }
  held_ += need;
  jobs_.push_back(Job{temp, target, fd, fs_fd, held});
  if (!thread_.joinable()) Start();
  if (jobs_.size() == 1 || jobs_.size() >= kRound) wake_.notify_one();
  return 0;
}

int Committer::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  draining_ = true;
  wake_.notify_one();
  changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
  draining_ = false;
  return error_.load();
}

int Committer::Settle() {
  // After a failure too: the outputs renamed before it keep their names.
  int error = Wait();
  std::lock_guard<std::mutex> lock(mutex_);
  // The renames of large rounds, or every file system after many removals.
  for (auto& fs : file_systems_) {
    if (!fs.unsettled && !many_removals_) continue;
    int flush_error = FlushFileSystem(fs.fd);
    if (!error) error = flush_error;
    fs.unsettled = false;
  }
  if (!many_removals_) {
    for (const std::string& dir : removed_in_) {
      int flush_error = FlushDirectory(AT_FDCWD, dir.c_str());
      if (!error) error = flush_error;
    }
  }
  removed_in_.clear();
  many_removals_ = false;
  // Renames and removals on file systems without an open directory of their own.
  if (unnoted_) sync();
  return error;
}

int Committer::FlushFileSystem(int fd) {
#if defined(__linux__)
  if (syncfs(fd) != 0) return ErrorNumberFromErrno(errno);
#else
  (void)fd;
  sync();
#endif
  return 0;
}

int Committer::FlushFile(int fd) {
  // fsync, not fdatasync: the new list's owner and mode were set to the old one's, and a list
  // that came back from a power cut as root's could no longer be written by the board.
  if (fsync(fd) != 0) return ErrorNumberFromErrno(errno);
  return 0;
}

int Committer::FlushDirectory(int at, const char* path) {
  int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    // A directory that may be written but not read: every file system's flush then, which on
    // Linux waits for the disk.
    sync();
    return 0;
  }
  // Gone meanwhile: nothing of it is left to flush.
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return 0;
  if (fd < 0) return ErrorNumberFromErrno(errno);
  int error = fsync(fd) == 0 ? 0 : ErrorNumberFromErrno(errno);
  close(fd);
  return error;
}

void Committer::Start() {
  // The stop signals go to the main thread, whose blocked reads they must interrupt.
  sigset_t stops, old;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  pthread_sigmask(SIG_BLOCK, &stops, &old);
  thread_ = std::thread([this] { Run(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The data of a round's outputs left to their file system's flush (every held one too with
// `all`) on disk: one flush for each file system they lie on, which holds the renames of the
// rounds before it too.
int Committer::FlushRound(const std::vector<Job>& round, bool all) {
  std::vector<int> flushed;
  for (const Job& job : round) {
    if (job.fs_fd < 0 || (job.fd >= 0 && !all)) continue;
    if (std::find(flushed.begin(), flushed.end(), job.fs_fd) != flushed.end()) continue;
    if (int error = FlushFileSystem(job.fs_fd)) return error;
    flushed.push_back(job.fs_fd);
  }
  if (flushed.empty()) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& fs : file_systems_) {
    if (std::find(flushed.begin(), flushed.end(), fs.fd) != flushed.end()) {
      fs.unsettled = true;  // by the renames that follow
    }
  }
  return 0;
}

int Committer::Rename(const Job& job, int error) {
  if (job.dir >= 0) {
    // Relative to the area's directory: a directory on its path that was swapped meanwhile
    // takes nothing there.
    const char* temp = job.temp.c_str() + job.temp.rfind('/') + 1;
    const char* target = job.target.c_str() + job.target.rfind('/') + 1;
    if (!error && renameat(job.dir, temp, job.dir, target) != 0) {
      error = ErrorNumberFromErrno(errno);
    }
    if (error) unlinkat(job.dir, temp, 0);
  } else {
    if (!error && rename(job.temp.c_str(), job.target.c_str()) != 0) {
      error = ErrorNumberFromErrno(errno);
    }
    if (error) unlink(job.temp.c_str());
  }
  temps_.Withdraw(job.temp);
  if (error && !error_.load()) error_.store(error);
  return error;
}

int Committer::RenameAll(const std::vector<Job>& round, int error) {
  for (const Job& job : round) {
    if (job.fd >= 0) {
      int close_error = CloseFile(job.fd);
      if (!error) error = close_error;
    }
    error = Rename(job, error);
    // Flushed on its own when handed over: its directory is flushed on its own too.
    if (!error && job.fs_fd < 0) {
      error = job.dir >= 0 ? FlushDirectory(job.dir, ".")
                           : FlushDirectory(AT_FDCWD, HostParent(job.target).c_str());
      if (error && !error_.load()) error_.store(error);
    }
  }
  return error;
}

int Committer::CommitEach(const std::vector<Job>& round, int error) {
  for (const Job& job : round) {
    if (job.fd >= 0) {
      if (!error) error = FlushFile(job.fd);
      int close_error = CloseFile(job.fd);
      if (!error) error = close_error;
    }
    error = Rename(job, error);
  }
  if (error) return error;
  // Each directory once, after every rename into it.
  std::vector<std::string> dirs;
  for (const Job& job : round) {
    std::string dir = HostParent(job.target);
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
  }
  {
    // Removals noted before these flushes are made durable by them: the settle need not
    // flush those directories again.
    std::lock_guard<std::mutex> lock(mutex_);
    removed_in_.erase(std::remove_if(removed_in_.begin(), removed_in_.end(),
                                     [&](const std::string& dir) {
                                       return std::find(dirs.begin(), dirs.end(), dir) !=
                                              dirs.end();
                                     }),
                      removed_in_.end());
  }
  for (const Job& job : round) {
    auto dir = std::find(dirs.begin(), dirs.end(), HostParent(job.target));
    if (dir == dirs.end() || dir->empty()) continue;  // flushed already
    error = job.dir >= 0 ? FlushDirectory(job.dir, ".") : FlushDirectory(AT_FDCWD, dir->c_str());
    if (error) break;
    dir->clear();
  }
  if (error && !error_.load()) error_.store(error);
  return error;
}

void Committer::Run() {
  std::vector<Job> round;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      round.clear();
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      wake_.wait_for(lock, kRoundWait,
                     [&] { return jobs_.size() >= kRound || draining_ || held_ >= max_held_; });
      round.swap(jobs_);
      busy_ = true;
    }
    changed_.notify_all();
    int error = error_.load();
    if (round.size() < kFlushWholeFrom) {
      if (!error) error = FlushRound(round, false);
      CommitEach(round, error);
    } else {
      if (!error) error = FlushRound(round, true);
      RenameAll(round, error);
    }
    std::size_t released = 0;
    for (const Job& job : round) {
      if (job.dir >= 0) {
        close(job.dir);
        ++released;
      }
      if (job.fd >= 0) ++released;  // closed by its commit
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
      held_ -= released;
    }
    changed_.notify_all();
  }
}

}  // namespace core
