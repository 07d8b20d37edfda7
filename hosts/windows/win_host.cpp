#include "hosts/windows/win_host.h"

#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/dos_names.h"
#include "hosts/listing/area_table.h"
#include "hosts/listing/cp437.h"
#include "hosts/listing/host_paths.h"
#include "hosts/listing/pending_files.h"
#include "hosts/windows/win_paths.h"

namespace core {
namespace {

// Temporary files still pending, for the exit path and the console handler.
PendingFiles<wchar_t> g_temps;
volatile LONG g_break = 0;
volatile LONG g_breaks = 0;  // Ctrl-C and Ctrl-Break events seen
// The thread that delivered the first break, waited for at the exit: under wine a process that
// ends while that thread still runs is killed (a POSIX status of 137) rather than given its own.
HANDLE volatile g_break_thread = nullptr;
volatile DWORD g_break_thread_id = 0;
HANDLE g_main_thread = nullptr;  // whose blocking read or write a break cancels

void RemovePendingTemps();

// Opens a name as CreateFileW does (the same access, sharing, disposition and flags), relative
// to the directory `root` when that is given (`name` is then a name in it), otherwise by its
// full path. Answers null with the system's error code in *code.
HANDLE OpenName(HANDLE root, const std::wstring& name, DWORD access, DWORD share, DWORD disposition,
                DWORD flags, DWORD* code) {
  if (!root) {
    HANDLE h = CreateFileW(name.c_str(), access, share, nullptr, disposition,
                           flags | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    *code = GetLastError();
    return nullptr;
  }
  ULONG options = FILE_SYNCHRONOUS_IO_NONALERT;
  if (!(flags & FILE_FLAG_BACKUP_SEMANTICS)) options |= FILE_NON_DIRECTORY_FILE;
  if (flags & FILE_FLAG_OPEN_REPARSE_POINT) options |= FILE_OPEN_REPARSE_POINT;
  if (flags & FILE_FLAG_WRITE_THROUGH) options |= FILE_WRITE_THROUGH;
  if (flags & FILE_FLAG_SEQUENTIAL_SCAN) options |= FILE_SEQUENTIAL_ONLY;
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE h = nullptr;
  NTSTATUS status =
      NtCreateFile(&h, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr,
                   FILE_ATTRIBUTE_NORMAL, share,
                   disposition == CREATE_NEW ? FILE_CREATE : FILE_OPEN, options, nullptr, 0);
  if (status >= 0) return h;
  *code = RtlNtStatusToDosError(status);
  return nullptr;
}

// The full name that the system gives an open file, links resolved ("" when it gives none).
std::wstring FinalPath(HANDLE h) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
  return std::wstring();
}

std::wstring DirectoryFinalPathOf(const std::wstring& dir) {
  HANDLE h = CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::wstring();
  std::wstring path = FinalPath(h);
  CloseHandle(h);
  return path;
}

bool SameText(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring LastName(const std::wstring& path) {
  std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Whether the open file is the name itself, directly in the directory whose full name is
// `dir_final`: not a file that a link led to. Where the system names neither, only the
// attributes can tell.
bool OpenedAsItself(HANDLE h, const std::wstring& dir_final, const std::wstring& leaf) {
  std::wstring final = FinalPath(h);
  if (final.empty() || dir_final.empty()) return true;
  std::wstring expected = dir_final;
  if (expected.back() != L'\\') expected += L'\\';
  return SameText(final, expected + leaf);
}

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileId id;
  id.volume = info.dwVolumeSerialNumber;
  id.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return id;
}

// Whether a reparse point opened as itself stands for another name (a symbolic link, a
// junction), rather than keeping the file's own data elsewhere (deduplication, cloud files).
bool NamesAnother(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         IsReparseTagNameSurrogate(tag.ReparseTag);
}

// What a file opened under a list's name is: 0 for a plain file on a disk, opened as itself,
// otherwise kAccessDenied; -1 with the system's error code in *code when the system does not
// say. *info is the file's information wherever the system gives it (its file ID not zero).
int PlainFile(HANDLE h, const std::wstring& dir_final, const std::wstring& leaf,
              BY_HANDLE_FILE_INFORMATION* info, DWORD* code) {
  *info = BY_HANDLE_FILE_INFORMATION{};
  // A pipe or a device (wine opens a FIFO without waiting) is no list.
  if (GetFileType(h) != FILE_TYPE_DISK) return kAccessDenied;
  if (!GetFileInformationByHandle(h, info)) {
    *code = GetLastError();
    *info = BY_HANDLE_FILE_INFORMATION{};
    return -1;
  }
  if (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return kAccessDenied;
  if ((info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && NamesAnother(h)) {
    return kAccessDenied;
  }
  return OpenedAsItself(h, dir_final, leaf) ? 0 : kAccessDenied;
}

// Renames an open file (opened with DELETE access) to `name`, relative to `root` when that is
// given, over what is under that name: the name is replaced, never what a link there leads to.
bool RenameOpenFile(HANDLE h, HANDLE root, const std::wstring& name, DWORD* code) {
  std::wstring target = name;
  if (!root) {
    // The system's own form of a full name: "\??\C:\..." for "\\?\C:\...".
    if (target.compare(0, 4, L"\\\\?\\") == 0) {
      target = L"\\??\\" + target.substr(4);
    } else {
      DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
      std::wstring full(n, L'\0');
      n = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
      full.resize(n);
      target = L"\\??\\" + full;
    }
  }
  std::size_t bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFORMATION, FileName) + bytes + 2, 0);
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = root;
  rename->FileNameLength = static_cast<ULONG>(bytes);
  std::memcpy(rename->FileName, target.data(), bytes);
  IO_STATUS_BLOCK io;
  NTSTATUS status = NtSetInformationFile(h, &io, rename, static_cast<ULONG>(buffer.size()),
                                         FileRenameInformation);
  if (status >= 0) return true;
  *code = RtlNtStatusToDosError(status);
  return false;
}

// Removes the name `name` (relative to `root` when given) in the directory whose full name is
// `dir_final`: never what a link there leads to. Where the system would remove the file that a
// link leads to (wine does), an empty file of the program's own is renamed over the link and
// removed in its place. Answers a system error code, 0 when the name is gone.
DWORD RemoveName(HANDLE root, const std::wstring& name, const std::wstring& dir_final) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  DWORD code = 0;
  HANDLE h =
      OpenName(root, name, DELETE, share, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, &code);
  if (!h) return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? 0 : code;
  if (!OpenedAsItself(h, dir_final, LastName(name))) {
    CloseHandle(h);
    h = nullptr;
    unsigned long seed = GetCurrentProcessId() * 2654435761ul ^ GetTickCount();
    for (int attempt = 0; !h && attempt < 100; ++attempt) {
      std::wstring stand_in = WideFromUtf8(TempName(Utf8FromWide(name), seed++));
      h = OpenName(root, stand_in, DELETE, share, CREATE_NEW, 0, &code);
      if (!h && code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return code;
    }
    if (!h) return code;
    if (!RenameOpenFile(h, root, name, &code)) {
      FILE_DISPOSITION_INFO gone = {TRUE};
      SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
      CloseHandle(h);
      return code;
    }
  }
  FILE_DISPOSITION_INFO gone = {TRUE};
  code =
      SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone) ? 0 : GetLastError();
  CloseHandle(h);
  return code;
}

// A pending temporary file by its full name, as the exit path and the console handler see it.
void RemovePendingName(const wchar_t* path) {
  std::wstring name = path;
  std::size_t slash = name.find_last_of(L'\\');
  if (slash == std::wstring::npos || slash == 0) return;
  // A drive's root keeps its backslash ("\\?\C:\").
  std::wstring dir = name.substr(0, name[slash - 1] == L':' ? slash + 1 : slash);
  RemoveName(nullptr, name, DirectoryFinalPathOf(dir));
}

void RemovePendingTemps() {
  g_temps.RemoveAll(RemovePendingName);
}

bool IsRetryableRename(DWORD error) {
  // Another program (a scanner, an indexer, the board reading its list) holds a name for a
  // moment.
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

BOOL WINAPI ConsoleHandler(DWORD event) {
  return WinHost::OnConsoleEvent(event) ? TRUE : FALSE;
}

}  // namespace

int ErrorNumberFromWin32(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_BAD_DEV_TYPE:  // wine's answer for a \\server\share that no server answers
      return kPathNotFound;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NOT_ENOUGH_QUOTA:
      return kNotEnoughMemory;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return kDiskFull;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:  // wine's answer for a pipe whose reader has gone
      return kBrokenPipe;
    case ERROR_USER_MAPPED_FILE:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:  // the list is held open by another program
      return kSharingViolation;
    case ERROR_ALREADY_EXISTS:
      return kFileExists;
    default:
      break;
  }
  // The critical errors, as a DOS program reports them: 150 write-protected, 152 drive not
  // ready, ... 162 general failure.
  if (error >= ERROR_WRITE_PROTECT && error <= ERROR_GEN_FAILURE) {
    return static_cast<int>(error - ERROR_WRITE_PROTECT) + kWriteProtected;
  }
  // The other DOS error numbers are the system's own.
  if (error >= 1 && error <= 88) return static_cast<int>(error);
  return kGeneralFailure;
}

std::vector<std::string> CommandArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Cp437FromWide(wide[i], '?'));
  LocalFree(wide);
  return arguments;
}

