// The DOS host's replacement of a list through its backup, in DOS itself (DOSBox):
//   REPLTEST CHECK    in C:\R: the replacement, what it refuses, a step failing with a device
//                     error, and what RecoverBackup makes of each state a replacement cut off
//                     leaves; in C:\S, C:\T and C:\U the temporary names and the stale ones; a line
//                     per check, status 0 when all pass;
//   REPLTEST CUT n    the current directory's SFFILES.BBS replaced by "new" lines, but the
//                     program ends (status 3) before its nth DOS call of the replacement, as
//                     at a power cut: status 0 when the replacement was over by then;
//   REPLTEST RECOVER  RecoverBackup on the current directory's SFFILES.BBS: prints "none",
//                     "restored" or "removed".
#include <cstdint>
#include <string>
#include <vector>

#include "hosts/dos/dos_host.h"
#include "hosts/dos/tests/dos_faults.h"

namespace {

using core::Host;

core::DosReplaceHost* g_host = nullptr;
int g_failures = 0;

void Say(const std::string& text) {
  std::string line = text + "\r\n";
  g_host->Write(core::kStandardOutput, line.data(), line.size());
}

std::string Number(int value) {
  std::string digits;
  unsigned n = static_cast<unsigned>(value);
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + n % 10));
    n /= 10;
  } while (n);
  return digits;
}

void Check(bool ok, const std::string& what, const std::string& detail = "") {
  if (!ok) ++g_failures;
  Say((ok ? "ok   " : "FAIL ") + what + (ok || detail.empty() ? "" : ": " + detail));
}

const char* const kList = "SFFILES.BBS";
const char* const kBackup = "SFFILES.BB~";

// A file's bytes, "-" when it is not there.
std::string Get(const std::string& path) {
  core::Handle handle;
  if (g_host->OpenRead(path, &handle)) return "-";
  std::string data;
  char buffer[64];
  std::size_t got = 0;
  while (g_host->Read(handle, buffer, sizeof buffer, &got) == 0 && got > 0)
    data.append(buffer, got);
  g_host->Close(handle);
  return data;
}

// Writes a file as an output, "-" removes it.
void Put(const std::string& path, const std::string& data) {
  g_host->Remove(path);
  if (data == "-") return;
  core::Handle handle;
  std::string temp;
  if (g_host->CreateTemp(path, &handle, &temp) == 0) {
    g_host->Write(handle, data.data(), data.size());
    g_host->CommitTemp(handle, temp, path);
  }
}

// The temporary files in a directory (NAME.$xx).
int Temps(const std::string& dir) {
  std::string pattern = dir + "*.$??";
  core::dos::Registers r;
  r.ax = 0x4E00;
  r.cx = core::dos::kAnyFile;
  r.dx = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pattern.c_str()));
  int count = 0;
  for (int error = core::dos::Call(r); !error; error = core::dos::Call(r)) {
    ++count;
    r = core::dos::Registers{};
    r.ax = 0x4F00;
  }
  return count;
}

// Makes (39h) or removes (3Ah) a directory.
int Directory(std::uint16_t function, const std::string& path) {
  core::dos::Registers r;
  r.ax = static_cast<std::uint16_t>(function << 8);
  r.dx = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(path.c_str()));
  return core::dos::Call(r);
}

// The list's new bytes written beside it, then ReplaceTemp.
int Replace(const std::string& target, const std::string& data) {
  core::Handle handle;
  std::string temp;
  if (int error = g_host->CreateTemp(target, &handle, &temp)) return error;
  if (int error = g_host->Write(handle, data.data(), data.size())) return error;
  return g_host->ReplaceTemp(handle, temp, target, {});
}

std::string State(const std::string& dir) {
  return "list " + Get(dir + kList) + ", backup " + Get(dir + kBackup) + ", " + Number(Temps(dir)) +
         " temporary files";
}

