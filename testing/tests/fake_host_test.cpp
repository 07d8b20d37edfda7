// The in-memory host's replacement of a list, which the programs' tests lean on to show that a
// failure or a power cut at any step leaves every list its old bytes or its new ones.
#include "testing/fake_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "testing/run_program.h"

namespace core {
namespace {

const std::string kList = "/files/util/SFFILES.BBS";
const std::string kBackup = "/files/util/SFFILES.BB~";

// The replacement as a program makes it: the new bytes written beside the list, then put in
// place.
int Replace(FakeHost& host, const std::string& target, const std::string& data) {
  Handle handle;
  std::string temp;
  if (int error = host.CreateTemp(target, &handle, &temp)) return error;
  if (int error = host.Write(handle, data.data(), data.size())) return error;
  return host.ReplaceTemp(handle, temp, target, {});
}

// Names that are neither the list nor its backup: a temporary file left behind.
std::vector<std::string> Strays(const FakeHost& host) {
  std::vector<std::string> strays;
  for (const std::string& path : host.Paths()) {
    if (path.starts_with("/files/util/") && path != kList && path != kBackup) {
      strays.push_back(path);
    }
  }
  return strays;
}

TEST(FakeHostReplaceTest, TheNewBytesTakeTheListsPlaceInEitherWay) {
  struct Case {
    bool backup;
    std::vector<std::string> changes;
  };
  const Case cases[] = {
      {false,
       {"create /files/util/SFFILES.BBS.1.tmp /files/util/SFFILES.BBS",
        "flush /files/util/SFFILES.BBS.1.tmp",
        "replace /files/util/SFFILES.BBS.1.tmp /files/util/SFFILES.BBS"}},
      {true,
       {"create /files/util/SFFILES.BBS.1.tmp /files/util/SFFILES.BBS",
        "flush /files/util/SFFILES.BBS.1.tmp",
        "rename /files/util/SFFILES.BBS /files/util/SFFILES.BB~",
        "rename /files/util/SFFILES.BBS.1.tmp /files/util/SFFILES.BBS",
        "remove /files/util/SFFILES.BB~"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backup ? "by a backup" : "by a rename");
    FakeHost host;
    host.replace_by_backup = c.backup;
    host.AddFile(kList, "old\r\n");
    ASSERT_EQ(Replace(host, kList, "new\r\n"), 0);
    EXPECT_EQ(host.FileData(kList), "new\r\n");
    EXPECT_EQ(host.changes, c.changes);
    EXPECT_EQ(host.Paths().size(), 4u);  // "/", "/files", the area and its list
    EXPECT_EQ(host.OpenHandles(), 0u);
  }
}

TEST(FakeHostReplaceTest, AListThatIsALinkStaysALink) {
  for (bool backup : {false, true}) {
    SCOPED_TRACE(backup ? "by a backup" : "by a rename");
    FakeHost host;
    host.replace_by_backup = backup;
    host.AddFile("/store/util.bbs", "old\r\n");
    host.AddLink(kList, "/store/util.bbs");
    const std::string real = host.CanonicalPath(kList);
    ASSERT_EQ(real, "/store/util.bbs");
    ASSERT_EQ(Replace(host, real, "new\r\n"), 0);
    EXPECT_EQ(host.FileData(real), "new\r\n");
    EXPECT_EQ(host.FileData(kList), std::nullopt);  // still the link
    EXPECT_EQ(host.CanonicalPath(kList), real);
    // Handed the link itself, the host replaces the file it leads to all the same.
    ASSERT_EQ(Replace(host, kList, "newer\r\n"), 0);
    EXPECT_EQ(host.FileData(real), "newer\r\n");
    EXPECT_EQ(host.CanonicalPath(kList), real);
    EXPECT_EQ(host.Paths().size(), 6u);
  }
}

TEST(FakeHostReplaceTest, AListThatCannotBeReplacedIsLeftAsItIs) {
  struct Case {
    const char* what;
    bool backup;
    bool read_only;
    bool directory;
    bool backup_there;
    int error;
  };
  const Case cases[] = {
      {"read-only", false, true, false, false, kAccessDenied},
      {"read-only, by a backup", true, true, false, false, kAccessDenied},
      {"a directory", false, false, true, false, kAccessDenied},
      {"a backup already there", true, false, false, true, kFileExists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    host.replace_by_backup = c.backup;
    host.AddFile(kList, "old\r\n");
    if (c.backup_there) host.AddFile(kBackup, "older\r\n");
    Handle handle;
    std::string temp;
    ASSERT_EQ(host.CreateTemp(kList, &handle, &temp), 0);  // writable then
    host.Write(handle, "new\r\n", 5);
    // What became of the list since.
    if (c.read_only) host.AddFile(kList, "old\r\n", true);
    if (c.directory) host.AddDirectory(kList);
    EXPECT_EQ(host.ReplaceTemp(handle, temp, kList, {}), c.error);
    EXPECT_EQ(host.FileData(kList),
              c.directory ? std::nullopt : std::optional<std::string>("old\r\n"));
    EXPECT_EQ(host.FileData(kBackup),
              c.backup_there ? std::optional<std::string>("older\r\n") : std::nullopt);
    EXPECT_EQ(Strays(host), std::vector<std::string>{});
    EXPECT_EQ(host.OpenHandles(), 0u);
  }
  FakeHost host;
  EXPECT_EQ(Replace(host, kList, "new\r\n"), kPathNotFound);
  host.AddDirectory("/files/util");
  EXPECT_EQ(Replace(host, kList, "new\r\n"), kFileNotFound);
  EXPECT_EQ(Strays(host), std::vector<std::string>{});
}

// Every step failing in turn: the list is its old bytes when the call fails and its new bytes
// when it succeeds, and a backup left behind is recovered.
TEST(FakeHostReplaceTest, EveryFailedStepLeavesTheOldBytesOrTheNew) {
  const FakeHost::Call steps[] = {FakeHost::Call::kFlush, FakeHost::Call::kClose,
                                  FakeHost::Call::kReplace};
  for (bool backup : {false, true}) {
    for (FakeHost::Call step : steps) {
      for (int nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(::testing::Message() << (backup ? "by a backup" : "by a rename") << ", step "
                                          << static_cast<int>(step) << " failing its call " << nth);
        FakeHost host;
        host.replace_by_backup = backup;
        host.AddFile(kList, "old\r\n");
        host.FailNth(step, nth, kDeviceFault);
        int error = Replace(host, kList, "new\r\n");
        EXPECT_EQ(host.FileData(kList), error ? "old\r\n" : "new\r\n");
        EXPECT_EQ(Strays(host), std::vector<std::string>{});
        // Only the removal of the backup may fail with the new bytes in place.
        bool backup_left = backup && step == FakeHost::Call::kReplace && nth == 3;
        EXPECT_EQ(host.FileData(kBackup),
                  backup_left ? std::optional<std::string>("old\r\n") : std::nullopt);
        Host::Backup found;
        ASSERT_EQ(host.RecoverBackup(kList, &found), 0);
        EXPECT_EQ(found, backup_left ? Host::Backup::kRemoved : Host::Backup::kNone);
        EXPECT_EQ(host.FileData(kBackup), std::nullopt);
        EXPECT_EQ(host.FileData(kList), error ? "old\r\n" : "new\r\n");
      }
    }
  }
}

// The power cut after every change of the disk, then a new run's recovery: at the cut the list
// is under its own name or its backup's, and after the recovery it is its old bytes or its new
// ones, with no backup.
TEST(FakeHostReplaceTest, APowerCutAtAnyStepIsRecoveredToTheOldBytesOrTheNew) {
  for (bool backup : {false, true}) {
    SCOPED_TRACE(backup ? "by a backup" : "by a rename");
    std::vector<std::string> seen;
    int cuts = testing::TryEveryCut(
        [&](FakeHost& host) {
          host.replace_by_backup = backup;
          host.AddFile(kList, "old\r\n");
        },
        [](FakeHost& host) {
          int error = Replace(host, kList, "new\r\n");
          EXPECT_EQ(error, 0);
          return error;
        },
        [&](FakeHost& host, int cut) {
          SCOPED_TRACE(::testing::Message() << "cut after change " << cut);
          std::optional<std::string> list = host.FileData(kList), old = host.FileData(kBackup);
          seen.push_back(list.value_or("-") + " " + old.value_or("-"));
          EXPECT_TRUE(list == "old\r\n" || list == "new\r\n" || (!list && old == "old\r\n"));
          Host::Backup found;
          ASSERT_EQ(host.RecoverBackup(kList, &found), 0);
          EXPECT_EQ(found, old ? (list ? Host::Backup::kRemoved : Host::Backup::kRestored)
                               : Host::Backup::kNone);
          EXPECT_EQ(host.FileData(kList), list ? list : old);
          EXPECT_EQ(host.FileData(kBackup), std::nullopt);
          // A temporary file that a cut left never stands in a replacement's way.
          ASSERT_EQ(Replace(host, kList, "newer\r\n"), 0);
          EXPECT_EQ(host.FileData(kList), "newer\r\n");
        });
    EXPECT_EQ(cuts, backup ? 5 : 3);
    // Every state the replacement passes through was cut in.
    std::vector<std::string> states = {"old\r\n -", "new\r\n -"};
    if (backup) states = {"old\r\n -", "- old\r\n", "new\r\n old\r\n", "new\r\n -"};
    for (const std::string& state : states) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), state), seen.end()) << state;
    }
  }
}

