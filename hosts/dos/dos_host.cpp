#include "hosts/dos/dos_host.h"

#include <cstdint>

#include "core/dos_names.h"
#include "hosts/dos/dos_calls.h"

// What the hooks share with the program. The hooks run in the middle of a DOS call, with DS
// anything; they reach these through the program's data segment, which the start-up keeps in
// the code segment (dos_data_segment).
extern "C" {
volatile std::uint8_t dos_break_flag = 0;
// 150 plus the device error code of the last critical error, 0 for none.
volatile std::uint16_t dos_critical_error = 0;
extern std::uint16_t dos_prefix_segment;
void dos_break_hook();
void dos_critical_hook();
}

// INT 23h, Ctrl-Break: notes the request and returns with IRET, so DOS goes on with the call it
// was in; the program makes the break stop at its next check.
// INT 24h, critical error: notes 150 plus the device error code (the low five bits of DI) and
// answers "fail" (AL = 3), never asking the operator. Where DOS does not allow failing, it is
// "ignore": the call then seems to succeed to DOS, but the host fails it all the same from the
// noted code. Every other register is kept.
asm(R"(
        .section .text.dos_hooks, "ax", @progbits
        .code16
        .globl dos_break_hook
dos_break_hook:
        pushw %ds
        movw %cs:dos_data_segment, %ds
        movb $1, dos_break_flag
        popw %ds
        iretw

        .globl dos_critical_hook
dos_critical_hook:
        pushw %ds
        movw %cs:dos_data_segment, %ds
        movw %di, dos_critical_error
        andw $0x1f, dos_critical_error
        addw $150, dos_critical_error
        popw %ds
        movb $3, %al
        testb $0x08, %ah
        jnz 1f
        movb $0, %al
1:      iretw
        .code16gcc
)");

namespace core {
namespace {

constexpr int kBreakVector = 0x23;
constexpr int kCriticalVector = 0x24;

constexpr int kNoMoreFiles = 18;

// The disk transfer area of find first: the found entry's attribute is at 15h.
std::uint8_t g_dta[64];
std::uint32_t g_saved_vectors[2];  // INT 23h and 24h as they were before the host

// An output's temporary file until it is renamed or discarded, and its handle while open.
struct PendingTemp {
  std::string name;
  Handle handle = -1;
};
PendingTemp g_temps[4];
unsigned g_temp_seed = 0;

using dos::GetAttributes;
using dos::IsCriticalError;
using dos::kAnyFile;
using dos::kDevice;
using dos::kDirectoryBit;
using dos::kReadOnly;
using dos::kVolumeLabel;
using dos::Nameable;
using dos::Offset;
using dos::Registers;
using dos::SameText;
using dos::Upper;

// One INT 21h call; the error number: 150 plus the device error code when the critical-error
// hook met one (whatever DOS answered then), DOS's own code when it sets the carry, else 0.
int Dos(Registers& r) {
  dos_critical_error = 0;
  bool carry;
  asm volatile("int $0x21"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di),
                 "=@ccc"(carry)
               :
               : "memory");
  if (dos_critical_error) return dos_critical_error;
  return carry ? r.ax : 0;
}

std::uint16_t CodeSegment() {
  std::uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

std::uint32_t GetVector(int number) {
  std::uint16_t segment, offset;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %%dx\n\tpopw %%es"
               : "=d"(segment), "=b"(offset)
               : "a"(static_cast<std::uint16_t>(0x3500 | number))
               : "memory");
  return std::uint32_t{segment} << 16 | offset;
}

void PutVector(int number, std::uint32_t vector) {
  // DS:DX is the new vector; nothing is addressed while DS is another segment.
  asm volatile("pushw %%ds\n\tmovw %%cx, %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"(static_cast<std::uint16_t>(0x2500 | number)),
                 "c"(static_cast<std::uint16_t>(vector >> 16)),
                 "d"(static_cast<std::uint16_t>(vector))
               : "memory");
}

std::uint32_t HookAddress(void (*hook)()) {
  return std::uint32_t{CodeSegment()} << 16 | Offset(reinterpret_cast<const void*>(hook));
}

int DeleteFile(const std::string& path) {
  Registers r;
  r.ax = 0x4100;
  r.dx = Offset(path.c_str());
  return Dos(r);
}

int Rename(const std::string& from, const std::string& to) {
  Registers r;
  r.ax = 0x5600;
  r.dx = Offset(from.c_str());
  r.di = Offset(to.c_str());  // ES is DS
  return Dos(r);
}

int CloseHandle(Handle handle) {
  Registers r;
  r.ax = 0x3E00;
  r.bx = static_cast<std::uint16_t>(handle);
  int error = Dos(r);
  for (PendingTemp& temp : g_temps) {
    if (temp.handle == handle) temp.handle = -1;
  }
  return error;
}

void Withdraw(const std::string& name) {
  for (PendingTemp& temp : g_temps) {
    if (!temp.name.empty() && temp.name == name) {
      temp.name.clear();
      temp.handle = -1;
      return;
    }
  }
}

// The temporary name beside a target for one seed: the target's name, at most eight
// characters, with the extension "$" and two hexadecimal digits (SFFILES.BB2 is written as
// SFFILES.$3A), which no program of the clean-up reads.
std::string DosTempName(const std::string& target, unsigned seed) {
  std::size_t start = NameStart(target);
  std::size_t stem = 0;
  while (start + stem < target.size() && stem < 8 && target[start + stem] != '.') ++stem;
  std::string name = target.substr(0, start + stem);
  if (stem == 0) name += "SFFILES";
  name += ".$";
  name += "0123456789ABCDEF"[(seed >> 4) & 15];
  name += "0123456789ABCDEF"[seed & 15];
  return name;
}

// The seed whose DosTempName beside a target is `name` (no directory), -1 for none: `zero`, the
// name for seed 0, but for its last two characters, which are hexadecimal digits.
int TempSeed(std::string_view name, std::string_view zero) {
  const std::size_t stem = zero.size() - 2;
  if (name.size() != zero.size() || !SameText(name.substr(0, stem), zero.substr(0, stem))) {
    return -1;
  }
  int seed = 0;
  for (char c : name.substr(stem)) {
    c = Upper(c);
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return -1;
    seed = seed * 16 + digit;
  }
  return seed;
}

// Whether a temporary name beside a target is the target's own as DOS reads both: the
// temporary's stem is the target's, cut to eight as DOS cuts it, so it is whether the target's
// extension, cut to three, is the temporary's. The commit would remove the one for the other.
bool IsTargetsName(const std::string& temp, const std::string& target) {
  const std::string_view name = std::string_view(target).substr(NameStart(target));
  const std::size_t dot = name.find('.');
  return dot != 0 && dot != name.npos &&
         SameText(name.substr(dot + 1, 3), std::string_view(temp).substr(temp.size() - 3));
}

// Whether anything holds a name: a file of any attribute or a directory. A device error is the
// error number.
int Taken(const std::string& path, bool* taken) {
  Registers r;
  r.ax = 0x4E00;
  r.cx = 0x37;
  r.dx = Offset(path.c_str());
  int error = Dos(r);
  *taken = error == 0;
  return IsCriticalError(error) ? error : 0;
}

}  // namespace

