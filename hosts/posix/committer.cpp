#include "hosts/posix/committer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "hosts/posix/posix_host.h"

namespace listio {

void Committer::NoteFileSystem(dev_t device, const std::string& dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& known : file_systems_) {
    if (known.first == device) return;
  }
  // A few open directories at most, however many file systems the areas lie on: outputs on
  // the others are flushed one by one, and the settle flushes every file system.
  if (file_systems_.size() >= kMaxFileSystems) {
    unnoted_ = true;
    return;
  }
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    file_systems_.emplace_back(device, fd);
  } else {
    unnoted_ = true;
  }
}

int Committer::FileSystemOf(dev_t device) {
#if !defined(__linux__)
  // Without syncfs a file system is flushed by sync, which need not wait for the disk.
  (void)device;
  return -1;
#endif
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& fs : file_systems_) {
    if (fs.first == device) return fs.second;
  }
  return -1;
}

int Committer::Commit(int fd, const std::string& temp, const std::string& target, dev_t device,
                      int dir) {
  // The output's handle is closed here, not when its round comes: outputs waiting for their
  // flush hold no handle, so a run over many areas needs only a few at a time. Where its file
  // system is flushed as a whole, that flush puts the closed file's data on disk; elsewhere
  // the output is flushed now, on its own.
  int fs_fd = FileSystemOf(device);
  bool flushed = false;
  int error = error_.load();
  if (!error && fs_fd < 0) {
    error = FlushFile(fd);
    flushed = true;
  }
  int close_error = CloseFile(fd);
  if (!error) error = close_error;
  std::unique_lock<std::mutex> lock(mutex_);
  if (max_held_ == 0) {
    struct rlimit limit {};
    rlim_t open_files = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 64;
    rlim_t spare = open_files > 40 ? (open_files - 32) / 2 : 1;
    max_held_ = static_cast<std::size_t>(std::clamp<rlim_t>(spare, 1, kMaxJobs));
  }
  // Outputs in hand are bounded, so the pending temporary files fit their list, and so are
  // the directories held for them.
  if (dir >= 0 && held_ >= max_held_) wake_.notify_one();
  changed_.wait(
      lock, [&] { return (jobs_.size() < kMaxJobs && (dir < 0 || held_ < max_held_)) || error_; });
  if (!error) error = error_.load();
  int held = -1;
  if (!error && dir >= 0) {
    held = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (held < 0) error = ErrorNumberFromErrno(errno);
  }
  if (error) {
    lock.unlock();
    if (dir >= 0) {
      std::size_t slash = temp.rfind('/');
      unlinkat(dir, temp.c_str() + slash + 1, 0);
    } else {
      unlink(temp.c_str());
    }
    temps_.Withdraw(temp);
    return error;
  }
  if (held >= 0) ++held_;
  jobs_.push_back(Job{temp, target, flushed ? -1 : fs_fd, held});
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
  if (int error = Wait()) return error;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& fs : file_systems_) {
    if (int error = FlushFileSystem(fs.second)) return error;
  }
  // Renames and removals on file systems without an open directory of their own.
  if (unnoted_) sync();
  return 0;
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
#if defined(__linux__)
  if (fdatasync(fd) != 0) return ErrorNumberFromErrno(errno);
#else
  if (fsync(fd) != 0) return ErrorNumberFromErrno(errno);
#endif
  return 0;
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

// The data of a round's outputs on disk: one flush for each file system they lie on.
int Committer::FlushRound(const std::vector<Job>& round) {
  std::vector<int> flushed;
  for (const Job& job : round) {
    if (job.fs_fd < 0) continue;  // flushed on its own before it was handed over
    bool done = false;
    for (int fd : flushed) done = done || fd == job.fs_fd;
    if (done) continue;
    if (int error = FlushFileSystem(job.fs_fd)) return error;
    flushed.push_back(job.fs_fd);
  }
  return 0;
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
    if (!error) error = FlushRound(round);
    std::size_t released = 0;
    for (const Job& job : round) {
      if (job.dir >= 0) {
        // Relative to the area's directory: a directory on its path that was swapped
        // meanwhile takes nothing there.
        const char* temp = job.temp.c_str() + job.temp.rfind('/') + 1;
        const char* target = job.target.c_str() + job.target.rfind('/') + 1;
        if (!error && renameat(job.dir, temp, job.dir, target) != 0) {
          error = ErrorNumberFromErrno(errno);
        }
        if (error) unlinkat(job.dir, temp, 0);
        close(job.dir);
        ++released;
      } else {
        if (!error && rename(job.temp.c_str(), job.target.c_str()) != 0) {
          error = ErrorNumberFromErrno(errno);
        }
        if (error) unlink(job.temp.c_str());
      }
      temps_.Withdraw(job.temp);
      if (error && !error_.load()) error_.store(error);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
      held_ -= released;
    }
    changed_.notify_all();
  }
}

}  // namespace listio