TEST(FakeHostReplaceTest, NothingReachesTheDiskAfterACut) {
  FakeHost host;
  host.AddFile(kList, "old\r\n");
  Handle handle;
  std::string temp;
  host.CutAfterChange(1);
  EXPECT_THROW(host.CreateTemp(kList, &handle, &temp), FakeHost::Cut);
  ASSERT_TRUE(host.IsCut());
  std::vector<std::string> paths = host.Paths();
  EXPECT_EQ(host.Write(handle, "new", 3), kDriveNotReady);
  EXPECT_EQ(host.ReplaceTemp(handle, temp, kList, {}), kDriveNotReady);
  EXPECT_EQ(host.Remove(kList), kDriveNotReady);
  host.DiscardTemp(temp);
  // The program's clean-up on its way out removes nothing: the temporary file stays.
  EXPECT_THROW(host.Exit(3), FakeHost::Exited);
  EXPECT_EQ(host.Paths(), paths);
  EXPECT_EQ(host.FileData(temp), "");
  host.Restart();
  EXPECT_EQ(host.OpenHandles(), 0u);
  EXPECT_EQ(Replace(host, kList, "new\r\n"), 0);
  EXPECT_EQ(host.FileData(kList), "new\r\n");
  EXPECT_EQ(host.FileData(temp), "");
}