namespace dos {

[[gnu::noinline]] bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

bool Nameable(std::string_view path) {
  return path.find('\0') == std::string_view::npos;
}

// For a plain 8.3 name, find first over every attribute but the volume label answers as 43h
// does: DOSBox's FAT code answers 43h for a name missing from a directory of thousands by
// reading the directory again for every entry in it (seconds), find first by reading it once.
int GetAttributes(const DosDirTable& table, const std::string& path, std::uint16_t* attributes) {
  if (table.PlainName(std::string_view(path).substr(NameStart(path)))) {
    Registers r;
    r.ax = 0x4E00;
    r.cx = 0x37;
    r.dx = Offset(path.c_str());
    int error = Dos(r);
    if (error == kNoMoreFiles) error = kFileNotFound;
    *attributes = error ? 0 : g_dta[0x15];
    return error;
  }
  Registers r;
  r.ax = 0x4300;
  r.dx = Offset(path.c_str());
  int error = Dos(r);
  *attributes = r.cx;
  return error;
}

}  // namespace dos

std::vector<std::string> CommandArguments(int, char**) {
  // The command tail: its length at 80h in the program segment prefix, its characters from
  // 81h. The prefix is at the start of the code's segment, not the data's.
  unsigned char tail[128];
  dos::CommandTail(tail);
  std::size_t end = 1 + (tail[0] < 127 ? tail[0] : 127);
  std::vector<std::string> words;
  std::size_t i = 1;
  while (i < end) {
    while (i < end && tail[i] <= 0x20) ++i;
    std::size_t start = i;
    while (i < end && tail[i] > 0x20) ++i;
    if (i > start) words.emplace_back(reinterpret_cast<const char*>(tail + start), i - start);
  }
  return words;
}

