// An in-memory host for unit tests: a small disk of files, directories and links, captured
// standard output and standard error, and faults on demand. Every call is counted by kind, and
// the Nth call of a kind can be made to fail with a given error number, so every failure path
// can be reached; the power can be cut after any change of the disk, so that what a kill or a
// power cut leaves can be looked at and recovered from.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hosts/listing/listing_host.h"
#include "hosts/listing/with_resolver.h"

namespace core {

// The disk and its calls; FakeHost pairs it with the resolver that asks it.
class FakeDisk : public ListingHost {
 public:
  enum class Call {
    kOpen,
    kCreate,
    kRead,
    kWrite,
    kClose,
    kRename,
    kList,
    kStat,
    kRemove,
    kFlush,    // an output's data to the disk, before its rename
    kSettle,   // everything on disk, at a normal end
    kReplace,  // a step of ReplaceTemp that changes a name (with a backup: each of the three)
    kRecover,  // RecoverBackup
  };
  static constexpr int kCallKinds = 13;

  // Thrown by Exit, so that a test can run a program to its stop and look at what it left.
  struct Exited {
    int status;
  };
  // Thrown when the power is cut (CutAfterChange): nothing after it reaches the disk.
  struct Cut {};

  struct Node {
    Kind kind = Kind::kFile;
    std::string data;
    bool read_only = false;   // a file or directory without write permission
    bool unreadable = false;  // a file that cannot be opened, a directory that cannot be listed
    std::string link;         // the target of a symbolic link, empty for anything else
    int owner = 0;            // the user it belongs to: 0 the one running the program
    unsigned mode = 0644;     // its permission bits (RestrictLike; read_only is separate)
    bool shared = false;      // a directory that others may change names in
    std::uint64_t id = 0;     // its identity (FileId's file), new for every file made
  };

  FakeDisk();

  // Building the disk. Parents are made as needed.
  void AddDirectory(const std::string& path, bool read_only = false);
  void AddFile(const std::string& path, const std::string& data, bool read_only = false);
  // Bytes added at the end of an existing file, which stays the same file (its identity).
  void AppendFile(const std::string& path, const std::string& data);
  void AddLink(const std::string& path, const std::string& target);
  void AddOther(const std::string& path);  // a named pipe or device
  void SetUnreadable(const std::string& path);
  // The node itself, to give it an owner, a mode, or make a directory shared.
  Node& NodeAt(const std::string& path) { return nodes_.at(path); }
  // Looking at it afterwards.
  std::optional<std::string> FileData(const std::string& path) const;
  std::vector<std::string> Paths() const;

  // Faults: the nth call (counted from 1) of that kind fails with `error`.
  void FailNth(Call call, int nth, int error);
  int Calls(Call call) const { return counts_[static_cast<int>(call)]; }
  int TotalCalls() const;
  std::size_t OpenHandles() const { return open_.size(); }
  // The operator presses Ctrl-C just before the nth call of any kind.
  void BreakAtCall(int nth) { break_at_ = nth; }
  // A file system whose listings say nothing of the kind of their entries.
  void ListWithoutKinds() { kinds_in_listing_ = false; }
  // The power goes just after the nth change of the disk (counted from 1, as `changes` lists
  // them): Cut is thrown, and every call after it fails with kDriveNotReady and changes
  // nothing (the program's clean-up on its way out included). 0: no cut.
  void CutAfterChange(int nth) { cut_after_ = nth; }
  bool IsCut() const { return cut_; }
  // A new process on the disk the cut left: no file is open, temporary files stay where they
  // are (none is removed at its end any more), calls are counted afresh, no fault or break is
  // planned and standard output is empty; `changes` goes on.
  void Restart();

  // Called at the start of every counted call, with its kind and number, so that a test can
  // change the disk at that moment (a file swapped under a name while a program runs).
  std::function<void(Call, int)> before_call;
  // The program runs as root: RestrictLike gives the owner too, and any owner can be given.
  bool root = false;
  // The directories EnterArea was given, in order (once while one stays entered).
  std::vector<std::string> entered;

  // How ReplaceTemp puts a list in place: by a rename over it (the POSIX and Windows hosts) or,
  // with `replace_by_backup`, as on DOS, whose rename cannot replace a file: the old file is
  // renamed to its backup (BackupName), the new one to its name, then the backup removed;
  // RecoverBackup then has backups to find.
  bool replace_by_backup = false;

  // Every change made to the disk, in order: "create <temp> <target>", "flush <temp>",
  // "rename <from> <to>", "discard <temp>", "remove <path>", and "settle" when all of it is
  // made durable; ReplaceTemp's "replace <temp> <file>" (the rename and the directory's flush,
  // one step), or with a backup its renames and removal as above.
  std::vector<std::string> changes;
  std::string output;        // what reached standard output
  std::string error_output;  // what reached standard error (never a counted call)
  std::string both_streams;  // both, in the order they were written, as `>log 2>&1` has them
  bool output_is_device = false;
  // The most bytes one read gives (0: as many as asked), as a pipe or a network file system
  // may give fewer; and the size of the line files' transfer buffers.
  std::size_t read_limit = 0;
  std::size_t buffer_size = 64 * 1024;
  std::string working = "/";
  std::map<std::string, std::string> environment;

