#include "sfapply/sfapply.h"

#include <algorithm>
#include <cstring>

#include "batchmakers/batch_maker.h"
#include "core/number_text.h"
#include "core/program_info.h"

namespace sfapply {
namespace {

using core::Host;
using core::LineFile;
using core::Names;
using pruning::Verdict;

constexpr std::string_view kCopy = "Copy ";
using pruning::kPrunedListName;
using pruning::PrunedListName;
// The longest batch line read: a copy of two paths of the longest a system takes (32,767
// characters, on Windows), each "%" doubled and both quoted; the batch makers write no longer.
constexpr std::size_t kLongestBatchLine = 4 * 32768 + 64;
constexpr core::LineLimit kBatchLineLimit{kLongestBatchLine, core::kInvalidData,
                                          "a line longer than any the batch makers write"};

using core::BySwitches;

// The help, whose first line is the usage screen.
constexpr const char* kHelp[] = {
    BySwitches("usage: SFAPPLY [/N] [/V] BATCH", "usage: sfapply [-n|--dry-run] [-v] BATCH"),
    "Carries out a copy batch of Dremis or Tolbek (Dremis.Bat, Tolbek.Bat): each area's",
    "pruned list Sffiles.bb2 takes the place of its list SFFILES.BBS, but only when it is",
    "still the list less the entries whose file is gone; a list changed since it was",
    "pruned is left as it is.",
    "",
    BySwitches("  /N  only say what would be done", "  -n, --dry-run  only say what would be done"),
    BySwitches("  /V  also show the lines left out",
               "  -v             also show the lines left out"),
    "",
    "Status: 0 when every list was replaced or already equal to its pruned list; otherwise",
    "that of the first area that was not: 2 no pruned list, 100 changed since it was pruned,",
    "or the error number. A batch line that the batch makers do not write: 13, nothing done.",
};

// What the shell shows: made where it is asked for, so that it takes no room among the constants.
constexpr core::ProgramTexts Texts() {
  return {"sfapply", kHelp, 1};
}

using core::Decimal;

// The buffer of the files of an area: where memory is short (on DOS, one segment holds the
// program and all its data) the smallest a line file takes, the list's too, so that lines of a
// few KB still find room; 0 (the host's size) elsewhere.
std::size_t SideBuffer(Host& host) {
  return host.BufferSize() < 16 * 1024 ? core::kLineEndWindow : 0;
}

// Where memory is short the new list is written 256 bytes at a time, as the lists being read
// need the room more; elsewhere through a buffer of the host's size for a list.
std::size_t NewListBuffer(Host& host) {
  return SideBuffer(host) ? 256 : 0;
}

// Whether two files hold the same bytes, read in small pieces (on DOS, once the lists' buffers
// are given back).
int SameBytes(Host& host, const std::string& a, const std::string& b, bool* same) {
  const std::size_t kPiece = std::max<std::size_t>(512, host.BufferSize() / 8);
  *same = false;
  core::Handle handles[2];
  core::FileId id;
  auto open = [&](const std::string& path, core::Handle* handle) {
    return core::kGuardsAreas ? host.OpenAreaFile(path, handle, &id) : host.OpenRead(path, handle);
  };
  if (int error = open(a, &handles[0])) return error;
  if (int error = open(b, &handles[1])) {
    host.Close(handles[0]);
    return error;
  }
  std::string pieces[2] = {std::string(kPiece, '\0'), std::string(kPiece, '\0')};
  std::size_t got[2] = {0, 0};
  int error = 0;
  for (;;) {
    for (int f = 0; f < 2 && !error; ++f) {
      // A short read is read on, so that both pieces are the same part of their files.
      got[f] = 0;
      for (std::size_t more = 1; !error && more > 0 && got[f] < kPiece; got[f] += more) {
        error = host.Read(handles[f], pieces[f].data() + got[f], kPiece - got[f], &more);
      }
    }
    if (error || got[0] != got[1] || std::memcmp(pieces[0].data(), pieces[1].data(), got[0])) {
      break;
    }
    if (got[0] < kPiece) {
      *same = true;
      break;
    }
  }
  host.Close(handles[0]);
  host.Close(handles[1]);
  return error;
}

}  // namespace

std::optional<std::string> BatchLineArea(std::string_view line) {
  // The first path is read back as the command interpreter reads it ("%%" as "%"), and the
  // line must then be the very one the batch makers write for its directory: the same
  // directory twice, the same quoting, nothing before or after.
  if (!line.starts_with(kCopy)) return std::nullopt;
  if (core::kGuardsAreas && line.size() > kLongestBatchLine) return std::nullopt;
  std::string_view rest = line.substr(kCopy.size());
  std::string_view written;
  if (!rest.empty() && rest[0] == '"') {
    std::size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    written = rest.substr(1, close - 1);
  } else {
    written = rest.substr(0, std::min(rest.find(' '), rest.size()));
  }
  std::string path;
  for (std::size_t i = 0; i < written.size(); ++i) {
    path += written[i];
    if (written[i] == '%' && i + 1 < written.size() && written[i + 1] == '%') ++i;
  }
  if (!path.ends_with(kPrunedListName)) return std::nullopt;
  path.resize(path.size() - (sizeof kPrunedListName - 1));
  // The batch makers join the name behind a directory prefix, which ends in a backslash.
  if (path.empty() || path.back() != '\\') return std::nullopt;
  std::optional<std::string> command = batchmakers::CopyCommand(path);
  if (!command || *command != line) return std::nullopt;
  return path;
}

std::span<const std::string_view> UsageLines() {
  static constexpr std::string_view kUsage[] = {kHelp[0]};
  return kUsage;
}

Applier::Applier(core::Runtime& runtime)
    : runtime_(runtime), pass_(runtime, SideBuffer(runtime.host())) {}

void Applier::Run(const std::vector<std::string>& arguments) {
  core::StartProgram(runtime_, Texts(), arguments);
  std::string batch;
  bool named = false;
  for (const std::string& argument : arguments) {
    if (core::IsSwitch(argument, BySwitches("/N", "-n"), BySwitches(nullptr, "--dry-run"))) {
      dry_run = true;
      continue;
    }
    if (core::IsSwitch(argument, BySwitches("/V", "-v"))) {
      verbose = true;
      continue;
    }
    if (core::LooksLikeSwitch(argument)) ShowUsage(1);
    if (named) ShowUsage(1);  // one batch at a time
    batch = argument;
    named = true;
  }
  if (!named) ShowUsage(1);
  // The batch is read twice: checked whole first, then carried out a line at a time, so that
  // what the run holds does not grow with the number of areas.
  bool lf = false;
  const long lines = ReadBatch(batch, &lf);
  std::string batch_path;
  BatchCheck(runtime_.names().ResolveExisting(batch, &batch_path), batch, 0, {});
  int status = 0;
  unsigned long offset = 0;
  std::string line;
  for (long number = 1; number <= lines; ++number) {
    std::optional<std::string> prefix;
    if (!ReadBatchLine(batch, batch_path, lf, &offset, &line)) prefix = BatchLineArea(line);
    // A batch changed since its first reading: what is left of it is not done.
    if (!prefix) BatchCheck(core::kInvalidData, batch, number, "changed while it was carried out");
    std::string().swap(line);  // the area has the memory
    int area_status = ApplyArea(*prefix);
    if (status == 0) status = area_status;
    if (after_area) after_area(runtime_);
  }
  runtime_.NormalStop(status);
}

void Applier::ShowUsage(int status) {
  core::ShowUsage(runtime_, Texts(), status);
}

long Applier::ReadBatch(const std::string& name, bool* lf) {
  // Short lines: the smallest buffer, freed before the first list is opened.
  LineFile batch(runtime_, core::kLineEndWindow);
  batch.Name(name);
  if (core::kGuardsAreas) batch.LimitLines(kBatchLineLimit);
  batch.OpenRead();
  runtime_.IoCheck();  // the failure names the batch
  *lf = batch.line_ends() == core::LineEnds::kLf;
  runtime_.IoCheck();
  long number = 0;
  for (;;) {
    bool end = batch.AtEnd();
    runtime_.IoCheck();
    if (end) break;
    std::string_view line = batch.ReadLineView();
    runtime_.IoCheck();
    ++number;
    // An empty line is refused too: the batch makers never write one.
    std::optional<std::string> prefix = BatchLineArea(line);
    if (!prefix) BatchCheck(core::kInvalidData, name, number, "not a line the batch makers write");
    // A drive that is not there means the batch was made for another mapping of drives, and
    // none of it is done; an area that is gone costs only itself, when its turn comes.
    if (int error = CheckArea(*prefix); error == core::kUnknownDrive) {
      // The directory as the batch names it, without the backslash that ends it.
      if (prefix->size() > 1 && (*prefix)[prefix->size() - 2] != ':') prefix->pop_back();
      prefix->append(": ");
      prefix->append(core::StandardReason(error));
      BatchCheck(error, name, number, *prefix);
    }
    BreakCheck();
  }
  batch.Close();
  runtime_.IoCheck();
  // The areas see the disk as it is when each is done.
  runtime_.names().Forget();
  return number;
}

void Applier::BatchCheck(int number, const std::string& batch, long line, std::string_view reason) {
  if (number == 0) return;
  std::string subject = batch;
  if (line > 0) {
    subject.append(" line ");
    subject.append(Decimal(line));
  }
  runtime_.set_pending(number, subject, reason);
  runtime_.IoCheck();
}

int Applier::CheckArea(const std::string& prefix) {
  // The directory, without the backslash that ends its prefix unless it is a root.
  std::string dir = prefix;
  bool root = dir.size() == 1 || (dir.size() == 3 && dir[1] == ':');
  if (!root) dir.pop_back();
  std::string host_dir;
  int error = runtime_.names().ResolveExisting(dir, &host_dir);
  if (error == core::kFileNotFound) error = core::kPathNotFound;
  // A host of DOS paths passes the path through, and its drive is found by looking at the
  // directory; elsewhere the name layer has looked already, drive and directories.
  if (!error && !root && runtime_.host().NativeDosPaths()) {
    core::Kind kind = core::Kind::kNone;
    error = runtime_.host().Stat(host_dir, &kind);
    if (!error && kind != core::Kind::kDirectory) error = core::kPathNotFound;
  }
  return error;
}

bool Applier::ReadBatchLine(const std::string& name, const std::string& path, bool lf,
                            unsigned long* offset, std::string* line) {
  Host& host = runtime_.host();
  line->clear();
  bool end = false;
  core::Handle handle;
  BatchCheck(host.OpenRead(path, &handle), name, 0, {});
  // The line is read from where the one before it ended, in pieces that take no heap.
  char piece[128];
  unsigned long used = 0;  // the line's bytes and its line end
  bool cr = false;         // the line ended with a CR, which an LF behind it belongs to
  bool too_long = false;
  bool done = false;
  int error = host.Seek(handle, *offset);
  while (!error && !done) {
    std::size_t got = 0;
    error = host.Read(handle, piece, sizeof piece, &got);
    if (error) break;
    if (got == 0) {
      // The end of the file: behind a last line without a line end, or the batch's end.
      end = used == 0;
      break;
    }
    for (std::size_t i = 0; i < got && !done; ++i) {
      char c = piece[i];
      if (cr) {
        if (c == '\n') ++used;
        done = true;
      } else if (c == '\x1a') {
        // A Ctrl-Z ends the file.
        end = used == 0;
        done = true;
      } else if (c == '\r') {
        ++used;
        cr = true;
      } else if (c == '\n' && lf) {
        ++used;
        done = true;
      } else {
        // A line longer than any the batch makers write is none of theirs: it is not held.
        if (line->size() < kLongestBatchLine) line->push_back(c);
        too_long = line->size() >= kLongestBatchLine;
        ++used;
      }
    }
  }
  if (too_long) line->clear();
  host.Close(handle);
  BatchCheck(error, name, 0, {});
  *offset += used;
  BreakCheck();
  return end;
}

void Applier::BreakCheck() {
  if (runtime_.host().BreakRequested()) runtime_.BreakStop();
}

void Applier::Say(std::string_view path, std::string_view text) {
  LineFile& out = runtime_.output();
  out.WriteText(path);
  out.WriteText(": ");
  out.WriteText(text);
  out.EndLine();
  runtime_.IoCheck();
}

int Applier::Fail(const std::string& path, int number, std::string_view reason,
                  std::string_view said) {
  // The host's words for a file it refused (a link it does not follow, a named pipe), if any.
  if (core::kGuardsAreas && reason.empty()) reason = runtime_.host().RefusalReason();
  if (reason.empty()) reason = core::StandardReason(number);
  if (said.empty()) {
    Say(path, "not replaced: " + std::string(reason) + " (error " + Decimal(number) + ")");
  } else {
    Say(path, said);
  }
  // Whatever standard output holds happened first: a log of both streams keeps the order.
  runtime_.output().Flush();
  runtime_.WriteReason(number, path, reason);
  return number;
}

std::uint64_t Applier::MixLine(std::uint64_t hash, std::string_view line) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  hash = (hash ^ line.size()) * kMultiplier;
  std::size_t i = 0;
  for (; i + 8 <= line.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, line.data() + i, 8);
    hash = ((hash ^ word) * kMultiplier) ^ (hash >> 31);
  }
  std::uint64_t tail = 0;
  if (i < line.size()) std::memcpy(&tail, line.data() + i, line.size() - i);
  return ((hash ^ tail) * kMultiplier) ^ (hash >> 31);
}