DosHost::DosHost() {
  Registers r;
  r.ax = 0x1A00;
  r.dx = Offset(g_dta);
  Dos(r);
  r = Registers{};
  r.ax = 0x2C00;  // the time: the first temporary name tried differs from run to run
  Dos(r);
  g_temp_seed = r.dx ^ r.cx;
  g_saved_vectors[0] = GetVector(kBreakVector);
  g_saved_vectors[1] = GetVector(kCriticalVector);
  PutVector(kBreakVector, HookAddress(dos_break_hook));
  PutVector(kCriticalVector, HookAddress(dos_critical_hook));
  names_.table().Start();
}

int DosHost::OpenRead(const std::string& path, Handle* handle) {
  if (!Nameable(path)) return kPathNotFound;
  Registers r;
  r.ax = 0x3D20;  // read only, denying others the writing: never a list half-written
  r.dx = Offset(path.c_str());
  if (int error = Dos(r)) return error;
  *handle = r.ax;
  return 0;
}

int DosHost::CheckReplace(const std::string& target) {
  // What refuses an output under that name, creating nothing: a read-only file, a directory,
  // a volume label, a path not there.
  if (!Nameable(target)) return kPathNotFound;
  std::uint16_t attributes;
  int error = GetAttributes(names_.table(), target, &attributes);
  if (!error && (attributes & (kReadOnly | kDirectoryBit | kVolumeLabel))) return kAccessDenied;
  return error == kFileNotFound ? 0 : error;
}

int DosHost::CreateTemp(const std::string& target, Handle* handle, std::string* temp) {
  int error = CheckReplace(target);
  if (error) return error;
  PendingTemp* slot = nullptr;
  for (PendingTemp& pending : g_temps) {
    if (pending.name.empty()) slot = &pending;
  }
  if (!slot) return kTooManyOpenFiles;
  for (int attempt = 0; attempt < 256; ++attempt) {
    std::string name = DosTempName(target, g_temp_seed++);
    if (IsTargetsName(name, target)) continue;
    Registers r;
    r.ax = 0x5B00;  // create new: fails on any existing name
    r.dx = Offset(name.c_str());
    error = Dos(r);
    if (!error) {
      slot->name = name;
      slot->handle = r.ax;
      *handle = r.ax;
      *temp = name;
      return 0;
    }
    if (error == kFileExists) continue;
    if (IsCriticalError(error)) return error;
    // A name a directory holds is refused otherwise (DOSBox answers 2): it is taken all the same.
    bool taken = false;
    if (int found = Taken(name, &taken)) return found;
    if (!taken) return error;
  }
  return kFileExists;
}

namespace {

// Commits an output's data to the disk (68h) and closes it.
int CommitAndClose(Handle handle) {
  Registers r;
  r.ax = 0x6800;
  r.bx = static_cast<std::uint16_t>(handle);
  int error = Dos(r);
  // DOS before 3.3 has no commit and answers "invalid function" (1): there the close that
  // follows writes the file's buffers and its directory entry to the disk.
  if (error == kInvalidFunction) error = 0;
  int close_error = CloseHandle(handle);
  return error ? error : close_error;
}

// DOS's buffers to the disk (0Dh).
void DiskReset() {
  Registers r;
  r.ax = 0x0D00;
  Dos(r);
}

}  // namespace

int DosHost::CommitTemp(Handle handle, const std::string& temp, const std::string& target) {
  int error = CommitAndClose(handle);
  if (!error) {
    error = DeleteFile(target);
    if (error == kFileNotFound) error = 0;
  }
  if (!error) error = Rename(temp, target);
  if (error) {
    DeleteFile(temp);
  }
  Withdraw(temp);
  return error;
}

int DosReplaceHost::ReplaceTemp(Handle handle, const std::string& temp, const std::string& target,
                                const FileId& /*expected*/) {
  const std::string backup = BackupName(target);
  int error = CommitAndClose(handle);
  // Each step on the disk before the next: a power cut never shows a later rename without the
  // earlier one.
  DiskReset();
  std::uint16_t attributes;
  // DOS renames a read-only file or a directory all the same: a list made read-only since
  // stays as it is.
  if (!error) error = GetAttributes(names_.table(), target, &attributes);
  if (!error && (attributes & (kReadOnly | kDirectoryBit))) error = kAccessDenied;
  if (!error) {
    int found = GetAttributes(names_.table(), backup, &attributes);
    if (found != kFileNotFound) error = found ? found : kFileExists;
  }
  if (!error) error = Rename(target, backup);
  if (!error) {
    DiskReset();
    error = Rename(temp, target);
    if (error) {
      Rename(backup, target);  // the old list back under its name
    } else {
      DiskReset();
      DeleteFile(backup);
    }
  }
  if (error) DeleteFile(temp);
  Withdraw(temp);
  DiskReset();
  return error;
}

