// Real faults on the real file system, for the built programs: a full disk, a read-only file
// system, permissions as an unprivileged user, broken standard output, signals and SIGKILL.
// Tests that need root (mount, setpriv) are skipped, visibly, without it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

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

// A list of `entries` lines naming fifty files over and over, and those files (empty): every
// entry is kept.
std::string MakeArea(const TempDir& dir, const std::string& area, int entries) {
  std::vector<std::string> lines = {"Header", "======"};
  for (int i = 0; i < entries; ++i) {
    // GCC 12 at -O3 gives a false -Wrestrict warning inside std::string's operator+ here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    std::string name = "F" + std::to_string(i % 50) + ".ZIP";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    lines.push_back(
        Entry(name, "A description of some length for file number " + std::to_string(i)));
    if (i < 50) dir.Write(area + "/" + name, "");
  }
  std::string list = Join(lines);
  dir.Write(area + "/SFFILES.BBS", list);
  return list;
}

bool AnyTemporaryFile(const TempDir& dir) {
  for (const std::string& name : dir.List()) {
    if (name.find(".tmp") != std::string::npos) return true;
  }
  return false;
}

TEST(RealFaultTest, AFullDiskStopsWith101AndLeavesNoPrunedList) {
  for (bool older_pruned_list : {false, true}) {
    TempDir dir;
    dir.MakeDirectory("disk");
    SmallDisk disk(dir / "disk", "256k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    std::string list = MakeArea(dir, "disk/AREA", 1800);  // about 150 KB
    if (older_pruned_list) dir.Write("disk/AREA/Sffiles.bb2", std::string(60000, 'x'));
    ProgramResult result =
        core::testing::RunProgram(kCorvane, {dir / "disk/AREA", "2"}, dir.path());
    EXPECT_EQ(result.status, 101) << result.output;
    EXPECT_EQ(dir.Read("disk/AREA/SFFILES.BBS"), list);
    EXPECT_FALSE(dir.Exists("disk/AREA/Sffiles.bb2"));
    EXPECT_FALSE(AnyTemporaryFile(dir));
  }
}

TEST(RealFaultTest, AreasOnManyFileSystemsNeedFewOpenFiles) {
  // More file systems than the committer keeps a directory open on, 300 areas in all, and no
  // more open files than a DOS machine's FILES=20.
  TempDir dir;
  std::vector<std::unique_ptr<SmallDisk>> disks;
  std::vector<std::string> listed;
  for (int d = 0; d < 12; ++d) {
    std::string disk = "disk" + std::to_string(d);
    dir.MakeDirectory(disk);
    disks.push_back(std::make_unique<SmallDisk>(dir / disk, "1m"));
    if (!disks.back()->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    for (int a = 0; a < 25; ++a) {
      std::string area = disk + "/AREA" + std::to_string(a);
      dir.Write(area + "/SFFILES.BBS", Join({"Header", Entry("KEEP.ZIP"), Entry("GONE.ZIP")}));
      dir.Write(area + "/keep.zip", "");
      listed.push_back(dir / area);
    }
  }
  dir.Write("Corvane.Dat", Join(listed));
  RunOptions options;
  options.open_files = 20;
  ProgramResult result = core::testing::RunProgram(kCorvane, {"CONFIG", "1"}, dir.path(), options);
  ASSERT_EQ(result.status, 0) << result.output;
  for (const std::string& area : listed) {
    std::string pruned = area.substr(dir.path().size() + 1) + "/Sffiles.bb2";
    EXPECT_EQ(dir.Read(pruned), Join({"Header", Entry("KEEP.ZIP")})) << area;
  }
  EXPECT_FALSE(AnyTemporaryFile(dir));
}

TEST(RealFaultTest, AReadOnlyFileSystemStopsWith150) {
  TempDir dir;
  dir.MakeDirectory("disk");
  SmallDisk disk(dir / "disk", "1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  std::string list = MakeArea(dir, "disk/AREA", 100);
  ASSERT_TRUE(disk.MakeReadOnly());
  ProgramResult result = core::testing::RunProgram(kCorvane, {dir / "disk/AREA", "2"}, dir.path());
  EXPECT_EQ(result.status, 150) << result.output;
  EXPECT_EQ(dir.Read("disk/AREA/SFFILES.BBS"), list);
  EXPECT_FALSE(dir.Exists("disk/AREA/Sffiles.bb2"));
}

TEST(RealFaultTest, PermissionsAsAnUnprivilegedUserStopWith5) {
  if (getuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as nobody";
  }
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  // An area whose directory nobody may not write.
  std::string locked = MakeArea(dir, "LOCKED", 10);
  // An area nobody may write, whose old pruned list belongs to root.
  std::string owned = MakeArea(dir, "OWNED", 10);
  chmod((dir / "OWNED").c_str(), 0777);
  dir.Write("OWNED/Sffiles.bb2", "root's\r\n");
  // A list nobody may not read.
  MakeArea(dir, "SECRET", 10);
  chmod((dir / "SECRET/SFFILES.BBS").c_str(), 0600);
  // A batch file nobody may not replace.
  dir.MakeDirectory("BBS");
  chmod((dir / "BBS").c_str(), 0777);
  dir.Write("BBS/Corvane.Dat", Join({dir / "OWNED"}));
  dir.Write("BBS/Dremis.Bat", "root's batch\r\n");
  for (const char* area : {"LOCKED", "OWNED", "SECRET"}) {
    ProgramResult result = RunAsNobody(kCorvane, {dir / area, "2"}, dir.path());
    EXPECT_EQ(result.status, 5) << area << ": " << result.output;
  }
  EXPECT_EQ(dir.Read("LOCKED/SFFILES.BBS"), locked);
  EXPECT_FALSE(dir.Exists("LOCKED/Sffiles.bb2"));
  EXPECT_EQ(dir.Read("OWNED/Sffiles.bb2"), "root's\r\n");
  ProgramResult batch = RunAsNobody(kDremis, {}, dir / "BBS");
  EXPECT_EQ(batch.status, 5) << batch.output;
  EXPECT_EQ(dir.Read("BBS/Dremis.Bat"), "root's batch\r\n");
  EXPECT_FALSE(AnyTemporaryFile(dir));
}

TEST(RealFaultTest, BrokenStandardOutputOfTheBatchMaker) {
  TempDir dir;
  dir.Write("Corvane.Dat", Join({"C:\\FILES"}));
  using Output = RunOptions::Output;
  const std::pair<Output, int> cases[] = {{Output::kClosed, core::kInvalidHandle},
                                          {Output::kBrokenPipe, core::kBrokenPipe},
                                          {Output::kFile, core::kDiskFull}};
  for (const auto& [output, status] : cases) {
    RunOptions options;
    options.output = output;
    options.output_file = "/dev/full";
    EXPECT_EQ(core::testing::RunProgram(kDremis, {}, dir.path(), options).status, status);
    EXPECT_EQ(dir.Read("Corvane.Dat"), Join({"C:\\FILES"}));
  }
}

// Whether the process has the file open.
bool HasOpen(pid_t pid, const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::path wanted = std::filesystem::canonical(file, error);
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (std::filesystem::read_symlink(fd.path(), error) == wanted) return true;
  }
  return false;
}

TEST(RealFaultTest, SignalsWhilePruningEndWith255AndLeaveNothingUnfinished) {
  // A long list, and the program stopped (SIGSTOP) once its pruned list is begun and while it
  // still reads the list: the signal comes while it is stopped, so it always comes in the
  // middle of the pruning. A run that was past it by then is tried again.
  TempDir dir;
  MakeArea(dir, "AREA", 400000);  // about 30 MB
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    bool caught = false;
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
      auto started = core::testing::StartProgram(kCorvane, {dir / "AREA", "2"}, dir.path());
      for (int i = 0; i < 200000 && !AnyTemporaryFile(dir); ++i) {
      }
      kill(started.pid, SIGSTOP);
      caught = AnyTemporaryFile(dir) && HasOpen(started.pid, dir / "AREA/SFFILES.BBS");
      if (caught) kill(started.pid, sig);
      kill(started.pid, SIGCONT);
      ProgramResult result = core::testing::WaitProgram(started);
      if (!caught) {
        std::filesystem::remove(dir / "AREA/Sffiles.bb2");
        continue;
      }
      EXPECT_EQ(result.status, 255) << sig;
      EXPECT_FALSE(dir.Exists("AREA/Sffiles.bb2")) << sig;
      EXPECT_FALSE(AnyTemporaryFile(dir)) << sig;
    }
    EXPECT_TRUE(caught) << "the pruned list was never begun";
  }
}