void Applier::WriteNewLine(LineFile* new_list, std::string_view line) {
  // A list that cannot be written is reported once the guard is done: an area changed since
  // its pruning says so first.
  if (dry_run || new_list_error_ || runtime_.pending()) return;
  new_list->WriteLine(line);
  if (int error = runtime_.pending()) {
    new_list_error_ = error;
    runtime_.set_pending(0);
  }
}

int Applier::BeginNewList(const std::string& prefix, const std::string& target,
                          LineFile* new_list) {
  if (second_pass_) return 0;  // nothing is written: the lines stay uncounted as the same
  writing_ = true;
  if (dry_run) return 0;
  new_list->CreateReplacement(target);
  new_list->set_line_ends(line_ends_);
  new_list_error_ = runtime_.pending();
  runtime_.set_pending(0);
  if (new_list_error_ || same_lines_ == 0) return 0;
  // The new list begins with the lines the guard found the same in both files: the pruned
  // list's first lines, read again. Their hash tells that they are the lines read the first
  // time, not those of a pruned list made anew in between.
  LineFile again(runtime_, core::kLineEndWindow);
  again.Name(PrunedListName(prefix));
  again.OpenAreaFile();
  std::uint64_t hash = 0;
  for (long i = 0; i < same_lines_ && !runtime_.pending(); ++i) {
    std::string_view line = again.ReadLineView();
    hash = MixLine(hash, line);
    WriteNewLine(new_list, line);
  }
  if (int error = runtime_.pending()) return error;
  BreakCheck();
  return hash == same_hash_ ? 0 : kChangedSincePruned;
}