TEST(FakeHostReplaceTest, RecoveryPutsABackupBackOrRemovesIt) {
  struct Case {
    const char* what;
    bool backup;
    std::optional<std::string> list, old;
    Host::Backup found;
    std::optional<std::string> list_after, old_after;
  };
  const Case cases[] = {
      {"the list alone", true, "list", std::nullopt, Host::Backup::kNone, "list", std::nullopt},
      {"the backup alone", true, std::nullopt, "old", Host::Backup::kRestored, "old", std::nullopt},
      {"both", true, "new", "old", Host::Backup::kRemoved, "new", std::nullopt},
      {"neither", true, std::nullopt, std::nullopt, Host::Backup::kNone, std::nullopt,
       std::nullopt},
      // A host that renames over a list leaves no backup, and takes none for one.
      {"both, by a rename", false, "new", "old", Host::Backup::kNone, "new", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    host.replace_by_backup = c.backup;
    host.AddDirectory("/files/util");
    if (c.list) host.AddFile(kList, *c.list);
    if (c.old) host.AddFile(kBackup, *c.old);
    Host::Backup found = Host::Backup::kRemoved;
    if (c.found == Host::Backup::kRemoved) found = Host::Backup::kNone;
    EXPECT_EQ(host.RecoverBackup(kList, &found), 0);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(host.FileData(kList), c.list_after);
    EXPECT_EQ(host.FileData(kBackup), c.old_after);
  }
  FakeHost host;
  host.replace_by_backup = true;
  host.AddFile(kBackup, "old");
  host.FailNth(FakeHost::Call::kRecover, 1, kDeviceFault);
  Host::Backup found;
  EXPECT_EQ(host.RecoverBackup(kList, &found), kDeviceFault);
  EXPECT_EQ(host.FileData(kBackup), "old");
  EXPECT_EQ(host.FileData(kList), std::nullopt);
}

}  // namespace
}  // namespace core