TEST(RealFaultTest, KilledAtAnyMomentNoPrunedListIsLeftUnlessComplete) {
  TempDir dir;
  std::string list = MakeArea(dir, "AREA", 400000);  // about 30 MB
  ProgramResult clean = core::testing::RunProgram(kCorvane, {dir / "AREA", "2"}, dir.path());
  ASSERT_EQ(clean.status, 0);
  const std::string complete = dir.Read("AREA/Sffiles.bb2");
  int interrupted = 0;
  for (int delay_ms : {0, 2, 5, 10, 20, 40, 80, 160, 320}) {
    std::filesystem::remove(dir / "AREA/Sffiles.bb2");
    auto started = core::testing::StartProgram(kCorvane, {dir / "AREA", "2"}, dir.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(started.pid, SIGKILL);
    ProgramResult result = core::testing::WaitProgram(started);
    if (result.status == 128 + SIGKILL) ++interrupted;
    if (dir.Exists("AREA/Sffiles.bb2")) {
      EXPECT_TRUE(dir.Read("AREA/Sffiles.bb2") == complete) << "killed after " << delay_ms << " ms";
    }
    // A temporary file may be left by SIGKILL, under a name no program reads.
    for (const std::string& name : dir.List()) {
      if (name.find(".tmp") != std::string::npos) std::filesystem::remove(dir / name);
    }
  }
  EXPECT_GT(interrupted, 0);
  EXPECT_EQ(dir.Read("AREA/SFFILES.BBS"), list);
}

}  // namespace
