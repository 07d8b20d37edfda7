#include "hosts/posix/committer.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "hosts/posix/posix_host.h"

namespace listio {

void Committer::NoteFileSystem(dev_t device, const std::string& dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& known : file_systems_) {
    if (known.first == device) return;
  }
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) file_systems_.emplace_back(device, fd);
}

int Committer::Commit(int fd, const std::string& temp, const std::string& target, dev_t device) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Outputs in hand are bounded, so the pending temporary files fit their list.
  changed_.wait(lock, [&] { return jobs_.size() < kMaxJobs || error_; });
  if (int error = error_.load()) {
    lock.unlock();
    CloseFile(fd);
    unlink(temp.c_str());
    temps_.Withdraw(temp);
    return error;
  }
  jobs_.push_back(Job{fd, temp, target, device});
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

void Committer::Start() {
  // The stop signals go to the main thread, whose blocked reads they must interrupt.
  sigset_t stops, old;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  pthread_sigmask(SIG_BLOCK, &stops, &old);
  thread_ = std::thread([this] { Run(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The data of a round's outputs on disk: one flush per file system where the system has it.
int Committer::FlushRound(const std::vector<Job>& round) {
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

void Committer::Run() {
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
      temps_.Withdraw(job.temp);
      if (error && !error_.load()) error_.store(error);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
    }
    changed_.notify_all();
  }
}

}  // namespace listio
