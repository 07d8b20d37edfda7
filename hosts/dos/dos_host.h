// The host layer on DOS, over INT 21h. DOS keeps DOS names itself (drive letters, "..", case),
// so paths pass through as they are; DOS's own error codes are the error numbers. A device
// error that DOS reports through the critical-error hook (INT 24h) fails the call with 150 plus
// the device's error code, without asking the operator; Ctrl-Break (INT 23h) asks for the
// break stop. Both hooks are in place from the host's construction until Exit, which puts the
// earlier ones back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/host.h"
#include "core/names.h"
#include "hosts/dos/area_table.h"

namespace core {

// The words of the command tail in the program segment prefix, split at every run of
// characters with codes up to 20h; there is no quoting. On DOS main's arguments are empty.
std::vector<std::string> CommandArguments(int argc, char** argv);

// DOS names: the system resolves them, so a name is its own host path. Presence is find first
// over files of every attribute but directory and volume label, opening nothing; in the area
// being pruned it is answered from the area's table (DosDirTable), read once, wherever the
// table is sure to answer as find first would.
class DosNames : public Names {
 public:
  int ResolveExisting(std::string_view dos, std::string* host_path) override;
  int ResolveForCreate(std::string_view dos, std::string* host_path, bool* exists) override;
  int Present(std::string_view dos, bool* present) override;
  // Present(prefix + name), answered from the area's table without a path being built when
  // `prefix` is the area's and `name` a plain 8.3 name; every other name as Present answers it.
  int PresentIn(std::string_view prefix, std::string_view name, bool* present) override;
  void Area(std::string_view dos_prefix) override;
  // The output being written (its temporary file holds the data) counts as present under its
  // final name, as on the other hosts, where the pruned list is a file of the area while it is
  // written.
  void NoteFile(const std::string& host_path) override;
  void Forget() override {
    table_.Release();
    made_.clear();
    made_in_area_ = false;
  }

  DosDirTable& table() { return table_; }
  // The area's table, whose Columns answers kUnsure until the area has been read.
  AreaTable* area_table() override { return table_.area().empty() ? nullptr : &table_; }

 private:
  bool Made(std::string_view dos) const;
  void NoteMadeInArea();

  AreaTable table_;
  std::string made_;
  std::size_t made_start_ = 0;  // where its name starts
  // Whether it lies in the table's area (its directory the area's prefix but for case) under
  // a plain 8.3 name, and the form of that name (DosDirTable::PlainForm).
  bool made_in_area_ = false;
  char made_form_[DosDirTable::kFormBytes] = {};
};

class DosHost : public Host {
 public:
  // Gives the program its own disk transfer area (find first would otherwise write over the
  // command tail) and installs the Ctrl-Break and critical-error hooks.
  DosHost();

  int OpenRead(const std::string& path, Handle* handle) override;
  // The temporary file is an 8.3 name of its own in the target's directory, made with "create
  // new file", so that no existing file is ever opened or replaced.
  int CreateTemp(const std::string& target, Handle* handle, std::string* temp) override;
  // Commits the file's data (68h), closes it, removes the target (DOS's rename refuses an
  // existing one) and renames the temporary file onto it.
  int CommitTemp(Handle handle, const std::string& temp, const std::string& target) override;
  // Flushes DOS's buffers (0Dh), so that directory changes reach the disk too.
  int Settle() override;
  void DiscardTemp(const std::string& temp) override;
  int Remove(const std::string& path) override;
  int Read(Handle handle, char* buffer, std::size_t size, std::size_t* got) override;
  // What CreateTemp refuses, for a run that only says what it would do.
  int CheckReplace(const std::string& target) override;
  int Seek(Handle handle, std::uint64_t offset) override;
  int Write(Handle handle, const char* data, std::size_t size) override;
  int Close(Handle handle) override;
  bool IsCharDevice(Handle handle) override;
  // The list and the pruned list share the data segment with the constants, the data and the
  // stack: 4 KB each (with Corvane.Dat's 2 KB and standard output's 128 bytes, about 10 KB of
  // the heap, which leaves room for lines of 16 KB). DOSBox charges a read or a write about 1,800
  // cycles whatever its size from 1 KB up, and DOS a walk to the file's position, so fewer calls
  // are the gain.
  std::size_t BufferSize() override { return 4096; }
  Names& names() override { return names_; }

