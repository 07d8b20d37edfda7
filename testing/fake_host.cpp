#include "testing/fake_host.h"

#include <algorithm>
#include <cstring>

#include "listio/dos_names.h"

namespace listio {
namespace {

std::string LastName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

FakeHost::FakeHost() {
  nodes_["/"] = Node{Kind::kDirectory, {}, false, false, {}};
}

void FakeHost::AddDirectory(const std::string& path, bool read_only) {
  if (path != "/" && !nodes_.count(HostParent(path))) AddDirectory(HostParent(path));
  Node& node = nodes_[path];
  node.kind = Kind::kDirectory;
  node.read_only = read_only;
}

void FakeHost::AddFile(const std::string& path, const std::string& data, bool read_only) {
  if (!nodes_.count(HostParent(path))) AddDirectory(HostParent(path));
  nodes_[path] = Node{Kind::kFile, data, read_only, false, {}};
}

void FakeHost::AddLink(const std::string& path, const std::string& target) {
  if (!nodes_.count(HostParent(path))) AddDirectory(HostParent(path));
  nodes_[path] = Node{Kind::kFile, {}, false, false, target};
}

void FakeHost::AddOther(const std::string& path) {
  if (!nodes_.count(HostParent(path))) AddDirectory(HostParent(path));
  nodes_[path] = Node{Kind::kOther, {}, false, false, {}};
}

void FakeHost::SetUnreadable(const std::string& path) {
  nodes_.at(path).unreadable = true;
}

std::optional<std::string> FakeHost::FileData(const std::string& path) const {
  auto it = nodes_.find(path);
  if (it == nodes_.end() || it->second.kind != Kind::kFile || !it->second.link.empty()) {
    return std::nullopt;
  }
  return it->second.data;
}

std::vector<std::string> FakeHost::Paths() const {
  std::vector<std::string> paths;
  for (const auto& [path, node] : nodes_) paths.push_back(path);
  return paths;
}

void FakeHost::FailNth(Call call, int nth, int error) {
  faults_[{static_cast<int>(call), nth}] = error;
}

int FakeHost::TotalCalls() const {
  int total = 0;
  for (int count : counts_) total += count;
  return total;
}

int FakeHost::Count(Call call) {
  if (cut_) return kDriveNotReady;
  if (break_at_ > 0 && TotalCalls() + 1 >= break_at_) break_requested_ = true;
  int kind = static_cast<int>(call);
  int nth = ++counts_[kind];
  auto fault = faults_.find({kind, nth});
  return fault == faults_.end() ? 0 : fault->second;
}

void FakeHost::Changed(const std::string& change) {
  changes.push_back(change);
  if (cut_after_ > 0 && static_cast<int>(changes.size()) >= cut_after_) {
    cut_after_ = 0;
    cut_ = true;
    throw Cut{};
  }
}

void FakeHost::Move(const std::string& from, const std::string& to) {
  auto node = nodes_.extract(from);
  nodes_.erase(to);
  node.key() = to;
  nodes_.insert(std::move(node));
}

void FakeHost::Restart() {
  cut_ = false;
  cut_after_ = 0;
  open_.clear();
  temps_.clear();
  faults_.clear();
  for (int& count : counts_) count = 0;
  break_at_ = 0;
  break_requested_ = false;
  output.clear();
}

const FakeHost::Node* FakeHost::Follow(const std::string& path, std::string* final_path) const {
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

bool FakeHost::ParentIsDirectory(const std::string& path) const {
  const Node* parent = Follow(HostParent(path));
  return parent && parent->kind == Kind::kDirectory;
}

int FakeHost::OpenRead(const std::string& path, Handle* handle) {
  if (int fault = Count(Call::kOpen)) return fault;
  if (!ParentIsDirectory(path)) return kPathNotFound;
  std::string final_path;
  const Node* node = Follow(path, &final_path);
  if (!node) return kFileNotFound;
  if (node->kind == Kind::kDirectory || node->unreadable) return kAccessDenied;
  *handle = next_handle_++;
  open_[*handle] = OpenFile{final_path, 0, false};
  return 0;
}

int FakeHost::CreateTemp(const std::string& target, Handle* handle, std::string* temp) {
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
  temps_.insert(*temp);
  *handle = next_handle_++;
  open_[*handle] = OpenFile{*temp, 0, true};
  Changed("create " + *temp + " " + target);
  return 0;
}

int FakeHost::CommitTemp(Handle handle, const std::string& temp, const std::string& target) {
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

int FakeHost::ReplaceTemp(Handle handle, const std::string& temp, const std::string& target,
                          const FileId& /*expected*/) {
  int error = Count(Call::kFlush);
  if (!error) Changed("flush " + temp);
  int close_error = Close(handle);
  if (!error) error = close_error;
  // The file replaced: the one the target's links lead to.
  std::string file;
  const Node* node = nullptr;
  if (!error && !ParentIsDirectory(target)) error = kPathNotFound;
  if (!error && !(node = Follow(target, &file))) error = kFileNotFound;
  if (!error && (node->kind != Kind::kFile || node->read_only)) error = kAccessDenied;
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
  Move(file, backup);
  Changed("rename " + file + " " + backup);
  if (int fault = Count(Call::kReplace)) {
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

int FakeHost::RecoverBackup(const std::string& target, Backup* found) {
  *found = Backup::kNone;
  if (int fault = Count(Call::kRecover)) return fault;
  if (!replace_by_backup) return 0;
  std::string file = target;
  Follow(target, &file);
  const std::string backup = BackupName(file);
  if (backup == file || !nodes_.count(backup)) return 0;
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

int FakeHost::Settle() {
  if (int fault = Count(Call::kSettle)) return fault;
  Changed("settle");
  return 0;
}

void FakeHost::DiscardTemp(const std::string& temp) {
  if (cut_) return;
  nodes_.erase(temp);
  temps_.erase(temp);
  Changed("discard " + temp);
}

int FakeHost::Remove(const std::string& path) {
  if (int fault = Count(Call::kRemove)) return fault;
  auto it = nodes_.find(path);
  if (it == nodes_.end()) return 0;
  if (it->second.link.empty() && (it->second.kind == Kind::kDirectory || it->second.read_only)) {
    return kAccessDenied;
  }
  if (Follow(HostParent(path))->read_only) return kAccessDenied;
  nodes_.erase(it);
  Changed("remove " + path);
  return 0;
}

int FakeHost::Read(Handle handle, char* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  if (int fault = Count(Call::kRead)) return fault;
  auto it = open_.find(handle);
  if (it == open_.end() || it->second.writing) return kInvalidHandle;
  const std::string& data = nodes_.at(it->second.path).data;
  std::size_t n = std::min(size, data.size() - it->second.position);
  if (read_limit) n = std::min(n, read_limit);
  std::memcpy(buffer, data.data() + it->second.position, n);
  it->second.position += n;
  *got = n;
  return 0;
}

int FakeHost::Write(Handle handle, const char* data, std::size_t size) {
  // The line on standard error comes after every operation a test may fail.
  if (handle == kStandardError) {
    error_output.append(data, size);
    return 0;
  }
  if (int fault = Count(Call::kWrite)) return fault;
  if (handle == kStandardOutput) {
    output.append(data, size);
    return 0;
  }
  auto it = open_.find(handle);
  if (it == open_.end() || !it->second.writing) return kInvalidHandle;
  nodes_.at(it->second.path).data.append(data, size);
  return 0;
}

int FakeHost::Close(Handle handle) {
  int fault = Count(Call::kClose);
  open_.erase(handle);  // the handle is gone even when its close fails
  return fault;
}

bool FakeHost::IsCharDevice(Handle handle) {
  return handle == kStandardOutput ? output_is_device : false;
}

int FakeHost::Stat(const std::string& path, Kind* kind) {
  if (int fault = Count(Call::kStat)) return fault;
  const Node* node = Follow(path);
  *kind = node ? node->kind : Kind::kNone;
  return 0;
}

int FakeHost::ListDirectory(const std::string& dir, DirListing* listing) {
  listing->Clear();
  if (int fault = Count(Call::kList)) return fault;
  std::string real;
  const Node* node = Follow(dir, &real);
  if (!node || node->kind != Kind::kDirectory) return kPathNotFound;
  if (node->unreadable) return kAccessDenied;
  std::string prefix = real == "/" ? "/" : real + "/";
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end(); ++it) {
    const std::string& path = it->first;
    if (path.compare(0, prefix.size(), prefix) != 0) break;
    if (path.find('/', prefix.size()) != std::string::npos) continue;
    Kind kind = !it->second.link.empty() ? Kind::kUnknown : it->second.kind;
    listing->Add(LastName(path), kinds_in_listing_ ? kind : Kind::kUnknown);
  }
  return 0;
}

std::string FakeHost::CanonicalPath(const std::string& path) {
  std::string real;
  return Follow(path, &real) ? real : path;
}

std::optional<std::string> FakeHost::Environment(const std::string& name) {
  auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

void FakeHost::Exit(int status) {
  // After a power cut nothing is removed any more.
  if (!cut_) {
    for (const std::string& temp : temps_) nodes_.erase(temp);
  }
  temps_.clear();
  throw Exited{status};
}

}  // namespace listio
