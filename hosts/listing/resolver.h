// DOS names on a case-sensitive host, and on a host with DOS paths of its own. A path typed by the
// operator or read from a list is a DOS path: "\\" and "/" both separate components, a drive letter
// maps to a host directory through DOSDRIVE_<L>, and each component matches a host name exactly or,
// failing that, without regard to ASCII case. A host with DOS paths of its own
// (ListingHost::system_dos_paths) resolves the directory part itself. Directory listings are cached
// until Forget(), so testing many names in one directory reads that directory once.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/dos_names.h"
#include "core/names.h"
#include "hosts/listing/area_table.h"
#include "hosts/listing/listing_host.h"

namespace core {

class Resolver : public Names {
 public:
  explicit Resolver(ListingHost& host) : host_(host) {}

  // The host path of an existing name: kFileNotFound when the last component is missing,
  // kPathNotFound when a directory on the way is, kUnknownDrive for an unmapped drive.
  int ResolveExisting(std::string_view dos, std::string* host_path) override;
  // The host path under which a file of that DOS name is created: an existing case variant
  // keeps its spelling, otherwise the name is used as given. The directory must exist.
  // `exists`, when given, tells whether a file of that name is there.
  int ResolveForCreate(std::string_view dos, std::string* host_path,
                       bool* exists = nullptr) override;
  // Whether a non-directory entry of that name is present. Answers from the directory's
  // listing, opening nothing. A missing name or directory is simply absent (0, false); a
  // directory that exists but cannot be listed, or a link whose target cannot be looked at
  // for a reason other than permission, gives an error number.
  int Present(std::string_view dos, bool* present) override;
  int PresentIn(std::string_view prefix, std::string_view name, bool* present) override;
  // Starts the lookup of a name that a Present call will soon ask for, in the directory asked
  // about last, so that the call finds its answer in the cache.
  void Prefetch(std::string_view prefix, std::string_view name) override;
  // Lines are read ahead only where the area's table outgrows the caches: below that a lookup
  // finds its slot at hand anyway, and starting it early costs a second hashing of the name.
  std::size_t ReadAhead() const override {
    return last_dir_ && last_dir_->table && last_dir_->table->size() >= read_ahead_from_ ? 16 : 1;
  }
  // The names an area's table holds from which lines are read ahead (tests read ahead always).
  void set_read_ahead_from(std::size_t names) { read_ahead_from_ = names; }
  void Area(std::string_view dos_prefix) override { area_key_.assign(dos_prefix); }
  AreaTable* area_table() override;
  // Tells the cache that the program itself made a file of this host path.
  void NoteFile(const std::string& host_path) override;
  // Drops every cached listing and name.
  void Forget() override;

 private:
  struct Drives {
    bool loaded = false;
    std::string roots[26];
    std::string working;
    int current = -1;  // index of the current drive, -1 when no mapped drive holds `working`
  };

  void LoadDrives();
  // Present for a name in the directory `dir_text` (a DOS directory path, as NameStart parts it).
  int PresentName(std::string_view dir_text, std::string_view name, bool* present);
  struct DirAnswer;
  // The directory a DOS directory path names, walked once until Forget().
  DirAnswer& Directory(std::string_view dir_text);
  int Base(const DosPath& path, std::string* dir, std::string* floor);
  // The host path of a DOS path whose every part is taken as it is spelled; false for one
  // that goes through "." or "..".
  bool ExactPath(std::string_view dos, std::string* host_path);
  // The host directory a DOS directory path names.
  int DirectoryPath(std::string_view dir_text, std::string* host_dir);
  // The same on a host that resolves DOS paths itself, as written.
  int NativeDirectory(std::string_view dir_text, std::string* host_dir);
  // Whether the system itself finds a name that the listing, folding only ASCII letters, did
  // not (and its kind, when given).
  bool SystemMatches(const std::string& host_path, std::string_view name, Kind* kind);
  // Walks the first `count` parts of `path` as directories.
  int WalkDirectory(const DosPath& path, std::size_t count, std::string* dir);
  // The host spelling of `name` in `dir`, or of the name DOS reads it as; kFileNotFound when
  // there is none.
  int MatchName(const std::string& dir, const std::string& name, std::string* actual);
  // The entry of a name in a listing as DOS reads it, for a name not found as written.
  static long FindReading(const DirTable& table, std::string_view name, Kind* kind = nullptr);
  int Table(const std::string& dir, AreaTable** table);
  int ResolveLast(std::string_view dos, bool create, std::string* host_path, bool* exists);
  // The listing of a walked directory, read on first use.
  int LoadTable(DirAnswer& dir);
  // Puts a file the program made into its directory's cached listing, if there is one.
  void AddMade(const std::string& host_path);

  ListingHost& host_;
  Drives drives_;
  std::unordered_map<std::string, AreaTable> tables_;
  // Presence tests name many files in one DOS directory: its host path, or the error.
  struct DirAnswer {
    int error;
    std::string host_dir;
    AreaTable* table;  // once it has been read
  };
  std::unordered_map<std::string, DirAnswer> dirs_;
  DirAnswer* last_dir_ = nullptr;  // the one asked last, whose key is last_dir_key_
  std::string last_dir_key_;
  std::vector<std::string> made_;  // files the program made since Forget()
  std::size_t read_ahead_from_ = std::size_t{1} << 18;
  std::string area_key_;  // the prefix given to Area()
  AreaTable spare_;       // buffers of a table done with, for the next one
};

}  // namespace core
