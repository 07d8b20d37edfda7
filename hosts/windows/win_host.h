// The host layer on Windows. Paths handed to it are host paths in UTF-8 with "/" between
// names (the resolver joins them so on every host); names from lists are code page 437 and are
// turned into the system's own characters here, so a name with bytes above 7Fh names the file
// that a DOS program would have opened.
#pragma once

#include <string>
#include <vector>

#include "listio/host.h"
#include "listio/resolver.h"

namespace listio {

// The error number for a Win32 error code. The DOS numbers (2 file not found, 3 path not found,
// 5 access denied, 32 sharing violation, ...) are the system's own; the critical errors
// (write-protected 19 to general failure 31) become 150 to 162 as a DOS program reports them,
// and a full disk is 101. Never 0 and never 255.
int ErrorNumberFromWin32(unsigned long error);

// The arguments of the process as code page 437 bytes, from the system's wide command line.
std::vector<std::string> CommandArguments(int argc, char** argv);

class WinHost : public Host {
 public:
  // Installs the console control handler: Ctrl-C and Ctrl-Break make the break stop; closing
  // the console or ending the session removes the temporary files before the system ends the
  // process. Standard output that is a console shows code page 437 as its characters.
  WinHost();

  int OpenRead(const std::string& path, Handle* handle) override;
  int CreateTemp(const std::string& target, Handle* handle, std::string* temp) override;
  int CommitTemp(Handle handle, const std::string& temp, const std::string& target) override;
  // The system's replace (ReplaceFileW, written through) after the data's flush: the list keeps
  // its attributes, hidden and system included, and its archive bit is set, as by any write. A
  // list that another program holds is tried again for about two seconds. Should the system
  // leave the list gone and the new file under its temporary name, the new file takes the
  // list's name and is never removed.
  int ReplaceTemp(Handle handle, const std::string& temp, const std::string& target,
                  const FileId& expected) override;
  // Every commit is on disk when it returns (flushed, renamed with write-through).
  int Settle() override { return 0; }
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
  bool NativeDosPaths() override { return true; }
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
  // The handle numbers the programs see index this table; 0 to 2 are the standard handles.
  // An output's data flushed to the disk and its handle closed: the first failure of the two.
  int FlushAndClose(Handle handle);
  void* SystemHandle(Handle handle) const;
  std::vector<void*> handles_;
  bool console_output_ = false;
  bool console_error_ = false;
  Resolver names_{*this};
};

}  // namespace listio