int DosReplaceHost::RecoverBackup(const std::string& target, Backup* found) {
  *found = Backup::kNone;
  const std::string backup = BackupName(target);
  std::uint16_t attributes;
  int error = GetAttributes(names_.table(), backup, &attributes);
  // A target named like a backup would be its own.
  if (error == kFileNotFound || error == kPathNotFound || target.back() == '~') return 0;
  if (error) return error;
  // The list there: the replacement had finished, the backup is the old list. No list: the
  // backup is it.
  Backup kind = Backup::kRemoved;
  error = GetAttributes(names_.table(), target, &attributes);
  if (error == kFileNotFound) {
    kind = Backup::kRestored;
    error = Rename(backup, target);
  } else if (!error) {
    error = DeleteFile(backup);
  }
  DiskReset();
  if (!error) *found = kind;
  return error;
}

int DosHost::RemoveStaleTemps(const std::string& target, const AreaTable* table,
                              std::vector<std::string>* removed) {
  if (!Nameable(target)) return 0;
  std::string path = DosTempName(target, 0);
  const std::size_t start = NameStart(path), digits = path.size() - 2;
  const std::string zero = path.substr(start);
  const std::string_view prefix = std::string_view(path).substr(0, start);
  std::uint8_t found[32] = {};  // a bit for each seed whose name is there
  DosDirTable& area = names_.table();
  // In the area's table, which the area reads once anyway: no directory is read for it.
  bool listed = table == &area;
  for (unsigned seed = 0; listed && seed < 256; ++seed) {
    path[digits] = "0123456789ABCDEF"[seed >> 4];
    path[digits + 1] = "0123456789ABCDEF"[seed & 15];
    DosDirTable::Answer answer;
    if (int error = area.LookupIn(prefix, std::string_view(path).substr(start), nullptr, &answer)) {
      return error;
    }
    listed = answer != DosDirTable::Answer::kUnsure;
    if (answer == DosDirTable::Answer::kPresent) found[seed >> 3] |= 1 << (seed & 7);
  }
  if (!listed) {
    // Find first over the names of the form: "??" matches fewer characters too.
    for (std::uint8_t& bits : found) bits = 0;
    path[digits] = path[digits + 1] = '?';
    Registers r;
    r.ax = 0x4E00;
    r.cx = kAnyFile;
    r.dx = Offset(path.c_str());
    int error = Dos(r);
    for (; !error; error = Dos(r)) {
      int seed = TempSeed(reinterpret_cast<const char*>(g_dta + 0x1E), zero);
      if (seed >= 0) found[seed >> 3] |= 1 << (seed & 7);
      r = Registers{};
      r.ax = 0x4F00;
    }
    if (IsCriticalError(error)) return error;
  }
  int result = 0;
  bool any = false;
  for (unsigned seed = 0; seed < 256 && !dos_break_flag; ++seed) {
    if (!(found[seed >> 3] & (1 << (seed & 7)))) continue;
    any = true;
    path[digits] = "0123456789ABCDEF"[seed >> 4];
    path[digits + 1] = "0123456789ABCDEF"[seed & 15];
    // This run's own, or the target itself when its name is of the form.
    bool ours = IsTargetsName(path, target);
    for (const PendingTemp& temp : g_temps) ours = ours || SameText(temp.name, path);
    if (ours) continue;
    // Only a plain file as this run makes one: no directory, device or read-only, hidden or
    // system file. It is removed under its name as the directory holds it.
    Registers r;
    r.ax = 0x4E00;
    r.cx = 0x37;
    r.dx = Offset(path.c_str());
    int error = Dos(r);
    constexpr std::uint8_t kHidden = 0x02, kSystem = 0x04;
    constexpr std::uint8_t kRefused =
        kReadOnly | kHidden | kSystem | kVolumeLabel | kDirectoryBit | kDevice;
    if (!error && (g_dta[0x15] & kRefused) == 0) {
      path.replace(start, path.npos, reinterpret_cast<const char*>(g_dta + 0x1E));
      error = DeleteFile(path);
      if (!error) removed->push_back(path.substr(start));
    } else if (error == kNoMoreFiles || error == kFileNotFound) {
      error = 0;
    }
    if (error && !result) result = error;
  }
  // The area's table holds what was removed: it is read again when next asked.
  if (any && !area.area().empty()) area.SetArea(std::string(area.area()));
  return result;
}

