// The POSIX host's committer: finishes outputs on a thread of its own, their data to the disk,
// then their renames, in the order they were handed over. Each round takes every output
// finished since the last one (up to kRound, waiting up to kRoundWait for more), so one flush
// of the file system serves many small outputs when the disk is slower than the pruning. After
// a failure no later output is renamed: the program stops at its next check, and areas are
// still finished in their order.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "listio/pending_files.h"

namespace listio {

class Committer {
 public:
  // `temps` is the process's list of pending temporary files: a committed output leaves it
  // when it is renamed or removed.
  explicit Committer(PendingFiles<char>& temps) : temps_(temps) {}

  // Where an output will be made: the file systems to flush. Noted before anything is written
  // there, so that a later write-back failure is reported to this program's flush.
  void NoteFileSystem(dev_t device, const std::string& dir);
  // Hands over a finished output (its descriptor, which the committer closes at once); fails,
  // removing the temporary file, when its flush or close fails or an earlier commit failed.
  // With `dir` (the open directory of an area, -1 for none) the rename is made relative to a
  // copy of that handle, which the committer holds until then.
  int Commit(int fd, const std::string& temp, const std::string& target, dev_t device,
             int dir = -1);
  // The first failure of a commit, 0 while there is none.
  int Error() const { return error_.load(); }
  // Until every output handed over is finished.
  int Wait();
  // Every output finished, and the renames on disk too.
  int Settle();

 private:
  struct Job {
    std::string temp;
    std::string target;
    int fs_fd;  // the open directory whose file system's flush holds its data; -1: flushed
    int dir;    // the directory the names are in, held for the rename; -1: the paths
  };
  static constexpr std::size_t kMaxJobs = 400;
  static constexpr std::size_t kMaxFileSystems = 8;
  // A flush of the file system costs about as much for one small output as for many, so a
  // round waits a little for others, unless the program is waiting for it.
  static constexpr std::size_t kRound = 256;
  static constexpr std::chrono::milliseconds kRoundWait{50};

  static int FlushFileSystem(int fd);
  static int FlushFile(int fd);
  // The open directory of a noted file system, -1 when there is none.
  int FileSystemOf(dev_t device);
  void Start();
  int FlushRound(const std::vector<Job>& round);
  void Run();

  PendingFiles<char>& temps_;
  std::mutex mutex_;
  std::condition_variable wake_;     // outputs for the thread
  std::condition_variable changed_;  // the thread took or finished a round
  std::vector<Job> jobs_;
  bool busy_ = false;
  bool draining_ = false;  // the program waits for every output
  std::atomic<int> error_{0};
  std::thread thread_;
  std::vector<std::pair<dev_t, int>> file_systems_;  // one open directory on each
  bool unnoted_ = false;  // some output or removal lies on a file system not among them
  // Directories held for the renames to come, at most half of the descriptors the process
  // may open beyond a reserve, so that the lists still find theirs.
  std::size_t held_ = 0;
  std::size_t max_held_ = 0;
};

}  // namespace listio
