// Every host call of a sfapply run made to fail in turn, and a break before each: whatever
// happens, every list is its old bytes or its new ones, what the run said of an area is what
// happened to its list, and no temporary file is left.
#include <gtest/gtest.h>

#include "batchmakers/batch_maker.h"
#include "corvane/corvane.h"
#include "sfapply/sfapply.h"
#include "testing/run_program.h"

namespace sfapply {
namespace {

using core::FakeHost;
using core::testing::Describe;
using core::testing::Entry;
using core::testing::Fault;
using core::testing::Join;

// Host paths of the three areas, index for index with kShown below: "/bbs/c" is what MakeBoard
// gives to drive C:, so "/bbs/c/FILES/UTIL" is what the output calls "C:\FILES\UTIL".
const char* const kAreas[] = {"/bbs/c/FILES/UTIL", "/bbs/c/FILES/GAMES", "/bbs/c/FILES/TEXT"};
const char* const kShown[] = {"C:\\FILES\\UTIL\\SFFILES.BBS", "C:\\FILES\\GAMES\\SFFILES.BBS",
                              "C:\\FILES\\TEXT\\SFFILES.BBS"};

// What a list may hold after a run: `list` if it was not replaced, `pruned` if it was. For the
// third area the two are equal, so either check passes on it.
struct Area {
  std::string list;
  std::string pruned;
};

// Three areas with stale entries and their pruned lists; the first larger than one transfer
// buffer, the third already equal to its pruned list.
std::vector<Area> MakeBoard(FakeHost& host) {
  host.environment["DOSDRIVE_C"] = "/bbs/c";
  host.working = "/bbs/c/BBS";
  host.buffer_size = 4096;
  std::vector<Area> areas;
  std::vector<std::string> batch;
  for (int a = 0; a < 3; ++a) {
    std::string dir = kAreas[a];
    std::vector<std::string> lines = {"Header of area " + std::to_string(a)};
    std::vector<std::string> kept = lines;
    int entries = a == 0 ? 300 : 5;
    for (int i = 0; i < entries; ++i) {
      std::string name = "FILE" + std::to_string(i) + ".ZIP";
      // Every third entry is gone, from the second on, except in the third area. Of 300 entries
      // 100 go, which leaves 1 + 2 * 200 = 401 of 601 lines; of 5 entries numbers 1 and 4 go,
      // which leaves 1 + 2 * 3 = 7 of 11. CheckBoard and the clean run's expected output rely on
      // these counts.
      bool present = a == 2 || i % 3 != 1;
      if (present) host.AddFile(dir + "/file" + std::to_string(i) + ".zip", "");
      lines.push_back(Entry(name, "Description " + std::to_string(i)));
      lines.push_back("                                   | more on " + name);
      // An entry and its continuation line are kept or dropped together.
      if (present) {
        kept.push_back(lines[lines.size() - 2]);
        kept.push_back(lines.back());
      }
    }
    host.AddFile(dir + "/SFFILES.BBS", Join(lines));
    // The pruned list is written here rather than by running corvane, so the expected bytes come
    // from this loop alone.
    host.AddFile(dir + "/Sffiles.bb2", Join(kept));
    areas.push_back({Join(lines), Join(kept)});
    // Drops the six characters of "/bbs/c": "/bbs/c/FILES/UTIL" becomes "C:/FILES/UTIL\", and the
    // loop below turns the remaining slashes round.
    std::string prefix = "C:" + dir.substr(6) + "\\";
    for (char& c : prefix) c = c == '/' ? '\\' : c;
    batch.push_back(*batchmakers::CopyCommand(prefix));
  }
  host.AddFile("/bbs/c/BBS/Dremis.Bat", Join(batch));
  return areas;
}

int RunApply(FakeHost& host) {
  return core::testing::RunToStop(host, [&](core::Runtime& runtime) {
    Applier applier(runtime);
    applier.Run({"Dremis.Bat"});
  });
}

// Checks one finished run; `fault` is null for the run in which nothing was made to fail. The
// bytes of each list are checked first, then against what the output said of its area, then
// against the exit status.
void CheckBoard(FakeHost& host, const std::vector<Area>& areas, int status, const Fault* fault) {
  std::string what = fault ? Describe(*fault) : "clean run";
  for (const std::string& path : host.Paths()) {
    EXPECT_EQ(path.find(".tmp"), std::string::npos) << what << ": " << path << " was left";
  }
  for (int a = 0; a < 3; ++a) {
    std::optional<std::string> list = host.FileData(std::string(kAreas[a]) + "/SFFILES.BBS");
    bool old_bytes = list == areas[a].list;
    bool new_bytes = list == areas[a].pruned;
    EXPECT_TRUE(old_bytes || new_bytes) << what << ", area " << a;
    std::string shown = kShown[a];
    // An area the run never reported on, because it stopped earlier, has only the old-or-new check
    // above to pass.
    if (host.output.find(shown + ": ") == std::string::npos) continue;
    // Either wording claims that the list now equals its pruned list. The number is the kept-line
    // count from MakeBoard, 401 or 7, so a "not replaced" line falls through to the next branch.
    if (host.output.find(shown + ": unchanged") != std::string::npos ||
        host.output.find(shown + ": " + std::to_string(a == 0 ? 401 : 7)) != std::string::npos) {
      EXPECT_TRUE(new_bytes) << what << ", area " << a;
    } else if (!fault || fault->call != FakeHost::Call::kSettle) {
      // Only a flush after the rename can fail once the new list has its name.
      EXPECT_TRUE(old_bytes) << what << ", area " << a << ": " << host.output;
    }
  }
  // Status 0 promises that all three areas are done, even when a call was made to fail on the way.
  if (status == 0) {
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(host.FileData(std::string(kAreas[a]) + "/SFFILES.BBS"), areas[a].pruned) << what;
    }
  } else {
    ASSERT_TRUE(fault) << "the clean run failed with " << status << ": " << host.output;
    // The injected error has to come out as the exit status unchanged.
    EXPECT_EQ(status, fault->error) << what << ": " << host.output;
  }
}

TEST(EveryFaultTest, ABatchOfThreeAreas) {
  // Filled by the setup lambda and read by the check lambda, so both must capture it by reference.
  std::vector<Area> areas;
  int faults = core::testing::TryEveryFault(
      [&](FakeHost& host) { areas = MakeBoard(host); }, RunApply,
      [&](FakeHost& host, int status, const Fault* fault) {
        CheckBoard(host, areas, status, fault);
        if (!fault) {
          EXPECT_EQ(host.output,
                    "C:\\FILES\\UTIL\\SFFILES.BBS: 401 of 601 lines kept, 100 entries left out\r\n"
                    "C:\\FILES\\GAMES\\SFFILES.BBS: 7 of 11 lines kept, 2 entries left out\r\n"
                    "C:\\FILES\\TEXT\\SFFILES.BBS: unchanged: already its pruned list\r\n");
        }
      });
  // Guards against an empty pass: with few or no calls made to fail, the checks above would prove
  // little.
  EXPECT_GT(faults, 50);
  std::printf("faults tried over a batch of three areas: %d\n", faults);
}

TEST(EveryFaultTest, ABreakBeforeEveryCall) {
  FakeHost clean;
  std::vector<Area> areas = MakeBoard(clean);
  ASSERT_EQ(RunApply(clean), 0);
  // The clean run sets the range: its call count gives each position at which a break can come.
  for (int nth = 1; nth <= clean.TotalCalls(); ++nth) {
    FakeHost host;
    // The returned areas are dropped because MakeBoard builds the same bytes each time; those of
    // the clean host serve for comparison.
    MakeBoard(host);
    host.BreakAtCall(nth);
    int status = RunApply(host);
    std::string what = "a break before call " + std::to_string(nth);
    // Status 0 is accepted too, for a break that does not stop the run; the lists and temporary
    // files must pass either way.
    EXPECT_TRUE(status == 255 || status == 0) << what;
    for (const std::string& path : host.Paths()) {
      EXPECT_EQ(path.find(".tmp"), std::string::npos) << what << ": " << path << " was left";
    }
    for (int a = 0; a < 3; ++a) {
      std::optional<std::string> list = host.FileData(std::string(kAreas[a]) + "/SFFILES.BBS");
      EXPECT_TRUE(list == areas[a].list || list == areas[a].pruned) << what << ", area " << a;
    }
  }
}

}  // namespace
}  // namespace sfapply