int Applier::Guard(const std::string& prefix, const std::string& target, LineFile* new_list,
                   Count* count, long* changed_line) {
  // The pruned list must be the list's lines in order, each either there or one that the rule
  // drops now: an entry whose file is gone, or a line that continues such an entry. A line
  // that is in the pruned list is kept whatever the rule would say of it now (a header line, or
  // an entry whose file went after the pruning), and so are the lines that continue it.
  // Nothing is written while both files are the same: most lists lose nothing on most nights.
  LineFile& list = pass_.list();
  pruning::ListRule& rule = pass_.rule();
  line_ends_ = pass_.pruned_list().line_ends();
  if (int error = runtime_.pending()) return error;
  differs_ = false;
  writing_ = false;
  same_lines_ = 0;
  same_hash_ = 0;
  // Where memory is short (DOS), the new list is begun at once, so that no third file need be
  // read beside the two; a list found unchanged then has its new file discarded.
  if (SideBuffer(runtime_.host()) != 0) {
    if (int error = BeginNewList(prefix, target, new_list)) return error;
  }
  rule.Start(prefix, true);
  bool pruned_more = NextPrunedLine();
  if (int error = runtime_.pending()) return error;
  pruning::RuleLine ready;
  for (;;) {
    std::string_view line, list_end;
    if (!list.ReadBufferedLine(&line, &list_end)) {
      if (!pass_.ReadOn(list, &line)) {
        if (int error = runtime_.pending()) return error;
        break;
      }
      BreakCheck();
    }
    ++count->read;
    rule.Prepare(line, &ready, false);
    if (pruned_more && line == pruned_line_) {
      rule.KeepLast();
      ++count->kept;
      if (writing_) {
        WriteNewLine(new_list, pruned_line_);
      } else {
        ++same_lines_;
        same_hash_ = MixLine(same_hash_, pruned_line_);
      }
      pruned_more = NextPrunedLine();
      if (int error = runtime_.pending()) return error;
      continue;
    }
    Verdict verdict = rule.Judge(ready);
    if (int error = runtime_.pending()) return error;
    if (verdict == Verdict::kEntryDropped) {
      ++count->left_out;
    } else if (verdict != Verdict::kContinuationDropped) {
      *changed_line = count->read;
      return kChangedSincePruned;
    }
    if (showing_) {
      LineFile& out = runtime_.output();
      out.WriteText("  ");
      out.WriteLine(line);
      runtime_.IoCheck();
    }
    differs_ = true;
    if (!writing_) {
      if (int error = BeginNewList(prefix, target, new_list)) return error;
    }
  }
  // What the pruned list holds behind the list's last line: only the empty lines that the
  // pruning adds to a list shorter than its header, all of whose lines it copied.
  while (pruned_more) {
    if (!pruned_line_.empty() || count->kept != count->read) {
      *changed_line = count->read + 1;
      return kChangedSincePruned;
    }
    differs_ = true;
    if (!writing_) {
      if (int error = BeginNewList(prefix, target, new_list)) return error;
    }
    if (writing_) WriteNewLine(new_list, pruned_line_);
    ++count->added;
    pruned_more = NextPrunedLine();
    if (int error = runtime_.pending()) return error;
    BreakCheck();
  }
  return 0;
}

