#include "hosts/listing/resolver.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "hosts/listing/host_paths.h"

namespace core {
namespace {

bool HasHighByte(std::string_view name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

bool Holds(const std::string& root, const std::string& path) {
  if (root == "/") return true;
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

void Resolver::LoadDrives() {
  if (drives_.loaded) return;
  drives_.loaded = true;
  drives_.working = host_.WorkingDirectory();
  std::size_t best = 0;
  for (int i = 0; i < 26; ++i) {
    std::string variable = "DOSDRIVE_";
    variable += static_cast<char>('A' + i);
    auto value = host_.Environment(variable);
    if (!value || value->empty()) continue;
    std::string root = *value;
    if (root[0] != '/') root = JoinHostPath(drives_.working, root);
    root = host_.CanonicalPath(root);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    drives_.roots[i] = root;
    // Of nested drive roots, the deepest one that holds the working directory is current.
    if (Holds(root, drives_.working) && root.size() + 1 > best) {
      best = root.size() + 1;
      drives_.current = i;
    }
  }
}

int Resolver::Base(const DosPath& path, std::string* dir, std::string* floor) {
  LoadDrives();
  const std::string* current_root =
      drives_.current >= 0 ? &drives_.roots[drives_.current] : nullptr;
  switch (path.base) {
    case DosPath::Base::kWorking:
      if (drives_.working.empty()) return kPathNotFound;  // the working directory is gone
      *dir = drives_.working;
      *floor = current_root ? *current_root : "/";
      return 0;
    case DosPath::Base::kCurrentDriveRoot:
      *dir = *floor = current_root ? *current_root : "/";
      return 0;
    case DosPath::Base::kHostRoot:
      // GCC 12 at -O3 gives a false -Wrestrict warning inside std::string's assignment of "/".
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
      *dir = *floor = "/";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
      return 0;
    case DosPath::Base::kDriveRoot:
    case DosPath::Base::kDriveCurrent: {
      const std::string& root = drives_.roots[path.drive - 'A'];
      if (root.empty()) return kUnknownDrive;
      *floor = root;
      bool inside = path.base == DosPath::Base::kDriveCurrent && Holds(root, drives_.working);
      *dir = inside ? drives_.working : root;
      return 0;
    }
  }
  return kInvalidParameter;
}

int Resolver::Table(const std::string& dir, AreaTable** table) {
  auto it = tables_.find(dir);
  if (it == tables_.end()) {
    // The buffers of an area done before take this directory: a run over many areas reads
    // each into memory it already has.
    AreaTable fresh = std::move(spare_);
    spare_ = AreaTable();
    DirListing listing = fresh.TakeListing();
    int error = host_.ListDirectory(dir, &listing);
    if (!error && listing.size() > DirTable::kMaxEntries) error = kNotEnoughMemory;
    if (error) {
      fresh.Fill(std::move(listing));
      spare_ = std::move(fresh);
      return error;
    }
    fresh.Fill(std::move(listing));
    it = tables_.emplace(dir, std::move(fresh)).first;
    for (const std::string& made : made_) AddMade(made);
  }
  *table = &it->second;
  return 0;
}

long Resolver::FindReading(const DirTable& table, std::string_view name, Kind* kind) {
  // A name DOS would have read otherwise ("UTIL   " as UTIL, "FILE.ZIPX" as FILE.ZIP) names
  // what DOS finds for it; the callers ask only when nothing answers to it as written.
  std::optional<std::string> reading = DosReading(name);
  return reading ? table.Find(*reading, kind) : DirTable::kNotFound;
}

int Resolver::MatchName(const std::string& dir, const std::string& name, std::string* actual) {
  auto cached = tables_.find(dir);
  if (cached == tables_.end()) {
    // The exact spelling costs one look; the listing is read only when it is not there.
    Kind kind = Kind::kNone;
    if (host_.Stat(JoinHostPath(dir, name), &kind) == 0 && kind != Kind::kNone) {
      *actual = name;
      return 0;
    }
  }
  AreaTable* table = nullptr;
  if (int error = Table(dir, &table)) return error;
  long entry = table->Find(name);
  if (entry == DirTable::kNotFound) entry = FindReading(*table, name);
  if (entry == DirTable::kNotFound) return kFileNotFound;
  *actual = table->Name(entry);
  return 0;
}

int Resolver::WalkDirectory(const DosPath& path, std::size_t count, std::string* dir) {
  std::string floor;
  if (int error = Base(path, dir, &floor)) return error;
  std::string actual;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& part = path.parts[i];
    if (part == ".") continue;
    if (part == "..") {
      // ".." never climbs above the root of the drive the path started on.
      if (*dir != floor) *dir = HostParent(*dir);
      continue;
    }
    int error = MatchName(*dir, part, &actual);
    if (error == kFileNotFound) return kPathNotFound;
    if (error) return error;
    *dir = JoinHostPath(*dir, actual);
  }
  return 0;
}

Resolver::DirAnswer& Resolver::Directory(std::string_view dir_text) {
  if (!last_dir_ || last_dir_key_ != dir_text) {
    last_dir_key_ = dir_text;
    auto answer = dirs_.find(last_dir_key_);
    if (answer == dirs_.end()) {
      DirAnswer fresh{0, {}, nullptr};
      fresh.error = DirectoryPath(dir_text, &fresh.host_dir);
      answer = dirs_.emplace(last_dir_key_, std::move(fresh)).first;
    }
    last_dir_ = &answer->second;
  }
  return *last_dir_;
}

int Resolver::ResolveLast(std::string_view dos, bool create, std::string* host_path, bool* exists) {
  if (exists) *exists = true;
  std::size_t start = NameStart(dos);
  std::string_view name = dos.substr(start);
  if (name.empty() || name == "." || name == "..") {
    // The path names a directory.
    return DirectoryPath(dos, host_path);
  }
  std::string_view dir_text = dos.substr(0, start);
  // The area being pruned is read whole for its presence tests anyway: its list's spelling
  // comes from that listing. Elsewhere the exact spelling, which the listing would answer
  // first, costs one look; a directory whose files are named only once (the removals before
  // a directory-list run) is then never read whole.
  // Before any area (a file of the working directory, named first) there is no such listing.
  bool look = !create && (area_key_.empty() || dir_text != area_key_) && !host_.system_dos_paths();
  std::string looked;  // the path looked at, when it was
  Kind kind = Kind::kNone;
  if (look && !(last_dir_ && last_dir_key_ == dir_text)) {
    // With every directory on the way spelled as it is on disk too, that one look is all.
    if (ExactPath(dos, &looked) && host_.Stat(looked, &kind) == 0 && kind != Kind::kNone) {
      *host_path = looked;
      return 0;
    }
  }
  DirAnswer& dir = Directory(dir_text);
  if (dir.error) return dir.error;
  if (look && !dir.table) {
    std::string exact = JoinHostPath(dir.host_dir, host_.HostName(name));
    if (exact != looked && host_.Stat(exact, &kind) == 0 && kind != Kind::kNone) {
      *host_path = exact;
      return 0;
    }
  }
  // Otherwise the last name is looked up in the directory's listing: the programs read the
  // listing of the directories whose files they name anyway, for the presence tests.
  if (int error = LoadTable(dir)) return error;
  kind = Kind::kUnknown;
  long entry = dir.table->Find(name, &kind);
  if (entry != DirTable::kNotFound) {
    *host_path = JoinHostPath(dir.host_dir, host_.HostName(dir.table->Name(entry)));
    return 0;
  }
  *host_path = JoinHostPath(dir.host_dir, host_.HostName(name));
  if (SystemMatches(*host_path, name, nullptr)) return 0;
  if (!create) {
    // Opened as DOS would read the name, when nothing answers to it as written.
    entry = FindReading(*dir.table, name);
    if (entry == DirTable::kNotFound) return kFileNotFound;
    *host_path = JoinHostPath(dir.host_dir, host_.HostName(dir.table->Name(entry)));
    return 0;
  }
  if (exists) *exists = false;
  return 0;
}

bool Resolver::ExactPath(std::string_view dos, std::string* host_path) {
  DosPath path = ParseDosPath(dos);
  std::string floor;
  if (path.parts.empty() || Base(path, host_path, &floor) != 0) return false;
  for (const std::string& part : path.parts) {
    // ".." stops at the drive's root in a walk, not in the system's own: walked.
    if (part.empty() || part == "." || part == "..") return false;
    *host_path = JoinHostPath(*host_path, host_.HostName(part));
  }
  return true;
}

bool Resolver::SystemMatches(const std::string& host_path, std::string_view name, Kind* kind) {
  // The listing is matched without regard to ASCII case only. A file system that also folds
  // other letters (é and É on Windows) is asked itself, so such an entry is never taken for
  // gone; other names cost nothing more.
  if (!HasHighByte(name)) return false;
  Kind found = Kind::kNone;
  if (host_.Stat(host_path, &found) != 0 || found == Kind::kNone) return false;
  if (kind) *kind = found;
  return true;
}

int Resolver::DirectoryPath(std::string_view dir_text, std::string* host_dir) {
  if (!host_.system_dos_paths()) {
    DosPath path = ParseDosPath(dir_text);
    return WalkDirectory(path, path.parts.size(), host_dir);
  }
  // The system knows its own drives, current directories and names.
  int error = NativeDirectory(dir_text, host_dir);
  if (error != kPathNotFound) return error;
  // Not there as written: each name that is not there as written is taken as DOS reads it
  // ("FILES\UTIL   " is FILES\UTIL), keeping the long names that are there.
  std::size_t i = (dir_text.size() >= 2 && dir_text[1] == ':') ? 2 : 0;
  std::string read(dir_text.substr(0, i));
  bool differs = false;
  std::string found;
  while (i < dir_text.size()) {
    std::size_t end = dir_text.find_first_of("\\/", i);
    if (end == std::string_view::npos) end = dir_text.size();
    std::string_view part = dir_text.substr(i, end - i);
    std::optional<std::string> reading = DosReading(part);
    // Each name is tried with a separator behind it: the system drops the blanks that end the
    // last name of a path itself, but not those of a directory on the way.
    if (reading && NativeDirectory(read + std::string(part) + '\\', &found) != 0 &&
        NativeDirectory(read + *reading + '\\', &found) == 0) {
      read += *reading;
      differs = true;
    } else {
      read += part;
    }
    if (end < dir_text.size()) read += dir_text[end];
    i = end + 1;
  }
  if (!differs || NativeDirectory(read, &found) != 0) return error;
  *host_dir = found;
  return 0;
}

int Resolver::NativeDirectory(std::string_view dir_text, std::string* host_dir) {
  SystemDosPaths* native = host_.system_dos_paths();
  if (int error = native->FullPath(dir_text.empty() ? std::string_view(".") : dir_text, host_dir))
    return error;
  Kind kind = Kind::kNone;
  if (int error = host_.Stat(*host_dir, &kind)) return error;
  return kind == Kind::kDirectory ? 0 : kPathNotFound;
}

int Resolver::LoadTable(DirAnswer& dir) {
  if (dir.table) return 0;
  return Table(dir.host_dir, &dir.table);
}

int Resolver::ResolveExisting(std::string_view dos, std::string* host_path) {
  return ResolveLast(dos, false, host_path, nullptr);
}

int Resolver::ResolveForCreate(std::string_view dos, std::string* host_path, bool* exists) {
  return ResolveLast(dos, true, host_path, exists);
}

int Resolver::Present(std::string_view dos, bool* present) {
  std::size_t start = NameStart(dos);
  return PresentName(dos.substr(0, start), dos.substr(start), present);
}

int Resolver::PresentIn(std::string_view prefix, std::string_view name, bool* present) {
  // A name without separators behind a prefix that ends in one is a name in that directory,
  // as Present would take the path apart.
  bool plain = prefix.size() >= 2 && (prefix.back() == '\\' || prefix.back() == '/');
  plain = plain && (name.empty() || (!std::memchr(name.data(), '\\', name.size()) &&
                                     !std::memchr(name.data(), '/', name.size())));
  if (!plain) return Names::PresentIn(prefix, name, present);
  return PresentName(prefix, name, present);
}

int Resolver::PresentName(std::string_view dir_text, std::string_view name, bool* present) {
  *present = false;
  if (name.empty() || name == "." || name == "..") return 0;  // names a directory
  DirAnswer& dir = Directory(dir_text);
  if (dir.error) return 0;  // a directory that is not there holds no files
  if (int error = LoadTable(dir)) {
    // A directory that is there but cannot be read is a failure, not an empty directory: as
    // absent, every entry of the list would be dropped.
    return (error == kPathNotFound || error == kFileNotFound) ? 0 : error;
  }
  AreaTable* table = dir.table;
  Kind kind = Kind::kNone;
  long entry = table->Find(name, &kind);
  if (entry == DirTable::kNotFound) {
    // A host file of exactly that name counts whatever bytes it holds; otherwise a wildcard
    // would have find first match some other file, so such an entry names none.
    if (HasWildcard(name)) return 0;
    if (HasHighByte(name) &&
        SystemMatches(JoinHostPath(dir.host_dir, host_.HostName(name)), name, &kind)) {
      *present = kind == Kind::kFile || kind == Kind::kOther;
      return 0;
    }
    entry = FindReading(*table, name, &kind);
    if (entry == DirTable::kNotFound) return 0;
  }
  if (kind == Kind::kUnknown) {
    // A symbolic link, or a file system whose listing gives no kinds: ask once. A link into a
    // place that may not be entered leads to no file; any other failure leaves the answer
    // unknown, and that is an error rather than a dropped entry.
    int error = host_.Stat(JoinHostPath(dir.host_dir, host_.HostName(table->Name(entry))), &kind);
    if (error == kAccessDenied) {
      kind = Kind::kNone;
    } else if (error) {
      return error;
    }
    table->set_kind(entry, kind);
  }
  *present = kind == Kind::kFile || kind == Kind::kOther;
  return 0;
}

void Resolver::Prefetch(std::string_view prefix, std::string_view name) {
  if (last_dir_ && last_dir_->table && last_dir_key_ == prefix) last_dir_->table->Prefetch(name);
}

void Resolver::NoteFile(const std::string& host_path) {
  made_.push_back(host_path);
  AddMade(host_path);
}

void Resolver::AddMade(const std::string& host_path) {
  auto it = tables_.find(HostParent(host_path));
  if (it == tables_.end()) return;
  std::string name = host_.DosName(std::string_view(host_path).substr(host_path.rfind('/') + 1));
  if (name.empty()) return;
  DirTable& table = it->second;
  long entry = table.Find(name);
  if (entry != DirTable::kNotFound && table.Name(entry) == name) {
    table.set_kind(entry, Kind::kFile);
    return;
  }
  table.Add(name, Kind::kFile);
}

AreaTable* Resolver::area_table() {
  // Only where PresentIn answers a name behind the area's prefix from that directory's table.
  if (area_key_.size() < 2 || (area_key_.back() != '\\' && area_key_.back() != '/')) {
    return nullptr;
  }
  auto it = dirs_.find(area_key_);
  if (it == dirs_.end() || it->second.error) return nullptr;
  return it->second.table;
}

void Resolver::Forget() {
  // The largest table's buffers are kept for the next directory.
  auto largest = tables_.end();
  for (auto it = tables_.begin(); it != tables_.end(); ++it) {
    if (largest == tables_.end() || it->second.size() > largest->second.size()) largest = it;
  }
  if (largest != tables_.end() && largest->second.size() >= spare_.size()) {
    spare_ = std::move(largest->second);
  }
  tables_.clear();
  dirs_.clear();
  last_dir_ = nullptr;
  made_.clear();
  area_key_.clear();
}

}  // namespace core