  int OpenRead(const std::string& path, Handle* handle) override;
  int EnterArea(const std::string& host_dir) override;
  void LeaveArea() override { area_.clear(); }
  // The link rule of the POSIX host, with the nodes' owners: a link is followed only when it
  // is not a stranger's and leads in one step to a regular file (no link) of the running user,
  // in the link's own directory or one that is not shared. Only a regular file is opened
  // (kAccessDenied for a named pipe or device, said by RefusalReason). Counted as kOpen.
  int OpenAreaFile(const std::string& path, Handle* handle, FileId* id) override;
  int RestrictLike(Handle output, Handle source) override;
  int OwnedLike(Handle file, Handle like) override;
  std::string_view RefusalReason() override { return refusal_; }
  int CheckReplace(const std::string& target) override;
  int CreateTemp(const std::string& target, Handle* handle, std::string* temp) override;
  int CommitTemp(Handle handle, const std::string& temp, const std::string& target) override;
  // As a real host: the file a link leads to is replaced and the link stays, for a link the
  // rule of OpenAreaFile follows (otherwise kAccessDenied); a read-only or missing file, a
  // directory, or, unless root, another user's file is not replaced (kAccessDenied,
  // kFileNotFound), nor, with a backup, a file whose backup is there already (kFileExists), nor
  // one that is no longer `expected` (kFileChanged). On a failure the temporary
  // file is removed and the target is as it was; a failed removal of the backup leaves the
  // backup, and the new file in place.
  int ReplaceTemp(Handle handle, const std::string& temp, const std::string& target,
                  const FileId& expected) override;
  int RecoverBackup(const std::string& target, Backup* found) override;
  int Settle() override;
  void DiscardTemp(const std::string& temp) override;
  int Remove(const std::string& path) override;
  int Read(Handle handle, char* buffer, std::size_t size, std::size_t* got) override;
  // Counted as a read, which it is part of.
  int Seek(Handle handle, std::uint64_t offset) override;
  int Write(Handle handle, const char* data, std::size_t size) override;
  int Close(Handle handle) override;
  bool IsCharDevice(Handle handle) override;
  std::size_t BufferSize() override { return buffer_size; }
  int Stat(const std::string& path, Kind* kind) override;
  int ListDirectory(const std::string& dir, DirListing* listing) override;
  std::string WorkingDirectory() override { return working; }
  std::string CanonicalPath(const std::string& path) override;
  std::optional<std::string> Environment(const std::string& name) override;
  bool BreakRequested() override { return break_requested_; }
  [[noreturn]] void Exit(int status) override;

  // The fake's own temporary names ("<target>.<number>.tmp", the target's name in any case)
  // beside the target that this process is not writing, when they are files that may be
  // written (not a directory, a link or anything else): each removal a counted kRemove,
  // noted as "remove <path>".
  int RemoveStaleTemps(const std::string& target, const AreaTable* table,
                       std::vector<std::string>* removed) override;

 private:
  struct OpenFile {
    std::string path;
    std::size_t position = 0;
    bool writing = false;
  };

  // Counts the call and answers the fault planned for it, 0 for none.
  int Count(Call call);
  // Notes a change of the disk, made just now; the power cut after it, when it is the planned one.
  void Changed(const std::string& change);
  // Renames a node, replacing what is under the new name.
  void Move(const std::string& from, const std::string& to);
  // The node a path names after following links, or nullptr.
  const Node* Follow(const std::string& path, std::string* final_path = nullptr) const;
  bool ParentIsDirectory(const std::string& path) const;
  // The file a list's name leads to by the link rule (itself when it is no link), 0; or the
  // refusal, with its words in refusal_.
  int FollowAreaLink(const std::string& path, std::string* file);
  const OpenFile* OpenAt(Handle handle) const;

  std::map<std::string, Node> nodes_;
  std::map<Handle, OpenFile> open_;
  std::set<std::string> temps_;
  std::map<std::pair<int, int>, int> faults_;  // (kind, nth) -> error
  int counts_[kCallKinds] = {};
  int break_at_ = 0;
  bool break_requested_ = false;
  bool kinds_in_listing_ = true;
  int cut_after_ = 0;
  bool cut_ = false;
  Handle next_handle_ = 5;
  std::uint64_t next_id_ = 1;
  std::string area_;
  const char* refusal_ = "";
  int next_temp_ = 1;
};

using FakeHost = WithResolver<FakeDisk>;

}  // namespace core