int Applier::SecondPass(const std::string& prefix, const std::string& list_name,
                        const core::FileId& list_id, const Count& first, bool show,
                        long* changed_line) {
  // The guard once more, writing nothing, over the list and the disk as they are now: an
  // entry left out whose file was uploaded since the area was first looked at is no longer
  // left out, and lines appended to the list since it was read are more lines.
  LineFile& list = pass_.list();
  LineFile& pruned_list = pass_.pruned_list();
  runtime_.names().Forget();
  pass_.Enter(prefix);
  pass_.OpenList();
  int error = runtime_.pending();
  // Another file under the list's name is not the list the new one was made from.
  if (!error && !(list.file_id() == list_id)) {
    error = core::kFileChanged;
    *changed_line = -1;
  }
  if (!error) pruned_list.OpenAreaFile();
  Count again;
  if (!error) error = runtime_.pending();
  second_pass_ = true;
  showing_ = show;
  if (!error) error = Guard(prefix, list_name, nullptr, &again, changed_line);
  second_pass_ = showing_ = false;
  runtime_.set_pending(0);
  list.Name({});
  pruned_list.Name({});
  ReleaseBuffers();
  if (!error && (again.read != first.read || again.kept != first.kept)) {
    // Lines appended since the list was read: the first of them is not in the pruned list.
    *changed_line = first.read + 1;
    error = kChangedSincePruned;
  }
  return error;
}

