// The calls of a host whose names are not DOS names (POSIX, Windows): what the resolver asks
// of it to turn DOS paths into host paths over directory listings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/host.h"
#include "hosts/listing/dir_table.h"

namespace core {

// The system's own resolution of DOS paths, on a host that has drive letters, "\" and names
// that match without regard to case (Windows).
class SystemDosPaths {
 public:
  // The absolute host path of a DOS path, as the system resolves it.
  virtual int FullPath(std::string_view dos, std::string* host_path) = 0;

 protected:
  ~SystemDosPaths() = default;
};

class ListingHost : public Host {
 public:
  // Every entry of a directory except "." and "..", in no particular order, by its DOS name
  // (DosName). A name that code page 437 cannot spell is left out: no list can name it.
  virtual int ListDirectory(const std::string& dir, DirListing* listing) = 0;
  // The absolute working directory.
  virtual std::string WorkingDirectory() = 0;
  virtual std::optional<std::string> Environment(const std::string& name) = 0;

  // The host's own resolution of DOS paths where it has one; nullptr where the resolver walks
  // a path with DOSDRIVE_<L> and case-insensitive matching.
  virtual SystemDosPaths* system_dos_paths() { return nullptr; }
  // A name from a list, in code page 437, as the host spells it, and a host name as a list
  // spells it ("" when code page 437 has no spelling for it). Hosts whose names are bytes take
  // them as they are.
  virtual std::string HostName(std::string_view dos_name) { return std::string(dos_name); }
  virtual std::string DosName(std::string_view host_name) { return std::string(host_name); }
};

}  // namespace core
