// Every host call of a corvane run made to fail in turn, and names from outside made hostile:
// whatever happens, the lists stay as they were, no unfinished pruned list is left under its
// name, and areas are finished in order.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "corvane/corvane.h"
#include "testing/run_program.h"

namespace corvane {
namespace {

using core::FakeHost;
using core::testing::Describe;
using core::testing::Entry;
using core::testing::Fault;
using core::testing::Join;

const char* const kAreas[] = {"/bbs/c/FILES/UTIL", "/bbs/c/FILES/GAMES", "/bbs/c/FILES/TEXT"};
const char* const kOldPruned = "last month's pruned list\r\n";

struct Area {
  std::string list;
  std::string pruned;  // what a complete pruning gives
};

// Three areas: stale entries, case variants, a continuation line, a link (whose kind the
// listing does not give), an old pruned list, and a list larger than one transfer buffer.
std::vector<Area> MakeBoard(FakeHost& host) {
  host.environment["DOSDRIVE_C"] = "/bbs/c";
  host.working = "/bbs/c/BBS";
  host.AddFile("/bbs/c/BBS/Corvane.Dat",
               Join({"C:\\FILES\\UTIL", "c:\\files\\games\\", "\\FILES\\TEXT"}));
  std::vector<Area> areas;
  for (int a = 0; a < 3; ++a) {
    std::string dir = kAreas[a];
    std::vector<std::string> lines = {"Header of area " + std::to_string(a), "=========="};
    std::vector<std::string> kept = lines;
    int entries = a == 0 ? 2000 : 6;
    for (int i = 0; i < entries; ++i) {
      std::string name = "FILE" + std::to_string(i) + ".ZIP";
      bool present = i % 3 != 1;
      if (present) host.AddFile(dir + "/file" + std::to_string(i) + ".zip", "");
      lines.push_back(Entry(name, "Description " + std::to_string(i)));
      lines.push_back("                                   | more on " + name);
      if (present) {
        kept.push_back(lines[lines.size() - 2]);
        kept.push_back(lines.back());
      }
    }
    host.AddLink(dir + "/LINKED.ZIP", "file0.zip");
    lines.push_back(Entry("LINKED.ZIP"));
    kept.push_back(lines.back());
    host.AddFile(dir + "/SFFILES.BBS", Join(lines));
    host.AddFile(dir + "/Sffiles.bb2", kOldPruned);
    areas.push_back({Join(lines), Join(kept)});
  }
  return areas;
}

int RunCorvane(FakeHost& host, const std::vector<std::string>& arguments) {
  return core::testing::RunToStop(host, [&](core::Runtime& runtime) {
    Corvane corvane(runtime);
    corvane.Run(arguments);
  });
}

// What a pruned list is, in a word, so that a failure message stays short.
std::string StateOf(const std::optional<std::string>& pruned, const Area& area) {
  if (!pruned) return "absent";
  if (*pruned == kOldPruned) return "old";
  if (*pruned == area.pruned) return "complete";
  return "unfinished";
}

int CountLines(const std::string& text, const std::string& start) {
  int count = 0;
  for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
    ++count;
  }
  return count;
}

// What must hold after any run over the board, failed or not.
void CheckBoard(FakeHost& host, const std::vector<Area>& areas, int area_count, int status,
                const Fault* fault, bool lines_pass_at_once) {
  std::string what = fault ? Describe(*fault) : "clean run";
  for (const std::string& path : host.Paths()) {
    EXPECT_EQ(path.find(".tmp"), std::string::npos) << what << ": " << path << " was left";
  }
  for (int a = 0; a < 3; ++a) {
    EXPECT_TRUE(host.FileData(std::string(kAreas[a]) + "/SFFILES.BBS") == areas[a].list) << what;
  }
  if (status == 0) {
    for (int a = 0; a < area_count; ++a) {
      EXPECT_EQ(StateOf(host.FileData(std::string(kAreas[a]) + "/Sffiles.bb2"), areas[a]),
                "complete")
          << what << ", area " << a;
    }
    return;
  }
  ASSERT_TRUE(fault) << "the clean run failed with " << status;
  EXPECT_EQ(status, fault->error) << what;
  char line[32];
  std::snprintf(line, sizeof line, "Runtime error %03d at ", fault->error);
  EXPECT_TRUE(std::regex_search(host.output,
                                std::regex(std::string(line) + "[0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$")))
      << what << ": " << host.output;
  // Areas are finished in order: complete ones, then at most one that is gone or untouched,
  // then the rest. When progress lines pass at once, those shown tell where the run stopped.
  // A directory-list run removes every earlier pruned list before its first area, so the
  // rest are gone once it has started on its areas; a single-directory run leaves them.
  int shown = CountLines(host.output, "Fixing ");
  if (!lines_pass_at_once) {
    shown = 0;
    while (shown < area_count && StateOf(host.FileData(std::string(kAreas[shown]) + "/Sffiles.bb2"),
                                         areas[shown]) == "complete") {
      ++shown;
    }
    ++shown;
  }
  for (int a = 0; a < area_count; ++a) {
    std::string state = StateOf(host.FileData(std::string(kAreas[a]) + "/Sffiles.bb2"), areas[a]);
    if (a < shown - 1) {
      EXPECT_EQ(state, "complete") << what << ", area " << a;
    } else if (a == shown - 1) {
      EXPECT_NE(state, "unfinished") << what << ", area " << a;
    } else if (!lines_pass_at_once) {
      EXPECT_EQ(state, "old") << what << ", area " << a;
    } else if (shown > 0) {
      EXPECT_EQ(state, "absent") << what << ", area " << a;
    } else {
      // Stopped in the first pass, which cannot reach what it could not read.
      EXPECT_NE(state, "unfinished") << what << ", area " << a;
    }
  }
}

TEST(EveryFaultTest, ADirectoryListRunOfThreeAreas) {
  std::vector<Area> areas;
  int faults = core::testing::TryEveryFault(
      [&](FakeHost& host) {
        areas = MakeBoard(host);
        host.output_is_device = true;
      },
      [](FakeHost& host) {
        return RunCorvane(host, {"CONFIG", "2"});
      },
      [&](FakeHost& host, int status, const Fault* fault) {
        CheckBoard(host, areas, 3, status, fault, true);
      });
  EXPECT_GT(faults, 50);
  std::printf("faults tried over a directory-list run: %d\n", faults);
}

TEST(EveryFaultTest, ASingleDirectoryRun) {
  std::vector<Area> areas;
  int faults = core::testing::TryEveryFault(
      [&](FakeHost& host) { areas = MakeBoard(host); },
      [](FakeHost& host) {
        return RunCorvane(host, {"C:\\FILES\\UTIL", "2"});
      },
      [&](FakeHost& host, int status, const Fault* fault) {
        CheckBoard(host, areas, 1, status, fault, false);
        // Output to a file is collected: the progress line is there unless writing it out
        // was the call that failed.
        if (!fault || fault->call != FakeHost::Call::kWrite) {
          EXPECT_EQ(host.output.substr(0, 34), "Fixing C:\\FILES\\UTIL\\SFFiles.BBS\r\n");
        }
      });
  std::printf("faults tried over a single-directory run: %d\n", faults);
}

// Names in a list and lines of Corvane.Dat come from other people. Whatever they hold, the
// only changes on the disk are pruned lists (and their temporary files) in listed directories.
TEST(OutsideInputTest, NoNameCanMakeCorvaneChangeAnythingButItsOwnOutputs) {
  FakeHost host;
  host.environment["DOSDRIVE_C"] = "/bbs/c";
  host.working = "/bbs/c/BBS";
  host.AddFile("/bbs/c/AUTOEXEC.BAT", "@ECHO OFF\r\n");
  host.AddFile("/etc/passwd", "root:x:0:0\n");
  const std::vector<std::string> hostile_names = {"..\\..\\..\\etc\\passwd",
                                                  "/etc/passwd",
                                                  "C:\\AUTOEXEC.BAT",
                                                  "..\\AUTOEXEC.BAT",
                                                  "CON",
                                                  "NUL",
                                                  "Sffiles.bbs",
                                                  "Sffiles.bb2",
                                                  "*.*",
                                                  "\\",
                                                  "..",
                                                  ".",
                                                  "C:",
                                                  "%PATH%",
                                                  std::string("A\0B", 3),
                                                  "\x1b[2J",
                                                  "\xff\xfe"};
  std::vector<std::string> lines;
  for (const std::string& name : hostile_names) lines.push_back(Entry(name));
  host.AddFile("/bbs/c/FILES/SFFILES.BBS", Join(lines));
  host.AddFile("/bbs/c/SFFILES.BBS", Join(lines));
  host.AddFile("/SFFILES.BBS", Join(lines));
  host.AddFile("/bbs/c/BBS/Corvane.Dat",
               Join({"C:\\FILES", "..\\..\\..\\..", "/", "C:\\FILES\\..\\..\\..", "",
                     "C:\\FILES\\Sffiles.bbs"}));
  const std::set<std::string> listed = {"/bbs/c/FILES", "/bbs/c", "/"};
  int status = RunCorvane(host, {"CONFIG", "0"});
  // The line naming the list itself as a directory stops the run with 3.
  EXPECT_EQ(status, 3) << host.output;
  ASSERT_FALSE(host.changes.empty());
  for (const std::string& change : host.changes) {
    if (change == "settle") continue;
    std::string path = change.substr(change.rfind(' ') + 1);
    std::size_t slash = path.rfind('/');
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    std::string name = path.substr(slash + 1);
    EXPECT_TRUE(listed.count(dir)) << change;
    EXPECT_EQ(name.substr(0, 11), "Sffiles.bb2") << change;
  }
  EXPECT_EQ(host.FileData("/bbs/c/AUTOEXEC.BAT"), "@ECHO OFF\r\n");
  EXPECT_EQ(host.FileData("/etc/passwd"), "root:x:0:0\n");
  EXPECT_EQ(host.FileData("/bbs/c/FILES/SFFILES.BBS"), Join(lines));
}

}  // namespace
}  // namespace corvane
