// The host layer: the few system services the programs need, behind one narrow interface.
// There is one real implementation per host, each in a folder of its own (hosts/posix PosixHost,
// hosts/windows WinHost, hosts/dos DosHost), and an in-memory FakeHost for tests (testing/).
// Every call answers with an error number in the programs' own numbering (0 for success), so
// nothing above this layer sees errno or any other host code. Paths here are host paths; DOS
// paths are turned into host paths by the host's name layer (names()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_family.h"
#include "core/names.h"

namespace core {

// The error numbers that have a meaning of their own in the programs.
enum ErrorNumber : int {
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kNotEnoughMemory = 8,
  kInvalidData = 13,
  kUnknownDrive = 15,
  kNotSameDevice = 17,
  kGeneralFailure = 31,
  kSharingViolation = 32,
  kFileExists = 80,
  kInvalidParameter = 87,
  // The file under a list's name is no longer the one that was read (device and inode, file
  // ID): the list is not replaced.
  kFileChanged = 100,
  kDiskFull = 101,
  kNotNamed = 102,
  kNotOpen = 103,
  kNotOpenForReading = 104,
  kNotOpenForWriting = 105,
  kBrokenPipe = 109,
  kWriteProtected = 150,
  kDriveNotReady = 152,
  kDeviceFault = 162,
};

// Whether the host has what the guard of an area is about (symbolic links, owners, other users
// writing to the areas, lines longer than its memory): every host but DOS. Where it has not,
// the programs leave that code out.
inline constexpr bool kGuardsAreas = kHostFamily != HostFamily::kDos;

// What a name in a directory is. kUnknown: the listing did not say; ask Stat.
enum class Kind : unsigned char { kNone, kFile, kDirectory, kOther, kUnknown };

using Handle = int;
inline constexpr Handle kStandardInput = 0;
inline constexpr Handle kStandardOutput = 1;
inline constexpr Handle kStandardError = 2;

// The identity of an opened file: device and inode (POSIX), volume serial number and file ID
// (Windows); all zero where the host has none (DOS), which matches anything.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

class Host {
 public:
  virtual ~Host() = default;

  // Opens an existing file for reading only.
  virtual int OpenRead(const std::string& path, Handle* handle) = 0;

  // Tells the host that the calls that follow are about one area: its directory (a host path,
  // following a link to the directory itself is fine) is opened once, and every later call on a
  // path directly in it is done relative to that handle, until LeaveArea or the next EnterArea.
  virtual int EnterArea(const std::string& /*host_dir*/) { return 0; }
  virtual void LeaveArea() {}
  // Opens a file of an area (a list, a pruned list) for reading as a stranger's file: never
  // through a symbolic link (or reparse point) other than one the host's link rule trusts,
  // never blocking (a FIFO or device never hangs the program), and only a regular file
  // (kAccessDenied otherwise). *id is what was opened. Default: OpenRead, id zero.
  virtual int OpenAreaFile(const std::string& path, Handle* handle, FileId* id) {
    *id = FileId{};
    return OpenRead(path, handle);
  }
  // Gives an output being written (CreateTemp's handle) no permission bit that the file open
  // on `source` lacks, and where the host can (run as root) that file's owner and group, so a
  // pruned list is never more readable than its list. Default: 0, nothing done.
  virtual int RestrictLike(Handle /*output*/, Handle /*source*/) { return 0; }
  // Whether the file open on `file` belongs to the user running the program or to the owner of
  // the file open on `like` (a pruned list and its list): 0, or kAccessDenied. Default: 0.
  virtual int OwnedLike(Handle /*file*/, Handle /*like*/) { return 0; }
  // Words for why the last OpenAreaFile or ReplaceTemp refused its file (kAccessDenied for a
  // link the rule does not follow or a file that is not a regular one, kFileChanged), a
  // constant text; empty when the error number's own words say it.
  virtual std::string_view RefusalReason() { return {}; }
  // Whether ReplaceTemp could replace `target` now, creating nothing (for a run that only says
  // what it would do): what CreateTemp and ReplaceTemp would refuse (a read-only file or
  // directory, a link the rule does not follow, a file that is not a regular one, an owner the
  // new file could not be given) is refused alike. Default: 0.
  virtual int CheckReplace(const std::string& /*target*/) { return 0; }
  // Creates a new, empty temporary file beside `target` for writing, never following or
  // overwriting an existing name. The temporary file is removed when the process ends in any
  // way other than through CommitTemp, so an unfinished output is never left under a name the
  // programs read. Fails with kAccessDenied when `target` exists and cannot be replaced (a
  // directory, or a file without write permission) or the directory is read-only.
  virtual int CreateTemp(const std::string& target, Handle* handle, std::string* temp) = 0;
  // Finishes an output whose last byte is written: its data reaches the disk, its handle is
  // closed, and the temporary file is renamed onto its target, replacing what was there. The
  // data is on disk before the file takes its final name, so a power cut never leaves less than
  // the whole output under that name. A host may finish the flush and the rename after this
  // returns, in the order of the calls, while the program goes on; a failure then shows at the
  // next CommitError or Settle. On a failure the temporary file is removed.
  virtual int CommitTemp(Handle handle, const std::string& temp, const std::string& target) = 0;
  // Finishes the replacement of an existing file, for the copy of a pruned list over its list:
  // as CommitTemp, but everything is on disk before this returns (the data before the rename,
  // the directory after it), and the target keeps what the host keeps of a file besides its
  // bytes: its permission bits, owner and group (POSIX), its attributes (Windows). When the
  // target is a symbolic link, the file it leads to is replaced and the link stays: the caller
  // hands over the list resolved by CanonicalPath and made its temporary file beside that with
  // CreateTemp; a host handed the link itself replaces the file it leads to all the same, which
  // must then lie on the temporary file's file system. Where a rename cannot replace a file
  // (DOS), the old file is first renamed to its backup (BackupName) and the backup removed once
  // the new file has the name, so that the target is under its own name or its backup's at
  // every moment; a backup found there first is kFileExists (RecoverBackup puts it right). On a
  // failure the temporary file is removed and the target is as it was: kFileNotFound for a
  // target gone, kAccessDenied for one made read-only or a directory since CreateTemp, or whose
  // owner or group the host cannot give the new file.
  //
  // Just before its rename, the file under `target`'s name must still be `expected` (when that
  // is not all zero); otherwise the temporary file is removed and the answer is kFileChanged,
  // the list left as it is. The rename is over the name, relative to the area's directory
  // handle, never through a link (a link the rule trusts is replaced at its target, which the
  // rule keeps in the area's directory, so the link stays a link).
  virtual int ReplaceTemp(Handle handle, const std::string& temp, const std::string& target,
                          const FileId& /*expected*/) {
    if (int error = CommitTemp(handle, temp, target)) return error;
    return Settle();
  }
  // Puts the bytes written so far to an output that ReplaceTemp will finish on the disk, so that
  // the flush there has little left to do: the program's last look at what the output replaces
  // comes after the slow part. Default: 0, nothing done (ReplaceTemp flushes it all).
  virtual int FlushOutput(Handle /*handle*/) { return 0; }
  // What RecoverBackup found beside a target.
  enum class Backup { kNone, kRestored, kRemoved };
  // A backup that a replacement cut short (a kill, a power cut) left beside `target` (the path
  // ReplaceTemp was given): put back under the target's name when the target is missing
  // (kRestored: the old bytes), removed when the target is there (kRemoved: the replacement
  // had finished). kNone where the host needs no backup or none is there.
  virtual int RecoverBackup(const std::string& /*target*/, Backup* found) {
    *found = Backup::kNone;
    return 0;
  }

