#include "hosts/windows/win_host.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>
#include <cstring>

#include "listio/cp437.h"
#include "listio/dos_names.h"
#include "listio/pending_files.h"

namespace listio {
namespace {

// Temporary files still pending, for the exit path and the console handler.
PendingFiles<wchar_t> g_temps;
volatile LONG g_break = 0;
HANDLE g_main_thread = nullptr;  // whose blocking read or write a break cancels

void RemovePendingTemps() {
  g_temps.RemoveAll([](const wchar_t* path) { DeleteFileW(path); });
}

std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

std::wstring WideFromCp437(std::string_view dos) {
  std::wstring wide;
  wide.reserve(dos.size());
  for (char c : dos) wide += static_cast<wchar_t>(Cp437NameChar(static_cast<unsigned char>(c)));
  return wide;
}

// A character that code page 437 lacks becomes `missing`, or, when that is 0, makes the
// whole answer "".
std::string Cp437FromWide(std::wstring_view wide, char missing = 0) {
  std::string dos;
  dos.reserve(wide.size());
  for (wchar_t c : wide) {
    int byte = Cp437FromChar(static_cast<char16_t>(c));
    if (byte < 0 && !missing) return std::string();
    dos += byte < 0 ? missing : static_cast<char>(byte);
  }
  return dos;
}

// The form the system calls take: backslashes, and the long-path prefix on absolute paths so
// that no length limit applies (the resolver's paths are already full and clean).
std::wstring SystemPath(const std::string& path) {
  std::wstring wide = WideFromUtf8(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\') return L"\\\\?\\" + wide;
  if (wide.size() >= 2 && wide[0] == L'\\' && wide[1] == L'\\' &&
      wide.compare(0, 4, L"\\\\?\\") != 0) {
    return L"\\\\?\\UNC\\" + wide.substr(2);
  }
  return wide;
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

Kind KindOf(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::kDirectory : Kind::kFile;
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
      if (InterlockedExchange(&g_break, 1)) {
        // Asked twice: the program is stuck somewhere, so stop here and now.
        RemovePendingTemps();
        ExitProcess(255);
      }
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

int WinHost::OpenRead(const std::string& path, Handle* handle) {
  // Shared for reading only: a list that another program is writing is a sharing violation,
  // not a half-written list.
  HANDLE h = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ErrorNumberFromWin32(GetLastError());
  *handle = AddHandle(&handles_, h);
  return 0;
}

int WinHost::CreateTemp(const std::string& target, Handle* handle, std::string* temp) {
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
  unsigned long seed = GetCurrentProcessId() * 2654435761ul ^ GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TempName(target, seed++);
    std::wstring wide = SystemPath(name);
    // Shared for deleting only: a stop while the file is still open removes it all the same
    // (it goes when the process ends and the handle closes).
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      g_temps.Publish(wide);
      *handle = AddHandle(&handles_, h);
      *temp = name;
      return 0;
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
      return ErrorNumberFromWin32(error);
  }
  return kFileExists;
}

int WinHost::FlushAndClose(Handle handle) {
  HANDLE h = SystemHandle(handle);
  int error = 0;
  if (h && !FlushFileBuffers(h)) error = ErrorNumberFromWin32(GetLastError());
  int close_error = Close(handle);
  return error ? error : close_error;
}

int WinHost::CommitTemp(Handle handle, const std::string& temp, const std::string& target) {
  // The data reaches the disk before the file takes its name.
  int error = FlushAndClose(handle);
  std::wstring from = SystemPath(temp);
  std::wstring to = SystemPath(target);
  for (int attempt = 0; !error; ++attempt) {
    // Write-through: the rename itself is on disk when the call returns.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      break;
    }
    DWORD code = GetLastError();
    // Up to about two seconds, then the failure is reported.
    if (!IsRetryableRename(code) || attempt >= 40 || g_break) error = ErrorNumberFromWin32(code);
    if (!error) Sleep(50);
  }
  if (error) {
    DiscardTemp(temp);
    return error;
  }
  g_temps.Withdraw(from);
  return 0;
}

namespace {

bool IsRetryableReplace(DWORD error) {
  return IsRetryableRename(error) || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

bool Missing(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

int WinHost::ReplaceTemp(Handle handle, const std::string& temp, const std::string& target,
                         const FileId& /*expected*/) {
  int error = FlushAndClose(handle);
  std::wstring from = SystemPath(temp);
  std::wstring to = SystemPath(target);
  DWORD attributes = GetFileAttributesW(to.c_str());
  if (!error && attributes == INVALID_FILE_ATTRIBUTES) error = ErrorNumberFromWin32(GetLastError());
  // A list made read-only since its temporary file was made stays as the sysop left it.
  if (!error && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
    error = kAccessDenied;
  }
  // Pauses that grow, as other programs that replace files wait for a scanner or an indexer.
  static const DWORD kPauses[] = {0, 1, 10, 20, 40, 80, 160, 320, 640, 640};
  const std::size_t tries = sizeof kPauses / sizeof kPauses[0];
  bool tried = false;
  for (std::size_t i = 0; !error && i < tries; ++i) {
    Sleep(kPauses[i]);
    // A list that another program holds without letting it be deleted is waited for before
    // the replace is tried: wine's replace leaves a file of its own behind at each failure.
    HANDLE probe =
        CreateFileW(to.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD code = GetLastError();
    if (probe != INVALID_HANDLE_VALUE) {
      CloseHandle(probe);
      tried = true;
      if (ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_WRITE_THROUGH, nullptr,
                       nullptr)) {
        break;
      }
      code = GetLastError();
    }
    if (!IsRetryableReplace(code) || i + 1 == tries || g_break) error = ErrorNumberFromWin32(code);
  }
  if (error && tried && Missing(to) && !Missing(from)) {
    // The system took the list away and left the new file under its temporary name
    // (ERROR_UNABLE_TO_MOVE_REPLACEMENT): that file is all there is of the list now.
    g_temps.Withdraw(from);
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return error;
    error = 0;
  }
  if (error) {
    DiscardTemp(temp);
    return error;
  }
  g_temps.Withdraw(from);
  // Where the system's replace has not kept them (or they were lost on the way), the list's
  // attributes are given again; only those a program can set are compared.
  const DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                         FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ARCHIVE;
  DWORD now = GetFileAttributesW(to.c_str());
  DWORD wanted = (now & settable & ~kept) | (attributes & kept) | FILE_ATTRIBUTE_ARCHIVE;
  if (now != INVALID_FILE_ATTRIBUTES && (now & settable) != wanted) {
    SetFileAttributesW(to.c_str(), wanted);
  }
  return 0;
}

void WinHost::DiscardTemp(const std::string& temp) {
  std::wstring wide = SystemPath(temp);
  DeleteFileW(wide.c_str());
  g_temps.Withdraw(wide);
}

int WinHost::Remove(const std::string& path) {
  if (DeleteFileW(SystemPath(path).c_str())) return 0;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 0;
  return ErrorNumberFromWin32(error);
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

int WinHost::ListDirectory(const std::string& dir, DirListing* listing) {
  listing->Clear();
  WIN32_FIND_DATAW data;
  // The standard information carries the short (8.3) name beside a long one: a list written
  // by a DOS program names the file so.
  HANDLE find = FindFirstFileExW(SystemPath(JoinHostPath(dir, "*")).c_str(), FindExInfoStandard,
                                 &data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return 0;  // empty root
    return ErrorNumberFromWin32(error);
  }
  int result = 0;
  do {
    const wchar_t* name = data.cFileName;
    if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
    Kind kind = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                    ? Kind::kUnknown
                    : KindOf(data.dwFileAttributes);
    std::string dos = Cp437FromWide(name);
    if (!dos.empty()) listing->Add(dos, kind);
    std::string alternate = Cp437FromWide(data.cAlternateFileName);
    if (!alternate.empty() && alternate != dos) listing->Add(alternate, kind);
  } while (FindNextFileW(find, &data));
  DWORD error = GetLastError();
  if (error != ERROR_NO_MORE_FILES) result = ErrorNumberFromWin32(error);
  FindClose(find);
  return result;
}

namespace {

std::string HostPathFromWide(std::wstring wide) {
  for (wchar_t& c : wide) {
    if (c == L'\\') c = L'/';
  }
  std::string path = Utf8FromWide(wide);
  // A drive's root "C:/" keeps its separator; no other directory ends in one.
  while (path.size() > 3 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string WinHost::WorkingDirectory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring wide(n, L'\0');
  n = GetCurrentDirectoryW(n, wide.data());
  wide.resize(n);
  return HostPathFromWide(wide);
}

std::string WinHost::CanonicalPath(const std::string& path) {
  return path;
}

std::optional<std::string> WinHost::Environment(const std::string& name) {
  const char* value = getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

int WinHost::FullPath(std::string_view dos, std::string* host_path) {
  std::wstring wide = WideFromCp437(dos);
  if (wide.find(L'\0') != std::wstring::npos) return kPathNotFound;
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return ErrorNumberFromWin32(GetLastError());
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (n == 0) return ErrorNumberFromWin32(GetLastError());
  full.resize(n);
  if (full.size() >= 2 && full[1] == L':') {
    wchar_t root[] = {full[0], L':', L'\\', 0};
    if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) return kUnknownDrive;
  }
  *host_path = HostPathFromWide(full);
  return 0;
}

std::string WinHost::HostName(std::string_view dos_name) {
  return Utf8FromWide(WideFromCp437(dos_name));
}

std::string WinHost::DosName(std::string_view host_name) {
  return Cp437FromWide(WideFromUtf8(host_name));
}

bool WinHost::BreakRequested() {
  return g_break != 0;
}

void WinHost::Exit(int status) {
  RemovePendingTemps();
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
  for (const std::string& candidate : found) {
    std::wstring path = SystemPath(JoinHostPath(dir, candidate));
    if (g_temps.Holds(path)) continue;  // this run's own
    HANDLE h = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;  // open elsewhere, or gone meanwhile
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD refused =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
    bool stale = GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & refused) &&
                 info.nNumberOfLinks == 1;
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

}  // namespace listio
