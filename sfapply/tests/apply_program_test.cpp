// The built sfapply on the real file system, after the built corvane and dremis: a link, a full
// disk, a read-only file system, permissions as an unprivileged user, and SIGKILL before every
// call it makes to the host. Tests that need root (mount, setpriv) are skipped, visibly,
// without it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "testing/run_program.h"
#include "testing/small_disk.h"

namespace {

using core::testing::Entry;
using core::testing::Join;
using core::testing::ProgramResult;
using core::testing::RunAsNobody;
using core::testing::RunOptions;
using core::testing::SmallDisk;
using core::testing::TempDir;

const std::string kCorvane = CORVANE_PROGRAM;
const std::string kDremis = DREMIS_PROGRAM;
const std::string kSfapply = SFAPPLY_PROGRAM;
const std::string kKilledSfapply = KILLED_SFAPPLY_PROGRAM;

// An area of `entries` entries naming fifty files over and over, of which those of even
// number are there: the pruning keeps half of the entries.
void MakeArea(const TempDir& dir, const std::string& area, int entries) {
  std::vector<std::string> lines = {"Header of " + area, "======"};
  for (int i = 0; i < entries; ++i) {
    // Appended, not added: GCC 12 at -O3 warns falsely (-Wrestrict) of "F" + a number.
    std::string name = std::to_string(i % 50);
    name.insert(0, 1, 'F');
    name += ".ZIP";
    lines.push_back(Entry(name, "A description of some length for entry " + std::to_string(i)));
    if (i < 50 && i % 2 == 0) dir.Write(area + "/" + name, "");
  }
  dir.Write(area + "/SFFILES.BBS", Join(lines));
}

// Prunes the areas (corvane CONFIG 2, from BBS) and writes the batch.
void PruneAndBatch(const TempDir& dir, const std::vector<std::string>& areas) {
  std::vector<std::string> listed;
  for (const std::string& area : areas) listed.push_back(dir / area);
  dir.Write("BBS/Corvane.Dat", Join(listed));
  ProgramResult pruned = core::testing::RunProgram(kCorvane, {"CONFIG", "2"}, dir / "BBS");
  ASSERT_EQ(pruned.status, 0) << pruned.output;
  ProgramResult batch = core::testing::RunProgram(kDremis, {}, dir / "BBS");
  ASSERT_EQ(batch.status, 0) << batch.output;
}

// Every name below the directory other than the board's own and the temporary files.
std::vector<std::string> Strangers(const TempDir& dir, const std::vector<std::string>& known) {
  std::vector<std::string> strangers;
  for (const std::string& name : dir.List()) {
    if (name.find(".tmp") != std::string::npos) continue;
    if (std::find(known.begin(), known.end(), name) == known.end()) strangers.push_back(name);
  }
  return strangers;
}

TEST(ApplyProgramTest, AListThatIsALinkStaysALinkAndItsFileIsReplaced) {
  TempDir dir;
  MakeArea(dir, "AREA", 10);
  std::filesystem::rename(dir / "AREA/SFFILES.BBS", dir / "lists.txt");
  std::filesystem::create_symlink("../lists.txt", dir / "AREA/SFFILES.BBS");
  PruneAndBatch(dir, {"AREA"});
  ProgramResult result = core::testing::RunProgram(kSfapply, {"Dremis.Bat"}, dir / "BBS");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "AREA/SFFILES.BBS"));
  EXPECT_EQ(dir.Read("lists.txt"), dir.Read("AREA/Sffiles.bb2"));
  for (const std::string& name : dir.List()) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