  // The kind of what the path names, from its attributes.
  int Stat(const std::string& path, Kind* kind) override;
  // DOS has no links: a path is its own canonical path.
  std::string CanonicalPath(const std::string& path) override { return path; }
  bool NativeDosPaths() override { return true; }

  // Removes the files beside `target` named as CreateTemp names them there (SFFILES.$3A, for
  // any two hexadecimal digits) that a run cut short left: only plain files, none this run
  // writes. `table`, when it is the area's, answers which of the names are there.
  int RemoveStaleTemps(const std::string& target, const AreaTable* table,
                       std::vector<std::string>* removed) override;

  bool BreakRequested() override;
  // Removes every pending temporary file (closing its handle first: DOS must not write the
  // directory entry of a file it has deleted), puts the earlier hooks back and ends (4Ch).
  [[noreturn]] void Exit(int status) override;

 private:
  DosNames names_;
  friend class DosReplaceHost;
};

// For the DOS tests: the critical error noted by the hook (150 plus the device error code, 0
// for none), interrupt vectors (segment << 16 | offset) as they were before the host was made,
// as they are, and the host's own hooks (0x23, 0x24), and the bytes of the heap still free.
namespace dos {
// File attributes, as find first gives them at 15h of the transfer area.
constexpr std::uint8_t kReadOnly = 0x01;
constexpr std::uint8_t kVolumeLabel = 0x08;
constexpr std::uint8_t kDirectoryBit = 0x10;
constexpr std::uint8_t kDevice = 0x40;  // what find first gives for a device name (CON, NUL)
// The presence test's find first: normal, read-only, hidden, system and archive files.
constexpr std::uint16_t kAnyFile = 0x27;
// Whether an error number is a device error that the critical-error hook noted.
inline bool IsCriticalError(int error) {
  return error >= kWriteProtected && error < kWriteProtected + 32;
}
// One INT 21h call with these registers (DS and ES the program's data segment): the error number,
// 150 plus the device error code when the critical-error hook met one, DOS's code when it sets
// the carry, else 0.
struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
};
int Call(Registers& r);
// The program segment prefix's segment, which is the code's; the data, the heap and the stack
// are a segment of their own (DS, ES and SS).
std::uint16_t PrefixSegment();
// The prefix's 128 bytes from 80h, the command tail (its length, then its characters), copied
// to `tail`.
void CommandTail(unsigned char* tail);
// The program's disk transfer area, where find first and find next put what they found.
std::uint8_t* TransferArea();
// Whether the Ctrl-Break hook has been called.
bool BreakNoted();
int NotedCriticalError();
std::uint32_t SavedVector(int number);
std::uint32_t Vector(int number);
void SetVector(int number, std::uint32_t vector);
std::uint32_t HookVector(int number);
std::size_t HeapFree();
}  // namespace dos

// The host of the program that replaces lists. A class of its own, so that only that program
// links the replacement: the others need its room for the lines of a list.
class DosReplaceHost final : public DosHost {
 public:
  // DOS's rename refuses an existing name, so the list goes aside first: the new file is
  // committed and closed, the list renamed to its backup (BackupName), the new file to the
  // list's name, and the backup removed, with DOS's buffers flushed (0Dh) before each step, so
  // that the disk shows the list under its own name or its backup's at every moment. A backup
  // there already is error 80 (a replacement cut off before: RecoverBackup first), a list made
  // read-only since its temporary file was made error 5. A backup that cannot be removed once
  // the new list has its name is left for RecoverBackup.
  int ReplaceTemp(Handle handle, const std::string& temp, const std::string& target,
                  const FileId& expected) override;
  int RecoverBackup(const std::string& target, Backup* found) override;
};

}  // namespace core
