// The calls of the Windows host that only the resolver makes: the listing of a directory, the
// working directory, the environment, and names and paths as the system resolves them.
#include <windows.h>

#include <cstdlib>

#include "hosts/listing/host_paths.h"
#include "hosts/windows/win_host.h"
#include "hosts/windows/win_paths.h"

namespace core {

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

std::string WinHost::WorkingDirectory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring wide(n, L'\0');
  n = GetCurrentDirectoryW(n, wide.data());
  wide.resize(n);
  return HostPathFromWide(wide);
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

}  // namespace core