void Replacements() {
  const std::string dir = "C:\\R\\", list = dir + kList, backup = dir + kBackup;
  struct Case {
    const char* what;
    const char* list;      // before, "-" for none
    const char* backup;    // before
    std::uint8_t failing;  // the function that meets a device error, 0 for none
    unsigned nth;          // its how manieth call
    int error;
    const char* list_after;
  };
  const Case cases[] = {
      {"the list replaced", "old", "-", 0, 0, 0, "new"},
      {"a backup there already: error 80", "old", "older", 0, 0, 80, "old"},
      {"no list: error 2", "-", "-", 0, 0, 2, "-"},
      {"the commit failing", "old", "-", 0x68, 1, 152, "old"},
      {"the list's rename to its backup failing", "old", "-", 0x56, 1, 152, "old"},
      {"the new file's rename failing: the list put back", "old", "-", 0x56, 2, 152, "old"},
  };
  for (const Case& c : cases) {
    Put(list, c.list);
    Put(backup, c.backup);
    if (c.failing) dos_faults::FailCall(c.failing, c.nth, 0x39, 0x0002);
    int error = Replace(list, "new");
    dos_faults::FailCall(0xFF, 0, 0, 0);
    std::string backup_after = std::string(c.backup);
    Check(error == c.error && Get(list) == c.list_after && Get(backup) == backup_after &&
              Temps(dir) == 0,
          std::string("replace: ") + c.what, "error " + Number(error) + ", " + State(dir));
  }
  // A list that became a directory while its new bytes were written (DOSBox sets no read-only
  // attribute, which the same test refuses): DOS would rename it all the same.
  Put(list, "old");
  core::Handle handle;
  std::string temp;
  int error = g_host->CreateTemp(list, &handle, &temp);
  g_host->Write(handle, "new", 3);
  Put(list, "-");
  Directory(0x39, list);
  if (!error) error = g_host->ReplaceTemp(handle, temp, list, {});
  int removed = Directory(0x3A, list);
  Check(error == core::kAccessDenied && removed == 0 && Get(backup) == "-" && Temps(dir) == 0,
        "replace: a list that became a directory since: error 5",
        "error " + Number(error) + ", " + State(dir));
  // The backup of a list named otherwise follows the same rule, and is gone at the end.
  Put(dir + "FILES.LST", "old");
  error = Replace(dir + "FILES.LST", "new");
  Check(error == 0 && Get(dir + "FILES.LST") == "new" && Get(dir + "FILES.LS~") == "-" &&
            Temps(dir) == 0,
        "replace: FILES.LST", "error " + Number(error));
  Put(dir + "FILES.LST", "-");
}

void Recoveries() {
  const std::string dir = "C:\\R\\", list = dir + kList, backup = dir + kBackup;
  struct Case {
    const char* what;
    const char* list;
    const char* backup;
    Host::Backup found;
    const char* list_after;
  };
  const Case cases[] = {
      {"the list alone", "old", "-", Host::Backup::kNone, "old"},
      {"the backup alone: put back", "-", "old", Host::Backup::kRestored, "old"},
      {"the list and its backup: the backup removed", "new", "old", Host::Backup::kRemoved, "new"},
      {"neither", "-", "-", Host::Backup::kNone, "-"},
  };
  for (const Case& c : cases) {
    Put(list, c.list);
    Put(backup, c.backup);
    Host::Backup found = Host::Backup::kNone;
    int error = g_host->RecoverBackup(list, &found);
    Check(error == 0 && found == c.found && Get(list) == c.list_after && Get(backup) == "-",
          std::string("recover: ") + c.what,
          "error " + Number(error) + ", found " + Number(static_cast<int>(found)) + ", " +
              State(dir));
  }
  Put(list, "-");
}

// What a run cut short left beside the list goes, with the area's table and without it: only
// names of the temporary files' exact form, only files (no directory), and never this run's
// own. (DOSBox keeps no read-only or hidden attribute that a program sets: those cases are
// left to the attribute test in the code.)
void StaleTemps() {
  const std::string dir = "C:\\S\\", list = dir + "Sffiles.bbs";
  Directory(0x39, "C:\\S");
  const char* const stale[] = {"SFFILES.$3A", "SFFILES.$F0"};
  const char* const kept[] = {"SFFILES.$3G", "SFFILES.$3",  "SFFILES.$",   "SFFILE.$3A",
                              "SFFILES.#3A", "SFFILES.BB~", "SFFILES.BB2", "SFFILES.3A"};
  for (int listed = 0; listed < 2; ++listed) {
    for (const char* name : stale) Put(dir + name, "cut short");
    for (const char* name : kept) Put(dir + name, "someone's");
    Directory(0x39, dir + "SFFILES.$5C");
    core::Handle handle;
    std::string ours;
    int error = g_host->CreateTemp(list, &handle, &ours);
    core::Names& names = g_host->names();
    names.Forget();
    names.Area(dir);
    std::vector<std::string> removed;
    if (!error) {
      error = g_host->RemoveStaleTemps(list, listed ? names.area_table() : nullptr, &removed);
    }
    // In the directory's order or the table's.
    std::string said;
    for (const std::string& name : removed) said += name + " ";
    bool ok = error == 0 &&
              (said == "SFFILES.$3A SFFILES.$F0 " || said == "SFFILES.$F0 SFFILES.$3A ") &&
              Get(ours) == "";
    for (const char* name : stale) ok = ok && Get(dir + name) == "-";
    for (const char* name : kept) ok = ok && Get(dir + name) == "someone's";
    // The table answers as the directory is now: what was removed is not there.
    bool present = true;
    names.PresentIn(dir, "SFFILES.$3A", &present);
    int directory = Directory(0x3A, dir + "SFFILES.$5C");
    Check(ok && !present && directory == 0,
          listed ? "stale temporary files: from the area's table"
                 : "stale temporary files: by find first",
          "error " + Number(error) + ", removed " + said + (present ? ", still present" : ""));
    g_host->Close(handle);
    g_host->DiscardTemp(ours);
    names.Forget();
    for (const char* name : kept) g_host->Remove(dir + name);
  }
}

std::string Hex(unsigned seed) {
  return {"0123456789ABCDEF"[(seed >> 4) & 15], "0123456789ABCDEF"[seed & 15]};
}

