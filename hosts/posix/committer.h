// The POSIX host's committer: finishes outputs on a thread of its own, their data to the disk,
// then their renames, in the order they were handed over. Each round takes every output
// finished since the last one (up to kRound, waiting up to kRoundWait for more). A round of
// few outputs flushes each file and, after its renames, each directory it renamed into; a
// large one flushes the file systems it wrote on as a whole, once before its renames and once
// after them (by the next round or the settle). After a failure no later output is renamed:
// the program stops at its next check, and areas are still finished in their order.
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

#include "hosts/listing/pending_files.h"

namespace core {

class Committer {
 public:
  // `temps` is the process's list of pending temporary files: a committed output leaves it
  // when it is renamed or removed.
  explicit Committer(PendingFiles<char>& temps) : temps_(temps) {}

  // Where an output will be made: the file systems to flush. Noted before anything is written
  // there, so that a later write-back failure is reported to this program's flush.
  void NoteFileSystem(dev_t device, const std::string& dir);
  // A name removed from `dir` on `device`: made durable by the settle.
  void NoteRemoval(dev_t device, const std::string& dir);
  // Hands over a finished output (its descriptor, which the committer holds until its flush,
  // or closes at once where a flush of the file system will serve); fails, removing the
  // temporary file, when its flush or close fails or an earlier commit failed. With `dir` (the
  // open directory of an area, -1 for none) the rename is made relative to a copy of that
  // handle, which the committer holds until then.
  int Commit(int fd, const std::string& temp, const std::string& target, dev_t device,
             int dir = -1);
  // The first failure of a commit, 0 while there is none.
  int Error() const { return error_.load(); }
  // Until every output handed over is finished.
  int Wait();
  // Every output finished, and the renames and removals on disk too (those made before a
  // failure as well); the first failure.
  int Settle();

 private:
  struct Job {
    std::string temp;
    std::string target;
    int fd;     // the output, held for its flush; -1: closed when handed over
    int fs_fd;  // an open directory on its file system; -1: flushed when handed over
    int dir;    // the directory the names are in, held for the rename; -1: the paths
  };
  struct FileSystem {
    dev_t device;
    int fd;                  // an open directory on it
    bool unsettled = false;  // renamed into by a large round since its last flush
  };
  static constexpr std::size_t kMaxJobs = 400;
  static constexpr std::size_t kMaxFileSystems = 8;
  // A flush of the file system costs about as much for one small output as for many, so a
  // round waits a little for others, unless the program is waiting for it.
  static constexpr std::size_t kRound = 256;
  static constexpr std::chrono::milliseconds kRoundWait{50};
  // From this many outputs (or removals' directories) on, one flush of the file system is
  // cheaper than flushing each file and directory, even with others' data pending on it
  // (measured in doc/speed.md); below it a flush takes only what this program wrote.
  static constexpr std::size_t kFlushWholeFrom = 100;

  static int FlushFileSystem(int fd);
  static int FlushFile(int fd);
  // The directory `path` (relative to the open directory `at`), its entries on disk.
  static int FlushDirectory(int at, const char* path);
  // The open directory of a noted file system, -1 when there is none.
  int FileSystemOf(dev_t device);
  void Start();
  int FlushRound(const std::vector<Job>& round, bool all);
  // A round of few outputs: each flushed, renamed, then each directory renamed into flushed.
  int CommitEach(const std::vector<Job>& round, int error);
  // A large round, whose file systems FlushRound flushed: the renames, left to a later flush.
  int RenameAll(const std::vector<Job>& round, int error);
  int Rename(const Job& job, int error);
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
  std::vector<FileSystem> file_systems_;
  bool unnoted_ = false;  // some output or removal lies on a file system not among them
  // Directories with removals since the settle, to be flushed by it; once there are
  // kFlushWholeFrom of them, every noted file system is flushed instead.
  std::vector<std::string> removed_in_;
  bool many_removals_ = false;
  // Outputs and directories held for the flushes and renames to come, at most half of the
  // descriptors the process may open beyond a reserve, so that the lists still find theirs.
  std::size_t held_ = 0;
  std::size_t max_held_ = 0;
};

}  // namespace core