// A disk that cannot hold the new list beside the old one, and one that cannot be written: the
// area is not replaced, with the disk's error, and the other area still is.
TEST(ApplyProgramTest, AFullOrReadOnlyDiskLeavesTheListAsItWas) {
  for (bool read_only : {false, true}) {
    TempDir dir;
    dir.MakeDirectory("disk");
    SmallDisk disk(dir / "disk", "256k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    MakeArea(dir, "disk/AREA", 1500);  // about 110 KB, of which the pruning keeps half
    MakeArea(dir, "OTHER", 10);
    PruneAndBatch(dir, {"disk/AREA", "OTHER"});
    // What the pruned list takes leaves less room than the new list needs.
    dir.Write("disk/FILLER", std::string(read_only ? 0 : 60000, 'x'));
    const std::string list = dir.Read("disk/AREA/SFFILES.BBS");
    if (read_only) {
      ASSERT_TRUE(disk.MakeReadOnly());
    }
    ProgramResult result = core::testing::RunProgram(kSfapply, {"Dremis.Bat"}, dir / "BBS");
    int error = read_only ? 150 : 101;
    EXPECT_EQ(result.status, error) << result.output;
    EXPECT_NE(result.output.find("AREA\\SFFILES.BBS: not replaced: "), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("(error " + std::to_string(error) + ")\r\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(dir.Read("disk/AREA/SFFILES.BBS"), list);
    EXPECT_EQ(dir.Read("OTHER/SFFILES.BBS"), dir.Read("OTHER/Sffiles.bb2"));
    for (const std::string& name : dir.List()) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
  }
}

// A board of nobody's, pruned: the area LOCKED's directory and READONLY's list cannot be
// written, FREE's can.
void MakeLockedBoard(TempDir& dir) {
  chmod(dir.path().c_str(), 0755);
  for (const char* area : {"LOCKED", "READONLY", "FREE"}) MakeArea(dir, area, 10);
  PruneAndBatch(dir, {"LOCKED", "READONLY", "FREE"});
  for (const std::string& name : dir.List()) {
    if (chown((dir / name).c_str(), 65534, 65534) != 0) FAIL() << name;
  }
  chmod((dir / "LOCKED").c_str(), 0555);
  chmod((dir / "READONLY/SFFILES.BBS").c_str(), 0444);
}

TEST(ApplyProgramTest, AListOrDirectoryThatCannotBeWrittenIsLeftWith5) {
  if (getuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as nobody";
  }
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(MakeLockedBoard(dir));
  std::map<std::string, std::string> lists;
  for (const char* area : {"LOCKED", "READONLY"}) {
    lists[area] = dir.Read(std::string(area) + "/SFFILES.BBS");
  }
  ProgramResult result = RunAsNobody(kSfapply, {"Dremis.Bat"}, dir / "BBS");
  EXPECT_EQ(result.status, 5) << result.output;
  EXPECT_NE(result.output.find("LOCKED\\SFFILES.BBS: not replaced: access denied (error 5)"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("READONLY\\SFFILES.BBS: not replaced: access denied (error 5)"),
            std::string::npos)
      << result.output;
  for (const auto& [area, list] : lists) EXPECT_EQ(dir.Read(area + "/SFFILES.BBS"), list) << area;
  EXPECT_EQ(dir.Read("FREE/SFFILES.BBS"), dir.Read("FREE/Sffiles.bb2"));
}

// What the real run would refuse, a run that only says what it would do says as it does, with
// the same status, and changes nothing.
TEST(ApplyProgramTest, ADryRunSaysWhatTheRealRunWouldRefuse) {
  if (getuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as nobody";
  }
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(MakeLockedBoard(dir));
  const std::vector<std::string> names = dir.List();
  const std::string free_list = dir.Read("FREE/SFFILES.BBS");
  ProgramResult dry = RunAsNobody(kSfapply, {"-n", "Dremis.Bat"}, dir / "BBS");
  EXPECT_EQ(dir.List(), names);
  EXPECT_EQ(dir.Read("FREE/SFFILES.BBS"), free_list);
  ProgramResult real = RunAsNobody(kSfapply, {"Dremis.Bat"}, dir / "BBS");
  EXPECT_EQ(dry.status, 5) << dry.output;
  EXPECT_EQ(dry.status, real.status);
  for (const char* area : {"LOCKED", "READONLY"}) {
    const std::string line =
        std::string(area) + "\\SFFILES.BBS: not replaced: access denied (error 5)";
    EXPECT_NE(dry.output.find(line), std::string::npos) << dry.output;
    EXPECT_NE(real.output.find(line), std::string::npos) << real.output;
  }
  EXPECT_NE(dry.output.find("FREE\\SFFILES.BBS: would keep"), std::string::npos) << dry.output;
  EXPECT_EQ(dry.error, real.error);
}

// Killed before each of its calls to the host in turn, every list is its old bytes or its new
// ones, nothing but temporary files is added, and the next run finishes the work and removes
// them.
TEST(ApplyProgramTest, KilledBeforeEveryHostCallEachListIsOldOrNew) {
  TempDir dir;
  const std::vector<std::string> areas = {"A", "B", "C"};
  MakeArea(dir, "A", 3000);  // more than one transfer buffer
  MakeArea(dir, "B", 10);
  MakeArea(dir, "C", 1);  // its one entry is kept: already its pruned list
  PruneAndBatch(dir, areas);
  std::map<std::string, std::pair<std::string, std::string>> board;  // old and new bytes
  for (const std::string& area : areas) {
    board[area] = {dir.Read(area + "/SFFILES.BBS"), dir.Read(area + "/Sffiles.bb2")};
  }
  const std::vector<std::string> known = dir.List();
  int killed = 0;
  for (int nth = 1; nth < 10000; ++nth) {
    for (const std::string& area : areas) dir.Write(area + "/SFFILES.BBS", board[area].first);
    RunOptions options;
    options.environment = {{"SFAPPLY_KILL_AT", std::to_string(nth)}};
    ProgramResult result =
        core::testing::RunProgram(kKilledSfapply, {"Dremis.Bat"}, dir / "BBS", options);
    std::string what = "killed before call " + std::to_string(nth);
    for (const std::string& area : areas) {
      std::string list = dir.Read(area + "/SFFILES.BBS");
      EXPECT_TRUE(list == board[area].first || list == board[area].second) << what << ", " << area;
    }
    EXPECT_EQ(Strangers(dir, known), std::vector<std::string>()) << what;
    if (result.status != 128 + SIGKILL) {
      EXPECT_EQ(result.status, 0) << what << ": " << result.output;
      break;
    }
    ++killed;
    ProgramResult again = core::testing::RunProgram(kSfapply, {"Dremis.Bat"}, dir / "BBS");
    EXPECT_EQ(again.status, 0) << what << ": " << again.output;
    for (const std::string& area : areas) {
      EXPECT_EQ(dir.Read(area + "/SFFILES.BBS"), board[area].second) << what << ", " << area;
    }
    // What the killed run left of its temporary files, the next one removed.
    for (const std::string& name : dir.List()) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << what << ": " << name;
    }
  }
  EXPECT_GT(killed, 10);
  std::printf("killed at %d steps\n", killed);
}

}  // namespace