int WinHost::OnConsoleEvent(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (InterlockedExchange(&g_breaks, 1)) {
        // Asked twice: the program is stuck somewhere, so stop here and now.
        RemovePendingTemps();
        ExitProcess(255);
      }
      HANDLE self;
      if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                          SYNCHRONIZE, FALSE, 0)) {
        g_break_thread_id = GetCurrentThreadId();
        g_break_thread = self;
      }
      InterlockedExchange(&g_break, 1);
      // A read or write that waits (a pipe, a network drive) gives up, so the break is seen.
      if (g_main_thread) CancelSynchronousIo(g_main_thread);
      return 1;
    default:
      // The console closes or the session ends: the system ends the process when the handler
      // returns, so only the temporary files can still be seen to.
      InterlockedExchange(&g_break, 1);
      RemovePendingTemps();
      return 0;
  }
}

WinHost::WinHost() {
  handles_.push_back(GetStdHandle(STD_INPUT_HANDLE));
  handles_.push_back(GetStdHandle(STD_OUTPUT_HANDLE));
  handles_.push_back(GetStdHandle(STD_ERROR_HANDLE));
  DWORD mode = 0;
  console_output_ = handles_[kStandardOutput] && GetConsoleMode(handles_[kStandardOutput], &mode);
  console_error_ = handles_[kStandardError] && GetConsoleMode(handles_[kStandardError], &mode);
  if (!g_main_thread) {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &g_main_thread, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
  }
  SetConsoleCtrlHandler(ConsoleHandler, TRUE);
  // A failing drive is an error number, not a dialog box waiting for the operator.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

void* WinHost::SystemHandle(Handle handle) const {
  if (handle < 0 || static_cast<std::size_t>(handle) >= handles_.size()) return nullptr;
  HANDLE h = handles_[static_cast<std::size_t>(handle)];
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

namespace {

// Writes everything, `chunk` units at the most in one call of `write_some`; a call that takes
// nothing means a full disk.
template <typename Unit, typename WriteSome>
int WriteAll(const Unit* data, std::size_t size, DWORD chunk, WriteSome write_some) {
  while (size > 0) {
    DWORD n = 0;
    DWORD ask = size > chunk ? chunk : static_cast<DWORD>(size);
    if (!write_some(data, ask, &n)) return ErrorNumberFromWin32(GetLastError());
    if (n == 0) return kDiskFull;
    data += n;
    size -= n;
  }
  return 0;
}

// Files are opened through one table of handles: a closed standard handle can never be handed
// out again to a file being written.
Handle AddHandle(std::vector<void*>* handles, HANDLE h) {
  // The standard handles' slots are never reused, even when a standard handle is not there.
  for (std::size_t i = kStandardError + 1; i < handles->size(); ++i) {
    if (!(*handles)[i]) {
      (*handles)[i] = h;
      return static_cast<Handle>(i);
    }
  }
  handles->push_back(h);
  return static_cast<Handle>(handles->size() - 1);
}

}  // namespace

WinHost::~WinHost() {
  LeaveArea();
}

int WinHost::EnterArea(const std::string& host_dir) {
  LeaveArea();
  // Through a link to the directory, which is the sysop's. Adding files lets the directory be
  // flushed after a rename; a directory that cannot be written is opened all the same.
  HANDLE h = INVALID_HANDLE_VALUE;
  for (DWORD access :
       {FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE, FILE_LIST_DIRECTORY | FILE_TRAVERSE}) {
    h = CreateFileW(SystemPath(host_dir).c_str(), access,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? kPathNotFound : ErrorNumberFromWin32(error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return kPathNotFound;
  }
  area_ = h;
  area_dir_ = WideFromUtf8(host_dir);
  area_final_ = FinalPath(h);
  return 0;
}

void WinHost::LeaveArea() {
  if (area_) CloseHandle(area_);
  area_ = nullptr;
  area_dir_.clear();
  area_final_.clear();
}

void* WinHost::RootFor(const std::string& path, std::wstring* name) const {
  if (area_) {
    std::string parent = HostParent(path);
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash + 1 < path.size() &&
        SameText(WideFromUtf8(parent), area_dir_)) {
      *name = WideFromUtf8(std::string_view(path).substr(slash + 1));
      return area_;
    }
  }
  *name = SystemPath(path);
  return nullptr;
}

std::wstring WinHost::DirectoryFinalPath(const std::string& path) const {
  std::wstring name;
  if (RootFor(path, &name)) return area_final_;
  return DirectoryFinalPathOf(SystemPath(HostParent(path)));
}

int WinHost::OpenFile(const std::string& path, bool as_itself, Handle* handle, FileId* id) {
  std::wstring name;
  HANDLE root = static_cast<HANDLE>(RootFor(path, &name));
  // Shared for reading only: a list that another program is writing is a sharing violation,
  // not a half-written list.
  DWORD code = 0;
  HANDLE h =
      OpenName(root, name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
               FILE_FLAG_SEQUENTIAL_SCAN | (as_itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0), &code);
  if (!h) return ErrorNumberFromWin32(code);
  if (as_itself) {
    BY_HANDLE_FILE_INFORMATION info;
    int error = PlainFile(h, DirectoryFinalPath(path), LastName(name), &info, &code);
    if (error) {
      CloseHandle(h);
      return error < 0 ? ErrorNumberFromWin32(code) : error;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A file whose data the system keeps elsewhere is read through its reparse point; it
      // must still be the file that was looked at.
      HANDLE data = OpenName(root, name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, &code);
      CloseHandle(h);
      if (!data) return ErrorNumberFromWin32(code);
      BY_HANDLE_FILE_INFORMATION again;
      if (!GetFileInformationByHandle(data, &again) || IdOf(again) != IdOf(info)) {
        CloseHandle(data);
        return kAccessDenied;
      }
      h = data;
    }
    *id = IdOf(info);
  }
  *handle = AddHandle(&handles_, h);
  return 0;
}

int WinHost::OpenRead(const std::string& path, Handle* handle) {
  return OpenFile(path, false, handle, nullptr);
}

int WinHost::OpenAreaFile(const std::string& path, Handle* handle, FileId* id) {
  return OpenFile(path, true, handle, id);
}

namespace {

// What refuses a new file beside `target`: no directory (3), a target that is a directory or
// read-only (5); 0 otherwise.
int NoOutputBeside(const std::string& target) {
  DWORD dir = GetFileAttributesW(SystemPath(HostParent(target)).c_str());
  if (dir == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? kPathNotFound : ErrorNumberFromWin32(error);
  }
  if (!(dir & FILE_ATTRIBUTE_DIRECTORY)) return kPathNotFound;
  DWORD existing = GetFileAttributesW(SystemPath(target).c_str());
  if (existing != INVALID_FILE_ATTRIBUTES &&
      (existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
    return kAccessDenied;
  }
  return 0;
}

}  // namespace

int WinHost::CreateTemp(const std::string& target, Handle* handle, std::string* temp) {
  if (int error = NoOutputBeside(target)) return error;
  unsigned long seed = GetCurrentProcessId() * 2654435761ul ^ GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TempName(target, seed++);
    std::wstring relative;
    HANDLE root = static_cast<HANDLE>(RootFor(name, &relative));
    // Shared for deleting only: a stop while the file is still open removes it all the same
    // (it goes when the process ends and the handle closes). Opened for deleting too: the
    // file is renamed through this handle, so that the name renamed is the one made here.
    DWORD error = 0;
    HANDLE h =
        OpenName(root, relative, GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, CREATE_NEW, 0, &error);
    if (h) {
      g_temps.Publish(SystemPath(name));
      *handle = AddHandle(&handles_, h);
      *temp = name;
      return 0;
    }
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
      return ErrorNumberFromWin32(error);
  }
  return kFileExists;
}

int WinHost::EndOutput(Handle handle, const std::string& target, const std::string& temp,
                       bool flush_directory, int error) {
  HANDLE h = SystemHandle(handle);
  // The rename itself is on disk, as a written-through move has it, once the file is flushed
  // again under its new name; for a list, its directory too where the system lets a directory
  // be flushed (wine then flushes the POSIX directory).
  if (!error && !FlushFileBuffers(h)) error = ErrorNumberFromWin32(GetLastError());
  if (!error && flush_directory) {
    std::wstring name;
    if (HANDLE root = static_cast<HANDLE>(RootFor(target, &name))) {
      FlushFileBuffers(root);
    } else {
      HANDLE dir = CreateFileW(SystemPath(HostParent(target)).c_str(), FILE_ADD_FILE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (dir != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(dir);
        CloseHandle(dir);
      }
    }
  }
  int close_error = h ? Close(handle) : kInvalidHandle;
  if (!error) error = close_error;
  if (error) {
    DiscardTemp(temp);
    return error;
  }
  g_temps.Withdraw(SystemPath(temp));
  return 0;
}

int WinHost::CommitTemp(Handle handle, const std::string& temp, const std::string& target) {
  // The data reaches the disk before the file takes its name.
  HANDLE h = SystemHandle(handle);
  int error = h ? 0 : kInvalidHandle;
  if (!error && !FlushFileBuffers(h)) error = ErrorNumberFromWin32(GetLastError());
  std::wstring to;
  HANDLE root = static_cast<HANDLE>(RootFor(target, &to));
  for (int attempt = 0; !error; ++attempt) {
    DWORD code = 0;
    if (RenameOpenFile(h, root, to, &code)) break;
    // Up to about two seconds, then the failure is reported.
    if (!IsRetryableRename(code) || attempt >= 40 || g_break) error = ErrorNumberFromWin32(code);
    if (!error) Sleep(50);
  }
  return EndOutput(handle, target, temp, false, error);
}

namespace {

// The attributes a replaced list keeps: all that a program sets but read-only (a read-only
// list is not replaced) and the ones that only the system gives.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ARCHIVE;

}  // namespace

int WinHost::ReplaceTemp(Handle handle, const std::string& temp, const std::string& target,
                         const FileId& expected) {
  HANDLE h = SystemHandle(handle);
  int error = h ? 0 : kInvalidHandle;
  // The data reaches the disk before the file takes its name.
  if (!error && !FlushFileBuffers(h)) error = ErrorNumberFromWin32(GetLastError());
  std::wstring name;
  HANDLE root = static_cast<HANDLE>(RootFor(target, &name));
  const std::wstring dir_final = DirectoryFinalPath(target);
  const std::wstring leaf = LastName(name);
  // Pauses that grow, as other programs that replace files wait for a scanner or an indexer.
  static const DWORD kPauses[] = {0, 1, 10, 20, 40, 80, 160, 320, 640, 640};
  const std::size_t tries = sizeof kPauses / sizeof kPauses[0];
  for (std::size_t i = 0; !error && i < tries; ++i) {
    Sleep(kPauses[i]);
    DWORD code = 0;
    // The file under the list's name, as itself: whether another program holds it without
    // letting it be deleted (the rename would fail for it), and what it is.
    HANDLE list =
        OpenName(root, name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, &code);
    if (list) {
      BY_HANDLE_FILE_INFORMATION info;
      int check = PlainFile(list, dir_final, leaf, &info, &code);
      CloseHandle(list);
      // Another file under the name (a link to another put there counts as one) is a list
      // changed since it was read.
      if (expected != FileId{} && check >= 0 && IdOf(info) != expected) {
        error = kFileChanged;
        break;
      }
      if (check > 0) {
        // A link, or a list made a directory since: refused, as one made read-only.
        error = check;
        break;
      }
      if (check == 0) {
        // A list made read-only since its temporary file was made stays as the sysop left it.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
          error = kAccessDenied;
          break;
        }
        // The new file has the list's attributes before it takes the list's name.
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = (info.dwFileAttributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
        if (SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
          if (RenameOpenFile(h, root, name, &code)) break;
        } else {
          code = GetLastError();
        }
      }
    }
    if (!IsRetryableRename(code) || i + 1 == tries || g_break) error = ErrorNumberFromWin32(code);
  }
  return EndOutput(handle, target, temp, true, error);
}

int WinHost::CheckReplace(const std::string& target) {
  if (int error = NoOutputBeside(target)) return error;
  // A directory that no file may be added to, where CreateTemp's new file would be refused.
  HANDLE add = CreateFileW(SystemPath(HostParent(target)).c_str(), FILE_ADD_FILE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (add == INVALID_HANDLE_VALUE) return ErrorNumberFromWin32(GetLastError());
  CloseHandle(add);
  // What ReplaceTemp refuses: the file under the list's name, opened as itself, must be a plain
  // file directly in its directory, not read-only. One held by another program for a moment
  // is waited for there, so it is no refusal here.
  std::wstring name;
  HANDLE root = static_cast<HANDLE>(RootFor(target, &name));
  DWORD code = 0;
  HANDLE list =
      OpenName(root, name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, &code);
  if (!list) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION
               ? 0
               : ErrorNumberFromWin32(code);
  }
  BY_HANDLE_FILE_INFORMATION info;
  int check = PlainFile(list, DirectoryFinalPath(target), LastName(name), &info, &code);
  CloseHandle(list);
  if (check < 0) return ErrorNumberFromWin32(code);
  if (check > 0) return check;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? kAccessDenied : 0;
}

int WinHost::RemoveFile(const std::string& path) const {
  std::wstring name;
  HANDLE root = static_cast<HANDLE>(RootFor(path, &name));
  DWORD code = RemoveName(root, name, DirectoryFinalPath(path));
  return code ? ErrorNumberFromWin32(code) : 0;
}

void WinHost::DiscardTemp(const std::string& temp) {
  RemoveFile(temp);
  g_temps.Withdraw(SystemPath(temp));
}

int WinHost::Remove(const std::string& path) {
  return RemoveFile(path);
}

int WinHost::Read(Handle handle, char* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  HANDLE h = SystemHandle(handle);
  if (!h) return kInvalidHandle;
  DWORD n = 0;
  DWORD ask = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!ReadFile(h, buffer, ask, &n, nullptr)) {
    DWORD error = GetLastError();
    // A pipe whose writer has gone, or the end of the file: no more bytes.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return ErrorNumberFromWin32(error);
  }
  *got = n;
  return 0;
}

int WinHost::Seek(Handle handle, std::uint64_t offset) {
  HANDLE h = SystemHandle(handle);
  if (!h) return kInvalidHandle;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) return ErrorNumberFromWin32(GetLastError());
  return 0;
}

int WinHost::FlushOutput(Handle handle) {
  HANDLE h = SystemHandle(handle);
  if (!h) return kInvalidHandle;
  if (!FlushFileBuffers(h)) return ErrorNumberFromWin32(GetLastError());
  return 0;
}

int WinHost::Write(Handle handle, const char* data, std::size_t size) {
  HANDLE h = SystemHandle(handle);
  if (!h) return kInvalidHandle;
  if ((handle == kStandardOutput && console_output_) ||
      (handle == kStandardError && console_error_)) {
    // The console shows characters: the code page 437 ones, whatever code page it is set to.
    std::wstring shown(size, L'\0');
    for (std::size_t i = 0; i < size; ++i) {
      shown[i] = static_cast<wchar_t>(Cp437ScreenChar(static_cast<unsigned char>(data[i])));
    }
    return WriteAll(shown.data(), shown.size(), 0x4000, [h](const wchar_t* p, DWORD ask, DWORD* n) {
      return WriteConsoleW(h, p, ask, n, nullptr);
    });
  }
  return WriteAll(data, size, 0x40000000, [h](const char* p, DWORD ask, DWORD* n) {
    return WriteFile(h, p, ask, n, nullptr);
  });
}

int WinHost::Close(Handle handle) {
  HANDLE h = SystemHandle(handle);
  if (!h) return kInvalidHandle;
  handles_[static_cast<std::size_t>(handle)] = nullptr;
  if (!CloseHandle(h)) return ErrorNumberFromWin32(GetLastError());
  return 0;
}

bool WinHost::IsCharDevice(Handle handle) {
  HANDLE h = SystemHandle(handle);
  if (!h) return false;
  DWORD type = GetFileType(h);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

int WinHost::Stat(const std::string& path, Kind* kind) {
  *kind = Kind::kNone;
  std::wstring wide = SystemPath(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    int error = ErrorNumberFromWin32(GetLastError());
    return (error == kFileNotFound || error == kPathNotFound) ? 0 : error;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link: what it leads to counts.
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      int error = ErrorNumberFromWin32(GetLastError());
      return (error == kFileNotFound || error == kPathNotFound) ? 0 : error;
    }
    BY_HANDLE_FILE_INFORMATION info;
    BOOL ok = GetFileInformationByHandle(h, &info);
    DWORD error = GetLastError();
    CloseHandle(h);
    if (!ok) return ErrorNumberFromWin32(error);
    attributes = info.dwFileAttributes;
  }
  *kind = KindOf(attributes);
  return 0;
}

std::string WinHost::CanonicalPath(const std::string& path) {
  return path;
}

bool WinHost::BreakRequested() {
  return g_break != 0;
}

void WinHost::Exit(int status) {
  RemovePendingTemps();
  if (g_break_thread && g_break_thread_id != GetCurrentThreadId()) {
    WaitForSingleObject(g_break_thread, 2000);
  }
  ExitProcess(static_cast<UINT>(status));
}

// The temporary files that a run cut short left.

int WinHost::RemoveStaleTemps(const std::string& target, const AreaTable* table,
                              std::vector<std::string>* removed) {
  const std::string dir = HostParent(target);
  const std::string name = target.substr(target.rfind('/') + 1);
  std::vector<std::string> found;  // host names
  if (table) {
    for (std::uint32_t entry : table->temp_like()) {
      std::string host_name = HostName(table->Name(entry));
      if (IsTempName(host_name, name)) found.push_back(host_name);
    }
  } else {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(SystemPath(JoinHostPath(dir, name + ".*.tmp")).c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::string host_name = Utf8FromWide(data.cFileName);
        if (IsTempName(host_name, name)) found.push_back(host_name);
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
  }
  int result = 0;
  const std::wstring dir_final = DirectoryFinalPath(target);
  for (const std::string& candidate : found) {
    std::wstring path = SystemPath(JoinHostPath(dir, candidate));
    if (g_temps.Holds(path)) continue;  // this run's own
    HANDLE h = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;  // open elsewhere, or gone meanwhile
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD refused =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
    // Under wine a link to a file opens as that file: its own name must be the one found.
    bool stale = GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & refused) &&
                 info.nNumberOfLinks == 1 && OpenedAsItself(h, dir_final, WideFromUtf8(candidate));
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (stale &&
        SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) {
      removed->push_back(candidate);
    } else if (stale && !result) {
      result = ErrorNumberFromWin32(GetLastError());
    }
    CloseHandle(h);
  }
  return result;
}

}  // namespace core