void Applier::ReleaseBuffers() {
  if (SideBuffer(runtime_.host()) == 0) return;
  pass_.list().ReleaseBuffer();
  pass_.pruned_list().ReleaseBuffer();
}

int Applier::ApplyArea(const std::string& prefix) {
  Host& host = runtime_.host();
  Names& names = runtime_.names();
  LineFile& list = pass_.list();
  LineFile& pruned_list = pass_.pruned_list();
  // How the area's lines name its list.
  const std::string path = pruning::ShownListName(prefix);
  const std::string list_name = pruning::ListName(prefix);
  // Each area sees the disk as it is now.
  names.Forget();
  std::string target;
  if (!dry_run) {
    // A replacement cut short (on a host that keeps a backup) is finished or undone first.
    bool exists = false;
    int error = names.ResolveForCreate(list_name, &target, &exists);
    Host::Backup found = Host::Backup::kNone;
    // The host that keeps a backup follows the list's links itself: no path is resolved here.
    if (!error) error = host.RecoverBackup(target, &found);
    BreakCheck();
    if (error) return Fail(path, error);
    if (found == Host::Backup::kRestored) {
      Say(path, "put back from its backup, which a replacement cut short had left");
    }
    // The area's directory is read once: again only when the backup changed it.
    if (found != Host::Backup::kNone) names.Forget();
  }
  pass_.Enter(prefix);
  // The list is replaced under its own name: the host follows a link only by its rule, and
  // the link stays a link. Its opening enters the area's directory: everything after is done
  // there, and a directory on its path swapped meanwhile takes nothing there.
  int error = names.ResolveExisting(list_name, &target);
  if (!error && !dry_run) {
    // What a run cut short left beside the list or the pruned list; with -v each is said.
    std::vector<std::string> removed;
    pass_.RemoveStaleTemps(&removed);
    if (verbose) {
      for (const std::string& name : removed) {
        Say(path, "removed " + name + ", which a run cut short had left");
      }
    }
  }
  std::string_view reason;
  if (!error) {
    pass_.OpenList();
    error = runtime_.pending();
  }
  // The file read, which must still be the one under the list's name when it is replaced.
  const core::FileId list_id = list.file_id();
  BreakCheck();
  if (!error) {
    reason = pass_.Utf16Refusal();
    error = reason.empty() ? runtime_.pending() : core::kInvalidData;
  }
  bool no_pruned_list = false;
  if (!error) {
    pruned_list.OpenAreaFile();
    error = runtime_.pending();
    no_pruned_list = error == core::kFileNotFound;
    // A pruned list that someone else wrote is not taken for the list: it must be the running
    // user's own, or the list's owner's (which is what corvane gives it, run as root).
    if (core::kGuardsAreas && !error && host.OwnedLike(pruned_list.handle(), list.handle())) {
      error = core::kAccessDenied;
      reason = "its pruned list belongs to another user";
    }
  }
  BreakCheck();
  // The new list, written beside the list under a temporary name; it goes with the area.
  LineFile new_list(runtime_, NewListBuffer(host));
  new_list_error_ = 0;
  Count count;
  long changed_line = 0;
  if (!error) error = Guard(prefix, target, &new_list, &count, &changed_line);
  runtime_.set_pending(0);
  // The files are closed before the list is replaced (a system may not rename an open file)
  // and before anything is said.
  list.Name({});
  pruned_list.Name({});
  ReleaseBuffers();
  // A pruned list of all the list's lines, and nothing more, is the list itself when their
  // bytes are the same; a list whose line ends differ (a last line without one, a Ctrl-Z
  // behind the last) takes the pruned list's bytes, as a copy would give it.
  bool unchanged = false;
  if (!error && !differs_) {
    std::string pruned_path;
    error = names.ResolveExisting(PrunedListName(prefix), &pruned_path);
    if (!error) error = SameBytes(host, target, pruned_path, &unchanged);
    BreakCheck();
    if (!error && !unchanged && !writing_) error = BeginNewList(prefix, target, &new_list);
    runtime_.set_pending(0);
    if (!error && unchanged) {
      // A new list begun at once is not needed, nor does a failure to begin it matter.
      new_list.Discard();
      new_list_error_ = 0;
    }
  }
  if (core::kGuardsAreas && error == core::kNotEnoughMemory && reason.empty()) {
    reason = core::kLineTooLong;
  }
  // A list whose new file could not be made or written is not replaced.
  if (!error) error = new_list_error_;
  // Just before the rename, the entries left out are looked up again and the list read again:
  // an upload made meanwhile is not lost, its area is said as changed. The new list is on the
  // disk first, so that the slow flush lies before that last look.
  if (!error && !unchanged && !dry_run) {
    new_list.FlushToDisk();
    error = runtime_.pending();
    runtime_.set_pending(0);
    if (!error) error = SecondPass(prefix, list_name, list_id, count, false, &changed_line);
  }
  if (error) {
    new_list.Discard();
    pass_.Leave();
    if (no_pruned_list) {
      return Fail(path, 2, "no pruned list: prune it first", "no pruned list: prune it first");
    }
    if (error == kChangedSincePruned && changed_line >= 0) {
      return Fail(path, error,
                  changed_line == 0
                      ? std::string("changed since it was pruned (its pruned list was made anew "
                                    "meanwhile): prune it again")
                      : "changed since it was pruned (line " + Decimal(changed_line) +
                            " of the list is not in its pruned list): prune it again",
                  "changed since it was pruned: prune it again");
    }
    return Fail(path, error, reason);
  }
  std::string said;
  if (unchanged) {
    said = "unchanged: already its pruned list";
  } else {
    std::string counts = Decimal(count.kept) + " of " + Decimal(count.read) + " lines";
    std::string left = ", " + Decimal(count.left_out) +
                       (count.left_out == 1 ? " entry" : " entries") + " left out";
    if (dry_run) {
      // What the real run would refuse is said as it says it.
      if (int check_error = host.CheckReplace(target)) {
        pass_.Leave();
        return Fail(path, check_error);
      }
      said = "would keep " + counts + left;
    } else {
      said = counts + " kept" + left;
      // The lines left out are shown from the list itself, which is gone once replaced on a
      // host that keeps a backup: the area's line comes first, and a failure after it.
      if (verbose) {
        Say(path, said);
        SecondPass(prefix, list_name, list_id, count, true, &changed_line);
      }
      new_list.Replace(target, list_id);
      if (int replace_error = runtime_.pending()) {
        runtime_.set_pending(0);
        pass_.Leave();
        return Fail(path, replace_error);
      }
      if (verbose) said.clear();
    }
  }
  BreakCheck();
  if (!said.empty()) Say(path, said);
  if (verbose && dry_run) SecondPass(prefix, list_name, list_id, count, true, &changed_line);
  pass_.Leave();
  return 0;
}

}  // namespace sfapply