int DosHost::Settle() {
  DiskReset();
  return 0;
}

void DosHost::DiscardTemp(const std::string& temp) {
  DeleteFile(temp);
  Withdraw(temp);
}

int DosHost::Remove(const std::string& path) {
  if (!Nameable(path)) return kPathNotFound;
  int error = DeleteFile(path);
  return error == kFileNotFound ? 0 : error;
}

int DosHost::Read(Handle handle, char* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  Registers r;
  r.ax = 0x3F00;
  r.bx = static_cast<std::uint16_t>(handle);
  r.cx = static_cast<std::uint16_t>(size < 0xFFFF ? size : 0xFFFF);
  r.dx = Offset(buffer);
  if (int error = Dos(r)) return error;
  *got = r.ax;
  return 0;
}

int DosHost::Seek(Handle handle, std::uint64_t offset) {
  // Move the file pointer (42h) from the file's start: CX:DX the offset.
  Registers r;
  r.ax = 0x4200;
  r.bx = static_cast<std::uint16_t>(handle);
  r.cx = static_cast<std::uint16_t>(offset >> 16);
  r.dx = static_cast<std::uint16_t>(offset);
  return Dos(r);
}

int DosHost::Write(Handle handle, const char* data, std::size_t size) {
  // A write of no bytes would truncate the file there: there is nothing to write anyway.
  while (size > 0) {
    Registers r;
    r.ax = 0x4000;
    r.bx = static_cast<std::uint16_t>(handle);
    r.cx = static_cast<std::uint16_t>(size < 0x8000 ? size : 0x8000);
    r.dx = Offset(data);
    if (int error = Dos(r)) return error;
    if (r.ax < r.cx) return kDiskFull;
    data += r.ax;
    size -= r.ax;
  }
  return 0;
}

int DosHost::Close(Handle handle) {
  return CloseHandle(handle);
}

bool DosHost::IsCharDevice(Handle handle) {
  Registers r;
  r.ax = 0x4400;
  r.bx = static_cast<std::uint16_t>(handle);
  return Dos(r) == 0 && (r.dx & 0x80) != 0;
}

int DosHost::Stat(const std::string& path, Kind* kind) {
  *kind = Kind::kNone;
  if (!Nameable(path)) return 0;
  std::uint16_t attributes;
  int error = GetAttributes(names_.table(), path, &attributes);
  if (error == kFileNotFound || error == kPathNotFound) return 0;
  if (error) return error;
  *kind = (attributes & kDirectoryBit) ? Kind::kDirectory : Kind::kFile;
  return 0;
}

bool DosHost::BreakRequested() {
  return dos_break_flag != 0;
}

void DosHost::Exit(int status) {
  names_.table().Release();  // the memory block goes back to DOS
  for (PendingTemp& temp : g_temps) {
    if (temp.name.empty()) continue;
    if (temp.handle >= 0) CloseHandle(temp.handle);
    DeleteFile(temp.name);
    temp.name.clear();
  }
  // The break hook goes last: DOS looks for Ctrl-Break when a call starts, so up to the end
  // a break reaches the program's hook and never DOS's, which would end the program itself.
  PutVector(kCriticalVector, g_saved_vectors[1]);
  PutVector(kBreakVector, g_saved_vectors[0]);
  Registers r;
  r.ax = static_cast<std::uint16_t>(0x4C00 | (status & 0xFF));
  Dos(r);
  __builtin_unreachable();
}

namespace dos {

std::uint16_t PrefixSegment() {
  return dos_prefix_segment;
}

void CommandTail(unsigned char* tail) {
  void* to = tail;
  std::uint16_t from = 0x80, n = 128;
  asm volatile("pushw %%ds\n\tmovw %w3, %%ds\n\trep movsb\n\tpopw %%ds"
               : "+D"(to), "+S"(from), "+c"(n)
               : "r"(dos_prefix_segment)
               : "memory");
}

int Call(Registers& r) {
  return Dos(r);
}
std::uint8_t* TransferArea() {
  return g_dta;
}
bool BreakNoted() {
  return dos_break_flag != 0;
}
int NotedCriticalError() {
  return dos_critical_error;
}
std::uint32_t SavedVector(int number) {
  return g_saved_vectors[number == kBreakVector ? 0 : 1];
}
std::uint32_t Vector(int number) {
  return GetVector(number);
}
void SetVector(int number, std::uint32_t vector) {
  PutVector(number, vector);
}
std::uint32_t HookVector(int number) {
  return HookAddress(number == kBreakVector ? dos_break_hook : dos_critical_hook);
}

}  // namespace dos

}  // namespace core