  // The failure of a commit that was finished after CommitTemp returned, 0 when there is none.
  virtual int CommitError() { return 0; }
  // Waits for every commit, then makes sure that all of them are on disk, renames included.
  virtual int Settle() = 0;
  // Removes an unfinished temporary file (its handle must be closed).
  virtual void DiscardTemp(const std::string& temp) = 0;
  // Removes a file; a missing file is no error.
  virtual int Remove(const std::string& path) = 0;

  // Reads up to `size` bytes; *got == 0 at the end of the file.
  virtual int Read(Handle handle, char* buffer, std::size_t size, std::size_t* got) = 0;
  // Moves a file open for reading to `offset` bytes from its start.
  virtual int Seek(Handle handle, std::uint64_t offset) = 0;
  // Writes all `size` bytes or fails (kDiskFull when the system takes fewer).
  virtual int Write(Handle handle, const char* data, std::size_t size) = 0;
  virtual int Close(Handle handle) = 0;
  // True when output on the handle should be passed on at every line end: a terminal, a
  // character device or a pipe, not a disk file.
  virtual bool IsCharDevice(Handle handle) = 0;
  // The bytes of a line file's transfer buffer: large where memory is plenty, so that a list is
  // read in few calls; small where three files must share one small segment.
  virtual std::size_t BufferSize() { return 64 * 1024; }

  // The name layer that turns DOS paths into host paths and tests presence.
  virtual Names& names() = 0;

  // The kind of what the path names, following symbolic links (kNone when nothing is there).
  virtual int Stat(const std::string& path, Kind* kind) = 0;
  // A path with every symbolic link resolved.
  virtual std::string CanonicalPath(const std::string& path) = 0;
  // Whether the host has DOS paths of its own: drive letters, "\" and names that match without
  // regard to case (a missing drive is then not there rather than unmapped, and lines end in
  // CR LF).
  virtual bool NativeDosPaths() { return false; }

  // True once the operator has asked the program to stop (Ctrl-C, Ctrl-Break, a termination
  // signal); the programs look at it after every file operation.
  virtual bool BreakRequested() = 0;
  // Ends the process with the status: commits still in progress are finished (an area pruned
  // before a stop keeps its pruned list), then every temporary file still pending is removed.
  [[noreturn]] virtual void Exit(int status) = 0;

  // Removes the temporary files that a run cut short (a kill, a power cut) left beside
  // `target`: only regular files named exactly as CreateTemp names them beside a file of the
  // target's name (in any case), that no process holds open and that this one is not writing;
  // never through a link, never anything else. `table`, when given, is the listing of the
  // target's directory (Names::area_table), so that the host need not read it again. The
  // names removed are added to `removed`. Best effort: 0, or the first failure, with all that
  // could be removed removed. Where the host leaves nothing behind, nothing is done.
  virtual int RemoveStaleTemps(const std::string& /*target*/, const AreaTable* /*table*/,
                               std::vector<std::string>* /*removed*/) {
    return 0;
  }
};

// Whether the programs look for temporary files that a run cut short left (Host::
// RemoveStaleTemps): on every host, DOS included (a power cut or a reset leaves them there).
inline constexpr bool kRemovesStaleTemps = true;

}  // namespace core
