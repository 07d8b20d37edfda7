// The host layer on Windows. Paths handed to it are host paths in UTF-8 with "/" between
// names (the resolver joins them so on every host); names from lists are code page 437 and are
// turned into the system's own characters here, so a name with bytes above 7Fh names the file
// that a DOS program would have opened.
#pragma once

#include <string>
#include <vector>

#include "hosts/listing/listing_host.h"

namespace core {

// The error number for a Win32 error code. The DOS numbers (2 file not found, 3 path not found,
// 5 access denied, 32 sharing violation, ...) are the system's own; the critical errors
// (write-protected 19 to general failure 31) become 150 to 162 as a DOS program reports them,
// and a full disk is 101. Never 0 and never 255.
int ErrorNumberFromWin32(unsigned long error);

// The arguments of the process as code page 437 bytes, from the system's wide command line.
std::vector<std::string> CommandArguments(int argc, char** argv);

class WinHost : public ListingHost, public SystemDosPaths {
 public:
  // Installs the console control handler: Ctrl-C and Ctrl-Break make the break stop; closing
  // the console or ending the session removes the temporary files before the system ends the
  // process. Standard output that is a console shows code page 437 as its characters.
  WinHost();
  ~WinHost() override;

  int OpenRead(const std::string& path, Handle* handle) override;
  int CreateTemp(const std::string& target, Handle* handle, std::string* temp) override;
  int CommitTemp(Handle handle, const std::string& temp, const std::string& target) override;
  // One rename of the new file over the list's name after the data's flush, so that the list is
  // under its own name at every moment, even when the program is killed: the new file is given
  // the list's attributes first (hidden and system included, and the archive bit, as by any
  // write). Just before it, the file under the name is opened as itself: a link (which the
  // system may follow), a directory, a read-only file or one not directly in its directory is
  // kAccessDenied, a file other than `expected` kFileChanged. A list that another program holds
  // is tried again for about two seconds.
  int ReplaceTemp(Handle handle, const std::string& temp, const std::string& target,
                  const FileId& expected) override;
  // What CreateTemp and ReplaceTemp would refuse, creating nothing: a missing directory or one
  // that no file may be added to, a list that is a directory, read-only, a link or junction, a
  // pipe or a device, or not directly in its directory.
  int CheckReplace(const std::string& target) override;
  // The area's directory, opened once (through a link to it, if it is one); names directly in
  // it are then opened, renamed and removed relative to that handle.
  int EnterArea(const std::string& host_dir) override;
  void LeaveArea() override;
  // Refuses with kAccessDenied every link or junction (no link rule is trusted: wine shows
  // a link to a file as the file itself, so the opened file's own name must be the one asked
  // for, directly in its directory), a directory, a pipe or a device (never waited for).
  int OpenAreaFile(const std::string& path, Handle* handle, FileId* id) override;
  // RestrictLike is the default (nothing done): a new file takes the permissions (ACL) that its
  // directory hands down, as its list did when it was made.
  // Every commit is on disk when it returns (flushed, renamed with write-through).
  int Settle() override { return 0; }
  void DiscardTemp(const std::string& temp) override;
  int Remove(const std::string& path) override;
  int Read(Handle handle, char* buffer, std::size_t size, std::size_t* got) override;
  int Seek(Handle handle, std::uint64_t offset) override;
  // FlushFileBuffers, so that the replacement's own flush has little left to do.
  int FlushOutput(Handle handle) override;
  int Write(Handle handle, const char* data, std::size_t size) override;
  int Close(Handle handle) override;
  bool IsCharDevice(Handle handle) override;
  int Stat(const std::string& path, Kind* kind) override;
  int ListDirectory(const std::string& dir, DirListing* listing) override;
  std::string WorkingDirectory() override;
  std::string CanonicalPath(const std::string& path) override;
  std::optional<std::string> Environment(const std::string& name) override;
  bool NativeDosPaths() override { return true; }
  SystemDosPaths* system_dos_paths() override { return this; }
  int FullPath(std::string_view dos, std::string* host_path) override;
  std::string HostName(std::string_view dos_name) override;
  std::string DosName(std::string_view host_name) override;
  bool BreakRequested() override;
  [[noreturn]] void Exit(int status) override;

  // A name is opened for deleting without following a link and shared with no one, so that a
  // file another process has open (a run writing it) is left; it must be a file with one link
  // and no read-only attribute, and is then marked for deletion through that handle.
  int RemoveStaleTemps(const std::string& target, const AreaTable* table,
                       std::vector<std::string>* removed) override;

  // What the system calls on a console event; the tests call it as the system would.
  static int OnConsoleEvent(unsigned long event);

 private:
  // The end of an output whose rename was tried (`error` its failure): flushed again under its
  // name (and its directory with it, when asked), its handle closed, and on a failure its
  // temporary file removed.
  int EndOutput(Handle handle, const std::string& target, const std::string& temp,
                bool flush_directory, int error);
  // The handle numbers the programs see index this table; 0 to 2 are the standard handles.
  void* SystemHandle(Handle handle) const;
  // The handle that a name is opened relative to: the area's directory when `path` lies
  // directly in it (*name is then its last name), otherwise none (*name the whole path).
  void* RootFor(const std::string& path, std::wstring* name) const;
  // The system's own full name of the directory that `path` lies in ("" when unknown).
  std::wstring DirectoryFinalPath(const std::string& path) const;
  // Opens `path` for reading: never through a link, and only a plain file, when `as_itself`.
  int OpenFile(const std::string& path, bool as_itself, Handle* handle, FileId* id);
  int RemoveFile(const std::string& path) const;
  void* area_ = nullptr;     // the area's directory, while EnterArea holds it
  std::wstring area_dir_;    // its host path, as EnterArea was given it
  std::wstring area_final_;  // its full name, as the system tells it
  std::vector<void*> handles_;
  bool console_output_ = false;
  bool console_error_ = false;
};

}  // namespace core
