// The host layer on POSIX systems.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/listing/listing_host.h"
#include "hosts/posix/terminal.h"

namespace core {

// The error number for an errno value. Never 0 and never 255 (the break stop's status).
int ErrorNumberFromErrno(int error);
// Closes a descriptor; an interrupted close has closed it all the same.
int CloseFile(int fd);

class PosixHost : public ListingHost {
 public:
  // Makes sure the standard handles are open (a closed standard output would otherwise be
  // handed out again to a file being written), and installs the break and cleanup handlers
  // for SIGINT, SIGTERM and SIGHUP. SIGPIPE is ignored: a closed pipe is a failed write.
  // Standard output to a terminal whose locale speaks UTF-8 shows code page 437 text as the
  // same characters in UTF-8.
  // `temp_seed` picks the first temporary name tried (TempName); 0 takes one from the process.
  explicit PosixHost(unsigned long temp_seed = 0);

  int OpenRead(const std::string& path, Handle* handle) override;
  // The area's directory opened (O_PATH: searching it is enough) and kept until LeaveArea.
  int EnterArea(const std::string& host_dir) override;
  void LeaveArea() override;
  // A name that is a symbolic link is followed only when the link belongs to the user running
  // the program or to root and it leads, in one step, to a regular file of the running user:
  // one in the area's own directory (the link's text a plain name), or one reached from there
  // through directories in which nobody else can change a name (FindAreaFile).
  int OpenAreaFile(const std::string& path, Handle* handle, FileId* id) override;
  int RestrictLike(Handle output, Handle source) override;
  int OwnedLike(Handle file, Handle like) override;
  int CheckReplace(const std::string& target) override;
  std::string_view RefusalReason() override { return refusal_; }
  int CreateTemp(const std::string& target, Handle* handle, std::string* temp) override;
  // The flush and the rename are done by a thread of their own, so that the disk works on
  // finished areas while later ones are pruned; outputs take their names in order.
  int CommitTemp(Handle handle, const std::string& temp, const std::string& target) override;
  // Synchronous, beside the committer's rounds: the temporary file takes the target's
  // permission bits, owner and group, its data is flushed, it is renamed over the target (over
  // the file a symbolic link leads to, which must lie on the temporary file's file system), and
  // the directory is flushed before this returns. An owner or group that cannot be given (not
  // root, another user's file, a group the process is not in) is kAccessDenied, the list left
  // as it is, rather than a list that silently changes hands. In an entered area the target is
  // found by the link rule of OpenAreaFile, and the new file is exchanged with the one under
  // the name (renameat2), which must then be `expected`, or it is exchanged back.
  int ReplaceTemp(Handle handle, const std::string& temp, const std::string& target,
                  const FileId& expected) override;
  int CommitError() override;
  int Settle() override;
  void DiscardTemp(const std::string& temp) override;
  int Remove(const std::string& path) override;
  int Read(Handle handle, char* buffer, std::size_t size, std::size_t* got) override;
  int Seek(Handle handle, std::uint64_t offset) override;
  int Write(Handle handle, const char* data, std::size_t size) override;
  int Close(Handle handle) override;
  // fdatasync: ReplaceTemp's fsync then writes the owner and the permission bits it gives.
  int FlushOutput(Handle handle) override;
  bool IsCharDevice(Handle handle) override;
  int Stat(const std::string& path, Kind* kind) override;
  int ListDirectory(const std::string& dir, DirListing* listing) override;
  std::string WorkingDirectory() override;
  std::string CanonicalPath(const std::string& path) override;
  std::optional<std::string> Environment(const std::string& name) override;
  bool BreakRequested() override;
  [[noreturn]] void Exit(int status) override;

  // Relative to the directory, opened once: a name is opened without following a link, must be
  // a regular file with one link and write permission that no process holds a lock on (every
  // temporary file of this host is locked while it is written), and is then removed.
  int RemoveStaleTemps(const std::string& target, const AreaTable* table,
                       std::vector<std::string>* removed) override;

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

  // The file a name of an area leads to by the link rule: the directory it is in (the area's,
  // or one opened on the way, kept in `own_dir`) and its name there, and what fstatat found.
  struct AreaFile {
    int dir = -1;
    int own_dir = -1;
    std::string name;
    struct stat st;
    AreaFile() = default;
    AreaFile(const AreaFile&) = delete;
    AreaFile& operator=(const AreaFile&) = delete;
    ~AreaFile();
  };
  int FindAreaFile(int area, const std::string& name, AreaFile* found);
  // The directory a path's calls are made relative to, and the path's name there: the entered
  // area's handle for a path directly in it, else AT_FDCWD and the path itself.
  int At(const std::string& path, std::string* at) const;
  // The directory a file of an area is looked up in and its name there: the entered area's
  // handle, or else the file's own directory, opened now (*own_area, which the caller closes).
  int AreaOf(const std::string& path, int* area, std::string* name, int* own_area);
  // ReplaceTemp for a list of the entered area, `name` its name there.
  int ReplaceInArea(Handle handle, const std::string& temp, const std::string& name,
                    const FileId& expected);
  int Refuse(const char* reason) {
    refusal_ = reason;
    return kAccessDenied;
  }

  int area_fd_ = -1;
  std::string area_dir_;
  // The sizes of the area's files last opened by OpenAreaFile (the guard's last look opens the
  // list, then its pruned list): the list must not have grown when its replacement takes its
  // name. Their handles (-1 once closed) and owners answer OwnedLike without asking again.
  struct Opened {
    FileId id;
    off_t size = 0;
    Handle handle = -1;
    uid_t owner = 0;
  };
  Opened opened_[2];
  unsigned next_opened_ = 0;
  // The size at its last opening of the file `id`, -1 when it is not among them.
  off_t OpenedSize(const FileId& id) const;
  // The owner of the file open on `handle` as OpenAreaFile found it, or by asking the system.
  int OwnerOf(Handle handle, uid_t* owner) const;
  const char* refusal_ = "";
  unsigned long temp_seed_;
  std::vector<Output> outputs_;
  Terminal terminal_;  // standard output and standard error
};

}  // namespace core
