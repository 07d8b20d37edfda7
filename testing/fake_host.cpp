/*
 * Keeps a file tree in memory, as a sorted map from full path to node, so that a test can run file
 * code against it and stop or fail it at a chosen point. Operations that a test may fail go
 * through Count first, which can return a planned error, raise the break flag or call the test's
 * hook. Changed logs a step once the map already shows it, and may then throw Cut as a power
 * failure would. A replacement runs CreateTemp, Write, then ReplaceTemp or CommitTemp, which close
 * the handle themselves. Restart drops the run's state but keeps the nodes, so RecoverBackup and
 * RemoveStaleTemps can work on what a cut left.
 */
#include "testing/fake_host.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/dos_names.h"
#include "hosts/listing/area_table.h"
#include "hosts/listing/host_paths.h"

namespace core {
namespace {

std::string LastName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

FakeDisk::FakeDisk() {
  nodes_["/"] = Node{Kind::kDirectory, {}, false, false, {}};
}

// Makes missing parents first, by recursion that ends at "/". A path already there keeps its id,
// so adding a directory again can be used to change its read_only flag.
void FakeDisk::AddDirectory(const std::string& path, bool read_only) {
  if (path != "/" && !nodes_.count(HostParent(path))) AddDirectory(HostParent(path));
  Node& node = nodes_[path];
  node.kind = Kind::kDirectory;
  node.read_only = read_only;
  if (!node.id) node.id = next_id_++;
}

// Puts a new node with a new id at the path, even over an existing file. That makes it a different
// file to ReplaceTemp's identity check, while AppendFile keeps the id.
void FakeDisk::AddFile(const std::string& path, const std::string& data, bool read_only) {
  if (!nodes_.count(HostParent(path))) AddDirectory(HostParent(path));
  nodes_[path] = Node{Kind::kFile, data, read_only, false, {}};
  nodes_[path].id = next_id_++;
}

void FakeDisk::AppendFile(const std::string& path, const std::string& data) {
  nodes_.at(path).data += data;
}

// A link is a node of kind kFile whose link text is not empty, so code that looks a path up
// directly has to test the link as well as the kind.
void FakeDisk::AddLink(const std::string& path, const std::string& target) {
  if (!nodes_.count(HostParent(path))) AddDirectory(HostParent(path));
  nodes_[path] = Node{Kind::kFile, {}, false, false, target};
  nodes_[path].id = next_id_++;
}

void FakeDisk::AddOther(const std::string& path) {
  if (!nodes_.count(HostParent(path))) AddDirectory(HostParent(path));
  nodes_[path] = Node{Kind::kOther, {}, false, false, {}};
  nodes_[path].id = next_id_++;
}

void FakeDisk::SetUnreadable(const std::string& path) {
  nodes_.at(path).unreadable = true;
}

// Looks at the name itself and follows nothing: a link gives nullopt, as a missing path or a
// directory does.
std::optional<std::string> FakeDisk::FileData(const std::string& path) const {
  auto it = nodes_.find(path);
  if (it == nodes_.end() || it->second.kind != Kind::kFile || !it->second.link.empty()) {
    return std::nullopt;
  }
  return it->second.data;
}

std::vector<std::string> FakeDisk::Paths() const {
  std::vector<std::string> paths;
  for (const auto& [path, node] : nodes_) paths.push_back(path);
  return paths;
}

// Calls are numbered from 1 for each kind separately, so a fault for the second kRead is not moved
// by the writes in between.
void FakeDisk::FailNth(Call call, int nth, int error) {
  faults_[{static_cast<int>(call), nth}] = error;
}

int FakeDisk::TotalCalls() const {
  int total = 0;
  for (int count : counts_) total += count;
  return total;
}

// Gives the planned error for this call, or 0. After a cut it fails at once and counts nothing.
// The break flag goes up as call number break_at_ begins, counted over all kinds.
int FakeDisk::Count(Call call) {
  if (cut_) return kDriveNotReady;
  if (break_at_ > 0 && TotalCalls() + 1 >= break_at_) break_requested_ = true;
  int kind = static_cast<int>(call);
  int nth = ++counts_[kind];
  // The hook runs before the fault is looked up and before the caller goes on to its own work, so
  // what it changes on the disk is seen by this very operation.
  if (before_call) before_call(call, nth);
  auto fault = faults_.find({kind, nth});
  return fault == faults_.end() ? 0 : fault->second;
}

// Call this after the change is in the map, since it may throw: with cut_after_ at 3, the third
// change is on the disk and logged, and nothing after it happens.
void FakeDisk::Changed(const std::string& change) {
  changes.push_back(change);
  if (cut_after_ > 0 && static_cast<int>(changes.size()) >= cut_after_) {
    // Cleared before the throw, so that one planned cut is thrown once; from here cut_ makes the
    // counted calls fail until Restart.
    cut_after_ = 0;
    cut_ = true;
    throw Cut{};
  }
}

// Renames by giving the extracted node a new key, so its id, owner and mode go with it. `from`
// must exist. The node at `to` is erased first because insert would not overwrite it.
void FakeDisk::Move(const std::string& from, const std::string& to) {
  auto node = nodes_.extract(from);
  nodes_.erase(to);
  node.key() = to;
  nodes_.insert(std::move(node));
}

void FakeDisk::Restart() {
  cut_ = false;
  cut_after_ = 0;
  open_.clear();
  // With temps_ empty, temporary files left by the cut run no longer count as this run's own, and
  // RemoveStaleTemps can take them. The changes log is not cleared, so its size goes on counting
  // across runs.
  temps_.clear();
  faults_.clear();
  for (int& count : counts_) count = 0;
  break_at_ = 0;
  break_requested_ = false;
  output.clear();
  both_streams.clear();
}

// Resolves one prefix of the path at a time and starts again after each link. With /a linked to
// /b, "/a/f" stops at prefix "/a", becomes "/b/f" and is scanned from the front. Returns null when
// a component is missing, and then leaves final_path untouched, which RecoverBackup relies on.
const FakeDisk::Node* FakeDisk::Follow(const std::string& path, std::string* final_path) const {
  // Links are followed in every component, as a kernel does: a link to a directory may stand in
  // the middle of a path.
  std::string current = path;
  int hops = 0;
  std::size_t end = 0;
  while (true) {
    end = current.find('/', end + 1);
    std::string prefix = current.substr(0, end);
    auto it = nodes_.find(prefix.empty() ? "/" : prefix);
    if (it == nodes_.end()) return nullptr;
    if (!it->second.link.empty()) {
      // The ninth link gives up, which ends a loop of links.
      if (++hops > 8) return nullptr;
      const std::string& target = it->second.link;
      std::string resolved = target[0] == '/' ? target : JoinHostPath(HostParent(prefix), target);
      current = end == std::string::npos ? resolved : resolved + current.substr(end);
      end = 0;
      continue;
    }
    if (end == std::string::npos) {
      if (final_path) *final_path = current;
      return &it->second;
    }
  }
}

bool FakeDisk::ParentIsDirectory(const std::string& path) const {
  const Node* parent = Follow(HostParent(path));
  return parent && parent->kind == Kind::kDirectory;
}

int FakeDisk::OpenRead(const std::string& path, Handle* handle) {
  if (int fault = Count(Call::kOpen)) return fault;
  if (!ParentIsDirectory(path)) return kPathNotFound;
  std::string final_path;
  const Node* node = Follow(path, &final_path);
  if (!node) return kFileNotFound;
  if (node->kind == Kind::kDirectory || node->unreadable) return kAccessDenied;
  *handle = next_handle_++;
  // The handle remembers the resolved path and not the node, so reads and writes look the node up
  // by that path every time.
  open_[*handle] = OpenFile{final_path, 0, false};
  return 0;
}

int FakeDisk::EnterArea(const std::string& host_dir) {
  // Files of the same area in a row add one line to `entered`, not one for each file.
  if (host_dir == area_) return 0;  // the area entered, for its next file
  const Node* node = Follow(host_dir);
  if (!node) return kPathNotFound;
  if (node->kind != Kind::kDirectory) return kPathNotFound;
  area_ = host_dir;
  entered.push_back(host_dir);
  return 0;
}

namespace {
constexpr const char* kLinkNotFollowed = "a symbolic link the program does not follow";
constexpr const char* kNotRegular = "not a regular file (a named pipe, a device or a socket)";
constexpr const char* kNameChanged =
    "another file took the list's name while it was replaced: the list is left as it is";
}  // namespace

// The link rule for the list's own name. A link counts only if root owns it and it leads in one
// step to a file root owns that is not itself a link. A target text with a slash must also lie in
// an unshared directory of root's. A name that is no link comes back unchanged with 0.
int FakeDisk::FollowAreaLink(const std::string& path, std::string* file) {
  refusal_ = "";
  *file = path;
  auto it = nodes_.find(path);
  if (it == nodes_.end() || it->second.link.empty()) return 0;
  const Node& link = it->second;
  const std::string& text = link.link;
  // Set ahead of the checks so that every denial below carries the reason; the two other ways out
  // clear it again.
  refusal_ = kLinkNotFollowed;
  if (link.owner != 0) return kAccessDenied;
  const bool plain = text.find('/') == std::string::npos;
  std::string direct = text[0] == '/' ? text : JoinHostPath(HostParent(path), text);
  auto target = nodes_.find(direct);
  if (target == nodes_.end()) {
    refusal_ = "";
    return kFileNotFound;
  }
  if (!target->second.link.empty() || target->second.owner != 0) return kAccessDenied;
  if (!plain) {
    auto dir = nodes_.find(HostParent(direct));
    if (dir == nodes_.end() || dir->second.shared || dir->second.owner != 0) return kAccessDenied;
  }
  refusal_ = "";
  *file = direct;
  return 0;
}

int FakeDisk::OpenAreaFile(const std::string& path, Handle* handle, FileId* id) {
  *id = FileId{};
  refusal_ = "";
  std::string file = path;
  // A missing name or parent skips the link rule and falls to OpenRead, which gives the proper
  // error for it.
  if (ParentIsDirectory(path) && nodes_.count(path)) {
    int refused = FollowAreaLink(path, &file);
    if (!refused && nodes_.count(file) && nodes_.at(file).kind == Kind::kOther) {
      refusal_ = kNotRegular;
      refused = kAccessDenied;
    }
    if (refused) {
      // Counted as the opening it stands for, which a planned fault fails first.
      if (int fault = Count(Call::kOpen)) return fault;
      return refused;
    }
  }
  int error = OpenRead(file, handle);
  if (error) return error;
  // The id is what a caller hands to ReplaceTemp later to prove the name still means the same
  // file. When opening fails it stays FileId{}, which ReplaceTemp takes as no check wanted.
  if (const OpenFile* open = OpenAt(*handle)) *id = FileId{1, nodes_.at(open->path).id};
  return 0;
}

const FakeDisk::OpenFile* FakeDisk::OpenAt(Handle handle) const {
  auto it = open_.find(handle);
  return it == open_.end() ? nullptr : &it->second;
}

int FakeDisk::RestrictLike(Handle output, Handle source) {
  const OpenFile* out = OpenAt(output);
  const OpenFile* list = OpenAt(source);
  if (!out || !list) return kInvalidHandle;
  Node& made = nodes_.at(out->path);
  const Node& from = nodes_.at(list->path);
  // Only takes bits away, except that the owner's write bit survives: 0644 becomes 0600 for a 0600
  // source, and stays 0644 for a 0444 or a 0664 one.
  made.mode &= from.mode | 0200;
  if (root) made.owner = from.owner;
  return 0;
}

// Accepts a file owned by root or by the owner of `like`, and denies others.
int FakeDisk::OwnedLike(Handle file, Handle like) {
  const OpenFile* a = OpenAt(file);
  const OpenFile* b = OpenAt(like);
  if (!a || !b) return kInvalidHandle;
  int owner = nodes_.at(a->path).owner;
  return owner == 0 || owner == nodes_.at(b->path).owner ? 0 : kAccessDenied;
}

// Tells beforehand whether the target could be replaced. It counts no call and changes nothing, so
// planned faults keep their numbers; ReplaceTemp makes its own checks again later.
int FakeDisk::CheckReplace(const std::string& target) {
  refusal_ = "";
  if (!ParentIsDirectory(target)) return kPathNotFound;
  if (Follow(HostParent(target))->read_only) return kAccessDenied;
  std::string file;
  if (int refused = FollowAreaLink(target, &file)) return refused;
  auto it = nodes_.find(file);
  if (it == nodes_.end()) return kFileNotFound;
  if (it->second.kind == Kind::kOther) {
    refusal_ = kNotRegular;
    return kAccessDenied;
  }
  if (it->second.kind != Kind::kFile || it->second.read_only) return kAccessDenied;
  if (!root && it->second.owner != 0) return kAccessDenied;
  return 0;
}

int FakeDisk::CreateTemp(const std::string& target, Handle* handle, std::string* temp) {
  if (int fault = Count(Call::kCreate)) return fault;
  if (!ParentIsDirectory(target)) return kPathNotFound;
  if (Follow(HostParent(target))->read_only) return kAccessDenied;
  auto existing = nodes_.find(target);
  if (existing != nodes_.end() && existing->second.link.empty() &&
      (existing->second.kind == Kind::kDirectory || existing->second.read_only)) {
    return kAccessDenied;
  }
  *temp = target + "." + std::to_string(next_temp_++) + ".tmp";
  nodes_[*temp] = Node{Kind::kFile, {}, false, false, {}};
  nodes_[*temp].id = next_id_++;
  // Listed here until it is renamed or discarded, so that Exit removes it and RemoveStaleTemps
  // leaves it alone.
  temps_.insert(*temp);
  *handle = next_handle_++;
  open_[*handle] = OpenFile{*temp, 0, true};
  Changed("create " + *temp + " " + target);
  return 0;
}

// Renames onto the target name itself, so a link there is replaced and not followed, unlike in
// ReplaceTemp. The handle is closed even when the flush failed, the first error is the one
// returned, and a failure discards the temporary file.
int FakeDisk::CommitTemp(Handle handle, const std::string& temp, const std::string& target) {
  int error = Count(Call::kFlush);
  if (!error) Changed("flush " + temp);
  int close_error = Close(handle);
  if (!error) error = close_error;
  if (!error) error = Count(Call::kRename);
  if (error) {
    DiscardTemp(temp);
    return error;
  }
  if (!nodes_.count(temp)) return kFileNotFound;
  Move(temp, target);
  temps_.erase(temp);
  Changed("rename " + temp + " " + target);
  return 0;
}

// Replaces the file behind the target, directly or by way of a backup. The target is checked after
// the flush and the close, so a name swapped by a hook during those calls is noticed. Any error up
// to the first kReplace call discards the temporary file and leaves the target as it was.
int FakeDisk::ReplaceTemp(Handle handle, const std::string& temp, const std::string& target,
                          const FileId& expected) {
  int error = Count(Call::kFlush);
  if (!error) Changed("flush " + temp);
  int close_error = Close(handle);
  if (!error) error = close_error;
  refusal_ = "";
  // The file replaced: the one the target's link leads to, by the link rule.
  std::string file;
  const Node* node = nullptr;
  if (!error && !ParentIsDirectory(target)) error = kPathNotFound;
  if (!error) error = FollowAreaLink(target, &file);
  if (!error && !(node = Follow(file, &file))) error = kFileNotFound;
  if (!error && (node->kind != Kind::kFile || node->read_only)) error = kAccessDenied;
  if (!error && !root && node->owner != 0) error = kAccessDenied;
  if (!error && !(expected == FileId{}) && expected.file != node->id) {
    refusal_ = kNameChanged;
    error = kFileChanged;
  }
  const std::string backup = BackupName(file);
  // A backup there already is what a cut-off replacement left: RecoverBackup first.
  if (!error && replace_by_backup && nodes_.count(backup)) error = kFileExists;
  if (!error) error = Count(Call::kReplace);
  if (!error && !nodes_.count(temp)) error = kFileNotFound;
  if (error) {
    DiscardTemp(temp);
    return error;
  }
  if (!replace_by_backup) {
    Move(temp, file);
    temps_.erase(temp);
    Changed("replace " + temp + " " + file);
    return 0;
  }
  // By backup there are three kReplace calls: file to backup, temporary file to file, backup
  // removed. Between the first two the list's name does not exist, and a cut there is what
  // RecoverBackup repairs.
  Move(file, backup);
  Changed("rename " + file + " " + backup);
  if (int fault = Count(Call::kReplace)) {
    // The second rename failed, so the old file gets its name back before the error is returned.
    Move(backup, file);
    Changed("rename " + backup + " " + file);
    DiscardTemp(temp);
    return fault;
  }
  Move(temp, file);
  temps_.erase(temp);
  Changed("rename " + temp + " " + file);
  // The new file has its name: a backup that cannot be removed is left for RecoverBackup.
  if (Count(Call::kReplace) == 0) {
    nodes_.erase(backup);
    Changed("remove " + backup);
  }
  return 0;
}

int FakeDisk::RecoverBackup(const std::string& target, Backup* found) {
  *found = Backup::kNone;
  if (int fault = Count(Call::kRecover)) return fault;
  if (!replace_by_backup) return 0;
  std::string file = target;
  // When the file is missing, as after a cut between the two renames, Follow fails and `file`
  // stays the target, so the backup is looked for beside that name.
  Follow(target, &file);
  const std::string backup = BackupName(file);
  if (backup == file || !nodes_.count(backup)) return 0;
  // Both present means the new file already has its name, so the backup is only a leftover. With
  // the backup alone, the old file is put back.
  if (nodes_.count(file)) {
    nodes_.erase(backup);
    *found = Backup::kRemoved;
    Changed("remove " + backup);
  } else {
    Move(backup, file);
    *found = Backup::kRestored;
    Changed("rename " + backup + " " + file);
  }
  return 0;
}

int FakeDisk::Settle() {
  if (int fault = Count(Call::kSettle)) return fault;
  Changed("settle");
  return 0;
}

// Is not counted, so clearing up after an error cannot itself be failed by a plan. After a cut it
// does nothing, since the file must stay as the cut left it.
void FakeDisk::DiscardTemp(const std::string& temp) {
  if (cut_) return;
  nodes_.erase(temp);
  temps_.erase(temp);
  Changed("discard " + temp);
}

int FakeDisk::Remove(const std::string& path) {
  if (int fault = Count(Call::kRemove)) return fault;
  auto it = nodes_.find(path);
  // A path that is not there counts as removed. A link is removed itself, whatever it leads to.
  if (it == nodes_.end()) return 0;
  if (it->second.link.empty() && (it->second.kind == Kind::kDirectory || it->second.read_only)) {
    return kAccessDenied;
  }
  if (Follow(HostParent(path))->read_only) return kAccessDenied;
  nodes_.erase(it);
  Changed("remove " + path);
  return 0;
}

int FakeDisk::Read(Handle handle, char* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  if (int fault = Count(Call::kRead)) return fault;
  auto it = open_.find(handle);
  if (it == open_.end() || it->second.writing) return kInvalidHandle;
  const std::string& data = nodes_.at(it->second.path).data;
  std::size_t n = std::min(size, data.size() - it->second.position);
  // A read_limit above 0 forces short reads, so callers have to loop: 10 bytes with a limit of 4
  // come as 4, 4 and 2, and then 0 with no error at the end.
  if (read_limit) n = std::min(n, read_limit);
  std::memcpy(buffer, data.data() + it->second.position, n);
  it->second.position += n;
  *got = n;
  return 0;
}

int FakeDisk::Seek(Handle handle, std::uint64_t offset) {
  if (int fault = Count(Call::kRead)) return fault;
  auto it = open_.find(handle);
  if (it == open_.end() || it->second.writing) return kInvalidHandle;
  const std::string& data = nodes_.at(it->second.path).data;
  // Held to the file's size so that the subtraction in Read does not wrap: offset 500 in a
  // 120-byte file becomes 120, and the next read gets 0 bytes. Seeks are counted as kRead, so they
  // shift the numbers of planned read faults.
  it->second.position = static_cast<std::size_t>(std::min<std::uint64_t>(offset, data.size()));
  return 0;
}

int FakeDisk::Write(Handle handle, const char* data, std::size_t size) {
  // The line on standard error comes after every operation a test may fail.
  if (handle == kStandardError) {
    error_output.append(data, size);
    both_streams.append(data, size);
    return 0;
  }
  if (int fault = Count(Call::kWrite)) return fault;
  if (handle == kStandardOutput) {
    output.append(data, size);
    both_streams.append(data, size);
    return 0;
  }
  auto it = open_.find(handle);
  if (it == open_.end() || !it->second.writing) return kInvalidHandle;
  nodes_.at(it->second.path).data.append(data, size);
  return 0;
}

int FakeDisk::Close(Handle handle) {
  int fault = Count(Call::kClose);
  open_.erase(handle);  // the handle is gone even when its close fails
  return fault;
}

bool FakeDisk::IsCharDevice(Handle handle) {
  return handle == kStandardOutput ? output_is_device : false;
}

// A missing path is not an error here: the result is 0 with kind kNone.
int FakeDisk::Stat(const std::string& path, Kind* kind) {
  if (int fault = Count(Call::kStat)) return fault;
  const Node* node = Follow(path);
  *kind = node ? node->kind : Kind::kNone;
  return 0;
}

int FakeDisk::ListDirectory(const std::string& dir, DirListing* listing) {
  listing->Clear();
  if (int fault = Count(Call::kList)) return fault;
  std::string real;
  const Node* node = Follow(dir, &real);
  if (!node || node->kind != Kind::kDirectory) return kPathNotFound;
  if (node->unreadable) return kAccessDenied;
  std::string prefix = real == "/" ? "/" : real + "/";
  // Paths under one prefix stand together in the sorted map. For "/A/", "/A/F" is listed, "/A/S/G"
  // is skipped as deeper, and "/B" ends the loop.
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end(); ++it) {
    const std::string& path = it->first;
    if (path.compare(0, prefix.size(), prefix) != 0) break;
    if (path.find('/', prefix.size()) != std::string::npos) continue;
    // A link is reported as kUnknown, so the caller has to ask Stat what it leads to; with
    // kinds_in_listing_ off, every entry is.
    Kind kind = !it->second.link.empty() ? Kind::kUnknown : it->second.kind;
    listing->Add(LastName(path), kinds_in_listing_ ? kind : Kind::kUnknown);
  }
  return 0;
}

std::string FakeDisk::CanonicalPath(const std::string& path) {
  std::string real;
  return Follow(path, &real) ? real : path;
}

std::optional<std::string> FakeDisk::Environment(const std::string& name) {
  auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

void FakeDisk::Exit(int status) {
  // After a power cut nothing is removed any more.
  if (!cut_) {
    // Removed straight from the map, without Count or Changed, so leaving can neither fail nor be
    // cut.
    for (const std::string& temp : temps_) nodes_.erase(temp);
  }
  temps_.clear();
  throw Exited{status};
}

// The temporary files that a run cut short left.

int FakeDisk::RemoveStaleTemps(const std::string& target, const AreaTable* /*table*/,
                               std::vector<std::string>* removed) {
  const std::string dir = HostParent(target);
  const std::string name = target.substr(target.rfind('/') + 1);
  // Collected first and removed afterwards, because erasing a node would break the loop over
  // nodes_.
  std::vector<std::string> stale;
  for (const auto& [path, node] : nodes_) {
    if (HostParent(path) != dir || temps_.count(path)) continue;
    std::string_view leaf = std::string_view(path).substr(path.rfind('/') + 1);
    // The target's name in any case, ".", a number, ".tmp".
    if (leaf.size() < name.size() + 6 || !leaf.ends_with(".tmp") || leaf[name.size()] != '.') {
      continue;
    }
    bool same = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
      same = same && std::toupper(static_cast<unsigned char>(leaf[i])) ==
                         std::toupper(static_cast<unsigned char>(name[i]));
    }
    std::string_view number = leaf.substr(name.size() + 1, leaf.size() - name.size() - 5);
    same = same && !number.empty() && number.find_first_not_of("0123456789") == number.npos;
    if (same && node.kind == Kind::kFile && node.link.empty() && !node.read_only) {
      stale.push_back(path);
    }
  }
  for (const std::string& path : stale) {
    // Counted for each file, so a fault on the second leaves the first removed and already named
    // in `removed`.
    if (int fault = Count(Call::kRemove)) return fault;
    nodes_.erase(path);
    removed->push_back(path.substr(path.rfind('/') + 1));
    Changed("remove " + path);
  }
  return 0;
}

}  // namespace core
