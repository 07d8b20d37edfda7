// The host layer on POSIX systems.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "listio/host.h"
#include "listio/resolver.h"

namespace listio {

// The error number for an errno value. Never 0 and never 255 (the break stop's status).
int ErrorNumberFromErrno(int error);
// Closes a descriptor; an interrupted close has closed it all the same.
int CloseFile(int fd);

class PosixHost : public Host {
 public:
  // Makes sure the standard handles are open (a closed standard output would otherwise be
  // handed out again to a file being written), and installs the break and cleanup handlers
  // for SIGINT, SIGTERM and SIGHUP. SIGPIPE is ignored: a closed pipe is a failed write.
  // Standard output to a terminal whose locale speaks UTF-8 shows code page 437 text as the
  // same characters in UTF-8.
  // `temp_seed` picks the first temporary name tried (TempName); 0 takes one from the process.
  explicit PosixHost(unsigned long temp_seed = 0);

  int OpenRead(const std::string& path, Handle* handle) override;
  int CreateTemp(const std::string& target, Handle* handle, std::string* temp) override;
  // The flush and the rename are done by a thread of their own, so that the disk works on
  // finished areas while later ones are pruned; outputs take their names in order.
  int CommitTemp(Handle handle, const std::string& temp, const std::string& target) override;
  // Synchronous, beside the committer's rounds: the temporary file takes the target's
  // permission bits, owner and group, its data is flushed, it is renamed over the target (over
  // the file a symbolic link leads to, which must lie on the temporary file's file system), and
  // the directory is flushed before this returns. An owner or group that cannot be given (not
  // root, another user's file, a group the process is not in) is kAccessDenied, the list left
  // as it is, rather than a list that silently changes hands.
  int ReplaceTemp(Handle handle, const std::string& temp, const std::string& target,
                  const FileId& expected) override;
  int CommitError() override;
  int Settle() override;
  void DiscardTemp(const std::string& temp) override;
  int Remove(const std::string& path) override;
  int Read(Handle handle, char* buffer, std::size_t size, std::size_t* got) override;
  int Write(Handle handle, const char* data, std::size_t size) override;
  int Close(Handle handle) override;
  bool IsCharDevice(Handle handle) override;
  Names& names() override { return names_; }
  int Stat(const std::string& path, Kind* kind) override;
  int ListDirectory(const std::string& dir, DirListing* listing) override;
  std::string WorkingDirectory() override;
  std::string CanonicalPath(const std::string& path) override;
  std::optional<std::string> Environment(const std::string& name) override;
  bool BreakRequested() override;
  [[noreturn]] void Exit(int status) override;

 private:
  static constexpr std::size_t kWriteBehind = 4 << 20;
  // An output being written: its handle, the bytes written since its write-back was last
  // started, and the file system it is on.
  struct Output {
    Handle handle;
    std::size_t unsynced;
    dev_t device;
  };
  void ForgetOutput(Handle handle, dev_t* device = nullptr);
  // What Stat last found at a path, for the call that follows it on the same path: the walk of
  // an area's directory answers CreateTemp's look at it, the look at a pruned list Remove's.
  // Taken by the call that uses it, and dropped by any change the program makes.
  struct Looked {
    std::string path;
    struct stat st;
    bool valid = false;
  };
  bool TakeLooked(Looked* looked, const std::string& path, struct stat* st);
  void DropLooked() { directory_.valid = file_.valid = false; }

  unsigned long temp_seed_;
  std::vector<Output> outputs_;
  Looked directory_;                  // a directory, as stat found it
  Looked file_;                       // anything but a link or a directory, as lstat found it
  bool utf8_terminal_ = false;        // standard output
  bool utf8_error_terminal_ = false;  // standard error
  Resolver names_{*this};
};

}  // namespace listio