// The name a host tries first for its next temporary file beside `target`: the one after the
// name it gave last, which is made and discarded here.
std::string NextTempName(const std::string& target) {
  core::Handle handle;
  std::string temp;
  if (g_host->CreateTemp(target, &handle, &temp)) return "";
  g_host->Close(handle);
  g_host->DiscardTemp(temp);
  unsigned seed = 0;
  for (char c : temp.substr(temp.size() - 2)) {
    seed = seed * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  return temp.substr(0, temp.size() - 2) + Hex(seed + 1);
}

// A temporary name beside a target that is held already is passed over: one held by a
// directory, which DOS refuses to create a file over otherwise than a file, and the target's
// own when its name is of the temporary form and it is not there yet (the commit would remove
// the one for the other).
void HeldTempNames() {
  std::string dir = "C:\\U\\";
  Directory(0x39, "C:\\U");
  const std::string held = NextTempName(dir + "LIST.BBS");
  Directory(0x39, held);
  core::Handle handle;
  std::string temp;
  int error = g_host->CreateTemp(dir + "LIST.BBS", &handle, &temp);
  if (!error) g_host->Write(handle, "new", 3);
  if (!error) error = g_host->CommitTemp(handle, temp, dir + "LIST.BBS");
  int directory = Directory(0x3A, held);
  Check(error == 0 && temp != held && Get(dir + "LIST.BBS") == "new" && Get(temp) == "-" &&
            directory == 0,
        "temporary names: one a directory holds passed over",
        "error " + Number(error) + ", " + held + " held, temporary " + temp + ", list " +
            Get(dir + "LIST.BBS"));
  // DOSBox's FAT code leaves a file of no bytes under the directory's name when it refuses the
  // create: it is not this host's to remove, so it is left out of the checks that follow.
  g_host->Remove(held);
  g_host->Remove(dir + "LIST.BBS");
  Directory(0x3A, "C:\\U");
  dir = "C:\\T\\";
  Directory(0x39, "C:\\T");
  const std::string target = NextTempName(dir + "LIST.BBS");
  temp.clear();
  error = g_host->CreateTemp(target, &handle, &temp);
  if (!error) g_host->Write(handle, "new", 3);
  if (!error) error = g_host->CommitTemp(handle, temp, target);
  Check(error == 0 && temp != target && Get(target) == "new" && Get(temp) == "-",
        "temporary names: never the target's own",
        "error " + Number(error) + ", target " + target + ", temporary " + temp + ", target " +
            Get(target));
  g_host->Remove(target);
  // Nor is that target taken for a stale temporary file of its own, with the table or without.
  core::Names& names = g_host->names();
  for (int listed = 0; listed < 2; ++listed) {
    Put(dir + "LIST.$00", "the list");
    Put(dir + "LIST.$3A", "cut short");
    names.Forget();
    names.Area(dir);
    std::vector<std::string> removed;
    error =
        g_host->RemoveStaleTemps(dir + "list.$00", listed ? names.area_table() : nullptr, &removed);
    std::string said;
    for (const std::string& name : removed) said += name + " ";
    Check(error == 0 && said == "LIST.$3A " && Get(dir + "LIST.$00") == "the list" &&
              Get(dir + "LIST.$3A") == "-",
          listed ? "stale temporary files: a target of their form kept, from the area's table"
                 : "stale temporary files: a target of their form kept, by find first",
          "error " + Number(error) + ", removed " + said + ", list " + Get(dir + "LIST.$00"));
    names.Forget();
  }
  g_host->Remove(dir + "LIST.$00");
  g_host->Remove(dir + "LIST.$3A");
  Directory(0x3A, "C:\\T");
}

}  // namespace

int main() {
  dos_faults::Install();
  core::DosReplaceHost host;
  g_host = &host;
  std::vector<std::string> words = core::CommandArguments(0, nullptr);
  std::string mode = words.empty() ? "" : words[0];
  if (mode == "CUT" && words.size() == 2) {
    unsigned nth = 0;
    for (char c : words[1]) nth = nth * 10 + static_cast<unsigned>(c - '0');
    std::string data = "new line 1\r\nnew line 2\r\n";
    core::Handle handle;
    std::string temp;
    int error = host.CreateTemp(kList, &handle, &temp);
    if (!error) error = host.Write(handle, data.data(), data.size());
    dos_faults::EndAtCall(nth, 3);
    if (!error) error = host.ReplaceTemp(handle, temp, kList, {});
    dos_faults::EndAtCall(0, 0);
    Say("replaced: error " + Number(error));
    host.Exit(error ? 1 : 0);
  }
  if (mode == "RECOVER") {
    Host::Backup found = Host::Backup::kNone;
    int error = host.RecoverBackup(kList, &found);
    const char* const names[] = {"none", "restored", "removed"};
    Say(error ? "error " + Number(error) : names[static_cast<int>(found)]);
    host.Exit(error ? 1 : 0);
  }
  if (mode != "CHECK") {
    Say("usage: REPLTEST CHECK | CUT n | RECOVER");
    host.Exit(2);
  }
  Replacements();
  Recoveries();
  StaleTemps();
  HeldTempNames();
  host.Exit(g_failures ? 1 : 0);
}
