#include "hosts/posix/posix_host.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "hosts/listing/area_table.h"
#include "hosts/listing/with_resolver.h"
#include "testing/run_program.h"

namespace core {
namespace {

using testing::TempDir;

TEST(ErrorNumberTest, HostErrorsMapToTheProgramsNumbers) {
  const std::pair<int, int> cases[] = {
      {ENOENT, 2},  {ENOTDIR, 3},  {EMFILE, 4},   {ENFILE, 4},  {EACCES, 5},  {EPERM, 5},
      {EBADF, 6},   {ENOSPC, 101}, {EDQUOT, 101}, {EROFS, 150}, {EIO, 162},   {EPIPE, 109},
      {ENXIO, 152}, {EBUSY, 32},   {EXDEV, 17},   {EEXIST, 80}, {EINVAL, 87}, {ELOOP, 3},
  };
  for (const auto& [error, number] : cases) EXPECT_EQ(ErrorNumberFromErrno(error), number) << error;
  // No host error may look like success or like the break stop.
  for (int error = 0; error < 200; ++error) {
    int number = ErrorNumberFromErrno(error);
    EXPECT_NE(number, 0);
    EXPECT_NE(number, 255);
  }
}

class PosixHostTest : public ::testing::Test {
 protected:
  WithResolver<PosixHost> host_;
  TempDir dir_;
};

TEST_F(PosixHostTest, ListingsGiveKindsAndStatFollowsLinks) {
  dir_.Write("file", "x");
  dir_.MakeDirectory("sub");
  ASSERT_EQ(symlink("file", (dir_ / "link").c_str()), 0);
  ASSERT_EQ(symlink("gone", (dir_ / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  DirListing listing;
  ASSERT_EQ(host_.ListDirectory(dir_.path(), &listing), 0);
  std::map<std::string, Kind> kinds;
  for (std::size_t i = 0; i < listing.size(); ++i)
    kinds[std::string(listing.Name(i))] = listing.kind(i);
  EXPECT_EQ(kinds.size(), 5u);
  EXPECT_EQ(kinds["sub"], Kind::kDirectory);
  EXPECT_EQ(kinds["pipe"], Kind::kOther);
  EXPECT_NE(kinds["file"], Kind::kDirectory);
  const std::pair<const char*, Kind> stats[] = {
      {"file", Kind::kFile},     {"link", Kind::kFile},  {"dangling", Kind::kNone},
      {"sub", Kind::kDirectory}, {"pipe", Kind::kOther}, {"file/below", Kind::kNone},
  };
  for (const auto& [name, kind] : stats) {
    Kind got = Kind::kUnknown;
    EXPECT_EQ(host_.Stat(dir_ / name, &got), 0) << name;
    EXPECT_EQ(got, kind) << name;
  }
  EXPECT_EQ(host_.ListDirectory(dir_ / "none", &listing), kPathNotFound);
  EXPECT_EQ(host_.ListDirectory(dir_ / "file", &listing), kPathNotFound);
}

TEST_F(PosixHostTest, TemporaryOutputsAreRenamedIntoPlaceOrRemoved) {
  dir_.Write("Sffiles.bb2", "old");
  Handle handle;
  std::string temp;
  ASSERT_EQ(host_.CreateTemp(dir_ / "Sffiles.bb2", &handle, &temp), 0);
  EXPECT_EQ(std::filesystem::path(temp).parent_path(), dir_.path());
  EXPECT_GT(std::filesystem::path(temp).filename().string().size(), 12u);
  ASSERT_EQ(host_.Write(handle, "new\r\n", 5), 0);
  EXPECT_EQ(dir_.Read("Sffiles.bb2"), "old");
  ASSERT_EQ(host_.CommitTemp(handle, temp, dir_ / "Sffiles.bb2"), 0);
  ASSERT_EQ(host_.Settle(), 0);
  EXPECT_EQ(dir_.Read("Sffiles.bb2"), "new\r\n");
  ASSERT_EQ(host_.CreateTemp(dir_ / "other", &handle, &temp), 0);
  host_.Close(handle);
  host_.DiscardTemp(temp);
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"Sffiles.bb2"}));
}

TEST(PosixHostTempTest, TemporaryFilesNeverFollowOrOverwriteAPlantedName) {
  TempDir dir;
  dir.Write("victim", "precious");
  const std::string target = dir / "Sffiles.bb2";
  // The first two names this host will try are taken: a link to the victim and a file.
  ASSERT_EQ(symlink((dir / "victim").c_str(), TempName(target, 7).c_str()), 0);
  ASSERT_EQ(symlink((dir / "nothing").c_str(), TempName(target, 8).c_str()), 0);
  std::ofstream(TempName(target, 9)) << "someone's";
  WithResolver<PosixHost> host(7);
  Handle handle;
  std::string temp;
  ASSERT_EQ(host.CreateTemp(target, &handle, &temp), 0);
  EXPECT_EQ(temp, TempName(target, 10));
  ASSERT_EQ(host.Write(handle, "pruned\r\n", 8), 0);
  // A link planted under the final name is replaced, not written through.
  ASSERT_EQ(symlink((dir / "victim").c_str(), target.c_str()), 0);
  ASSERT_EQ(host.CommitTemp(handle, temp, target), 0);
  ASSERT_EQ(host.Settle(), 0);
  EXPECT_EQ(dir.Read("victim"), "precious");
  EXPECT_FALSE(dir.Exists("nothing"));
  EXPECT_EQ(dir.Read(std::filesystem::path(TempName(target, 9)).filename()), "someone's");
  EXPECT_EQ(dir.Read("Sffiles.bb2"), "pruned\r\n");
  EXPECT_FALSE(std::filesystem::is_symlink(target));
}

TEST_F(PosixHostTest, ReadOnlyTargetsAndDirectoriesRefuseOutputs) {
  dir_.Write("ro/Sffiles.bb2", "");
  chmod((dir_ / "ro/Sffiles.bb2").c_str(), 0444);
  dir_.MakeDirectory("rodir");
  chmod((dir_ / "rodir").c_str(), 0555);
  dir_.MakeDirectory("isdir/Sffiles.bb2");
  Handle handle;
  std::string temp;
  // Even for root, as a read-only file or directory is under DOS.
  EXPECT_EQ(host_.CreateTemp(dir_ / "ro/Sffiles.bb2", &handle, &temp), kAccessDenied);
  EXPECT_EQ(host_.CreateTemp(dir_ / "rodir/Sffiles.bb2", &handle, &temp), kAccessDenied);
  EXPECT_EQ(host_.CreateTemp(dir_ / "isdir/Sffiles.bb2", &handle, &temp), kAccessDenied);
  EXPECT_EQ(host_.CreateTemp(dir_ / "none/Sffiles.bb2", &handle, &temp), kPathNotFound);
  EXPECT_EQ(host_.OpenRead(dir_ / "isdir", &handle), kAccessDenied);
  EXPECT_EQ(host_.OpenRead(dir_ / "missing", &handle), kFileNotFound);
}

// The replacement of a list: the new bytes written beside it, then ReplaceTemp.
int Replace(Host& host, const std::string& target, const std::string& data) {
  Handle handle;
  std::string temp;
  if (int error = host.CreateTemp(target, &handle, &temp)) return error;
  if (int error = host.Write(handle, data.data(), data.size())) return error;
  return host.ReplaceTemp(handle, temp, target, {});
}

// Everything below the directory, links by their own names (TempDir::List resolves them).
std::vector<std::string> Entries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    names.push_back(entry.path().lexically_relative(dir.path()).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST_F(PosixHostTest, AReplacedListKeepsItsModeOwnerAndGroup) {
  struct Case {
    mode_t mode;
    uid_t uid;  // -1: the process's own
    gid_t gid;
  };
  const uid_t self = geteuid();
  const gid_t group = getegid();
  // Giving a file away takes root; otherwise only the bits change.
  const Case cases[] = {
      {0640, self, group},  {0604, self, group}, {0600, self, group},  {0755, self, group},
      {0660, 65534, 65534}, {0644, 0, 65534},    {0620, 12345, 54321},
  };
  for (const Case& c : cases) {
    if ((c.uid != self || c.gid != group) && self != 0) continue;
    SCOPED_TRACE(::testing::Message()
                 << std::oct << c.mode << std::dec << " " << c.uid << ":" << c.gid);
    TempDir dir;
    const std::string target = dir / "Sffiles.bbs";
    dir.Write("Sffiles.bbs", "old\r\n");
    ASSERT_EQ(chown(target.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    ASSERT_EQ(Replace(host_, target, "new\r\n"), 0);
    // On return, not at a later settle: the rename is made here and now.
    EXPECT_EQ(dir.Read("Sffiles.bbs"), "new\r\n");
    struct stat st = StatOf(target);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"Sffiles.bbs"}));
  }
}

TEST_F(PosixHostTest, AListThatIsALinkStaysALinkAndItsFileIsReplaced) {
  // The caller may hand over the resolved file (what CanonicalPath gives) or the link itself;
  // the temporary file is made beside the resolved file either way.
  for (bool resolved : {true, false}) {
    SCOPED_TRACE(resolved ? "the resolved path" : "the link");
    TempDir dir;
    dir.Write("store/lists/util.bbs", "old\r\n");
    ASSERT_EQ(chmod((dir / "store/lists/util.bbs").c_str(), 0640), 0);
    dir.MakeDirectory("files/util");
    // A chain: the area's list leads to a link in the store, which leads to the file.
    ASSERT_EQ(symlink("lists/util.bbs", (dir / "store/current").c_str()), 0);
    ASSERT_EQ(symlink("../../store/current", (dir / "files/util/Sffiles.bbs").c_str()), 0);
    const std::string list = dir / "files/util/Sffiles.bbs";
    const std::string real = host_.CanonicalPath(list);
    ASSERT_EQ(real, host_.CanonicalPath(dir / "store/lists/util.bbs"));
    Handle handle;
    std::string temp;
    ASSERT_EQ(host_.CreateTemp(real, &handle, &temp), 0);
    ASSERT_EQ(host_.Write(handle, "new\r\n", 5), 0);
    ASSERT_EQ(host_.ReplaceTemp(handle, temp, resolved ? real : list, {}), 0);
    EXPECT_TRUE(S_ISLNK(StatOf(list).st_mode));
    EXPECT_TRUE(S_ISLNK(StatOf(dir / "store/current").st_mode));
    EXPECT_EQ(dir.Read("files/util/Sffiles.bbs"), "new\r\n");
    EXPECT_EQ(dir.Read("store/lists/util.bbs"), "new\r\n");
    EXPECT_EQ(StatOf(real).st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(dir),
              (std::vector<std::string>{"files", "files/util", "files/util/Sffiles.bbs", "store",
                                        "store/current", "store/lists", "store/lists/util.bbs"}));
  }
}

TEST_F(PosixHostTest, AFailedReplacementLeavesTheListAndNoTemporaryFile) {
  // What happens to the list between the making of its temporary file and the replacement.
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> change;
    int error;
    const char* left;  // the list's bytes afterwards, nullptr for no file
    bool name_left;    // whether anything is under the list's name
  };
  const Case cases[] = {
      {"removed", [](const TempDir& d) { unlink((d / "Sffiles.bbs").c_str()); }, kFileNotFound,
       nullptr, false},
      {"made read-only", [](const TempDir& d) { chmod((d / "Sffiles.bbs").c_str(), 0444); },
       kAccessDenied, "old\r\n", true},
      {"a directory now",
       [](const TempDir& d) {
         unlink((d / "Sffiles.bbs").c_str());
         d.MakeDirectory("Sffiles.bbs");
       },
       kAccessDenied, nullptr, true},
      {"a link to nothing now",
       [](const TempDir& d) {
         unlink((d / "Sffiles.bbs").c_str());
         EXPECT_EQ(symlink("gone", (d / "Sffiles.bbs").c_str()), 0);
       },
       kFileNotFound, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("Sffiles.bbs", "old\r\n");
    const std::string target = dir / "Sffiles.bbs";
    Handle handle;
    std::string temp;
    ASSERT_EQ(host_.CreateTemp(target, &handle, &temp), 0);
    ASSERT_EQ(host_.Write(handle, "new\r\n", 5), 0);
    c.change(dir);
    EXPECT_EQ(host_.ReplaceTemp(handle, temp, target, {}), c.error);
    EXPECT_FALSE(std::filesystem::exists(temp));
    if (c.left) {
      EXPECT_EQ(dir.Read("Sffiles.bbs"), c.left);
    } else {
      EXPECT_FALSE(std::filesystem::is_regular_file(target));
    }
    EXPECT_EQ(dir.List(),
              c.name_left ? std::vector<std::string>{"Sffiles.bbs"} : std::vector<std::string>{});
  }
}

TEST_F(PosixHostTest, AReplacementAcrossFileSystemsFailsAndLeavesTheList) {
  // A link that leads to another file system: the temporary file, made beside the link, cannot
  // be renamed there.
  char pattern[] = "/dev/shm/sffiles-test-XXXXXX";
  if (!mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm";
  const std::string other = pattern;
  struct stat here = StatOf(dir_.path()), there = StatOf(other);
  if (here.st_dev == there.st_dev) {
    rmdir(pattern);
    GTEST_SKIP() << "/dev/shm is on the test directory's file system";
  }
  std::ofstream(other + "/list") << "old\r\n";
  const std::string target = dir_ / "Sffiles.bbs";
  ASSERT_EQ(symlink((other + "/list").c_str(), target.c_str()), 0);
  Handle handle;
  std::string temp;
  ASSERT_EQ(host_.CreateTemp(target, &handle, &temp), 0);
  ASSERT_EQ(host_.Write(handle, "new\r\n", 5), 0);
  EXPECT_EQ(host_.ReplaceTemp(handle, temp, target, {}), kNotSameDevice);
  EXPECT_EQ(dir_.Read("Sffiles.bbs"), "old\r\n");
  EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"Sffiles.bbs"}));
  std::filesystem::remove_all(other);
}

// As a user who is not root, in a child process, since the change of user is for good.
TEST(PosixHostOwnerTest, AsAUserWhoIsNotRootAListThatWouldChangeHandsIsLeftAsItIs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to be another user";
  const uid_t user = 65534;
  const gid_t own_group = 65534, member_of = 100, foreign = 54321;
  struct Case {
    const char* what;
    uid_t uid;
    gid_t gid;
    mode_t dir_mode;  // the directory's, once the temporary file is there
    int error;
  };
  const Case cases[] = {
      {"the user's list in a group the user is in", user, member_of, 0755, 0},
      {"the user's list in the user's group", user, own_group, 0755, 0},
      {"another user's list, writable by all", 0, own_group, 0755, kAccessDenied},
      {"the user's list in a group the user is not in", user, foreign, 0755, kAccessDenied},
      {"a directory made read-only", user, own_group, 0555, kAccessDenied},
      // Flushed all the same, and not reported as a failure once the list is replaced.
      {"a directory that cannot be read", user, own_group, 0333, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    dir.MakeDirectory("area");
    const std::string area = dir / "area", target = dir / "area/Sffiles.bbs";
    dir.Write("area/Sffiles.bbs", "old\r\n");
    ASSERT_EQ(chown(area.c_str(), user, own_group), 0);
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    ASSERT_EQ(chown(target.c_str(), c.uid, c.gid), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const gid_t groups[] = {own_group, member_of};
      if (setgroups(2, groups) != 0 || setresgid(own_group, own_group, own_group) != 0 ||
          setresuid(user, user, user) != 0) {
        _exit(254);
      }
      WithResolver<PosixHost> host;
      Handle handle;
      std::string temp;
      if (host.CreateTemp(target, &handle, &temp) != 0) _exit(253);
      if (host.Write(handle, "new\r\n", 5) != 0) _exit(252);
      if (chmod(area.c_str(), c.dir_mode) != 0) _exit(251);
      _exit(host.ReplaceTemp(handle, temp, target, {}));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    chmod(area.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.error);
    struct stat st = StatOf(target);
    EXPECT_EQ(dir.Read("area/Sffiles.bbs"), c.error ? "old\r\n" : "new\r\n");
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    // The temporary file is gone, except from a directory that no longer lets it be removed.
    std::vector<std::string> left = dir.List();
    EXPECT_EQ(left.size(), c.dir_mode == 0555 ? 3u : 2u);
  }
}

TEST_F(PosixHostTest, ADirectoryOfManyReadsIsListedWhole) {
  // Long names, so that the records outgrow one read of the directory.
  const std::string tail(200, 'x');
  for (int i = 0; i < 6000; ++i) {
    // Appended, not added: GCC 12 at -O3 warns falsely (-Wrestrict) of "n" + a number.
    std::string name = std::to_string(i);
    name.insert(0, 1, 'n');
    name += tail;
    dir_.Write(name, "");
  }
  dir_.MakeDirectory("sub");
  DirListing listing;
  ASSERT_EQ(host_.ListDirectory(dir_.path(), &listing), 0);
  ASSERT_EQ(listing.size(), 6001u);
  DirTable table(std::move(listing));
  for (int i : {0, 2999, 5999}) {
    Kind kind = Kind::kUnknown;
    std::string name = std::to_string(i);
    name.insert(0, 1, 'N');
    name.append(200, 'X');
    ASSERT_NE(table.Find(name, &kind), DirTable::kNotFound);
    EXPECT_EQ(kind, Kind::kFile);
  }
  Kind kind = Kind::kUnknown;
  EXPECT_NE(table.Find("SUB", &kind), DirTable::kNotFound);
  EXPECT_EQ(kind, Kind::kDirectory);
}

TEST_F(PosixHostTest, WhatAResolvedNameWasFoundToBeStandsForALookAtItButAnswersAlike) {
  // The resolver's look at a name or directory changes nothing of the removal, the creation or
  // the opening that follows: a read-only file or directory is refused, and a directory under a
  // list's name is not opened.
  dir_.Write("ro/Sffiles.bb2", "");
  chmod((dir_ / "ro/Sffiles.bb2").c_str(), 0444);
  dir_.Write("rw/Sffiles.bb2", "");
  dir_.MakeDirectory("rodir");
  chmod((dir_ / "rodir").c_str(), 0555);
  dir_.MakeDirectory("area/SFFILES.BBS");
  dir_.Write("list/SFFILES.BBS", "x\r\n");
  Names& names = host_.names();
  std::string path;
  for (const char* dir : {"ro", "rw"}) {
    ASSERT_EQ(names.ResolveExisting(dir_ / dir + "/Sffiles.bb2", &path), 0) << dir;
    EXPECT_EQ(host_.Remove(path), std::string(dir) == "ro" ? kAccessDenied : 0) << dir;
    EXPECT_EQ(dir_.Exists(std::string(dir) + "/Sffiles.bb2"), std::string(dir) == "ro") << dir;
  }
  Kind kind;
  ASSERT_EQ(host_.Stat(dir_ / "rodir", &kind), 0);
  Handle handle;
  std::string temp;
  EXPECT_EQ(host_.CreateTemp(dir_ / "rodir/Sffiles.bb2", &handle, &temp), kAccessDenied);
  for (const char* dir : {"area", "list"}) {
    names.Forget();
    names.Area(dir_ / dir + "/");
    ASSERT_EQ(names.ResolveExisting(dir_ / dir + "/Sffiles.bbs", &path), 0) << dir;
    EXPECT_EQ(path, dir_ / dir + "/SFFILES.BBS");
    int error = host_.OpenRead(path, &handle);
    if (std::string(dir) == "area") {
      EXPECT_EQ(error, kAccessDenied);
    } else {
      ASSERT_EQ(error, 0);
      host_.Close(handle);
    }
  }
  names.Forget();
}

TEST_F(PosixHostTest, PipesAreDevicesAndFilesAreNot) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_TRUE(host_.IsCharDevice(fds[1]));
  close(fds[0]);
  // A pipe closed by its reader is a failed write, not a killed program.
  EXPECT_EQ(host_.Write(fds[1], "x", 1), kBrokenPipe);
  close(fds[1]);
  dir_.Write("file", "");
  Handle handle;
  ASSERT_EQ(host_.OpenRead(dir_ / "file", &handle), 0);
  EXPECT_FALSE(host_.IsCharDevice(handle));
  host_.Close(handle);
}

// In an entered area, a list is opened only as a regular file, and through a link only by the
// link rule: the link the running user's or root's, leading in one step to a regular file of
// the running user, in the area's directory or one where nobody else can change a name.
TEST_F(PosixHostTest, InAnAreaAFileIsOpenedOnlyByTheLinkRule) {
  const bool root = geteuid() == 0;
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  dir_.Write("area/own.lst", "own\r\n");
  dir_.Write("steady/list", "steady\r\n");
  dir_.Write("shared/list", "shared\r\n");
  ASSERT_EQ(chmod((dir_ / "shared").c_str(), 0777), 0);
  dir_.Write("area/theirs.lst", "theirs\r\n");
  dir_.MakeDirectory("area/sub");
  // An area others write to, as uploaders do.
  ASSERT_EQ(chmod((dir_ / "area").c_str(), 0777), 0);
  ASSERT_EQ(mkfifo((dir_ / "area/pipe").c_str(), 0666), 0);
  struct Case {
    const char* name;  // in the area
    const char* link;  // its text, nullptr for no link
    bool others;       // the link (or file) belongs to another user (root only)
    int error;         // 0: opened, and reads `data`
    const char* data;
    bool refused;  // said as a link not followed, or a file that is not regular
  };
  const Case cases[] = {
      {"own.lst", nullptr, false, 0, "own\r\n", false},
      {"plain", "own.lst", false, 0, "own\r\n", false},
      {"steady", "../steady/list", false, 0, "steady\r\n", false},
      {"absolute", nullptr, false, 0, "steady\r\n", false},  // made below, absolute text
      {"shared", "../shared/list", false, kAccessDenied, nullptr, true},
      {"chain", "plain", false, kAccessDenied, nullptr, true},
      {"dangling", "gone", false, kFileNotFound, nullptr, false},
      {"through", "sub/../own.lst", false, kAccessDenied, nullptr, true},
      {"pipe", nullptr, false, kAccessDenied, nullptr, true},
      {"sub", nullptr, false, kAccessDenied, nullptr, false},
      {"theirs.lst", nullptr, true, 0, "theirs\r\n", false},
      {"their-link", "own.lst", true, kAccessDenied, nullptr, true},
      {"to-theirs", "theirs.lst", false, kAccessDenied, nullptr, true},
  };
  for (const Case& c : cases) {
    std::string path = dir_ / (std::string("area/") + c.name);
    if (c.link) {
      ASSERT_EQ(symlink(c.link, path.c_str()), 0) << c.name;
    }
  }
  ASSERT_EQ(symlink((dir_ / "steady/list").c_str(), (dir_ / "area/absolute").c_str()), 0);
  ASSERT_EQ(host_.EnterArea(dir_ / "area"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / (std::string("area/") + c.name);
    if (c.others) {
      if (!root) continue;
      ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
    }
    if (std::string(c.name) == "to-theirs") {
      if (!root) continue;
      ASSERT_EQ(chown((dir_ / "area/theirs.lst").c_str(), 65534, 65534), 0);
    }
    Handle handle;
    FileId id;
    EXPECT_EQ(host_.OpenAreaFile(path, &handle, &id), c.error);
    EXPECT_EQ(!host_.RefusalReason().empty(), c.refused) << host_.RefusalReason();
    if (c.error) continue;
    char buffer[32];
    std::size_t got = 0;
    ASSERT_EQ(host_.Read(handle, buffer, sizeof buffer, &got), 0);
    EXPECT_EQ(std::string(buffer, got), c.data);
    struct stat st {};
    ASSERT_EQ(fstat(handle, &st), 0);
    EXPECT_EQ(id, (FileId{static_cast<std::uint64_t>(st.st_dev), st.st_ino}));
    host_.Close(handle);
  }
  host_.LeaveArea();
}

// The replacement in an area: the file under the list's name must still be the one read.
TEST_F(PosixHostTest, InAnAreaAListSwappedUnderItsNameIsLeftAsItIs) {
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "swapped" : "the same");
    TempDir dir;
    dir.Write("Sffiles.bbs", "old\r\n");
    const std::string list = dir / "Sffiles.bbs";
    ASSERT_EQ(host_.EnterArea(dir.path()), 0);
    Handle read;
    FileId id;
    ASSERT_EQ(host_.OpenAreaFile(list, &read, &id), 0);
    host_.Close(read);
    Handle handle;
    std::string temp;
    ASSERT_EQ(host_.CreateTemp(list, &handle, &temp), 0);
    ASSERT_EQ(host_.Write(handle, "new\r\n", 5), 0);
    if (swapped) {
      // Another file of the same bytes takes the name, as an uploader could put there.
      dir.Write("other", "old\r\n");
      ASSERT_EQ(rename((dir / "other").c_str(), list.c_str()), 0);
    }
    EXPECT_EQ(host_.ReplaceTemp(handle, temp, list, id), swapped ? kFileChanged : 0);
    EXPECT_EQ(dir.Read("Sffiles.bbs"), swapped ? "old\r\n" : "new\r\n");
    EXPECT_EQ(dir.List(), std::vector<std::string>{"Sffiles.bbs"});
    host_.LeaveArea();
  }
}

// What a run cut short left beside a list: only a regular file of exactly the temporary form
// for that name goes, and only when no process holds it; a near miss, a link, a directory, a
// file with another link or without write permission, and a file being written all stay.
TEST(PosixHostStaleTempTest, OnlyTheExactFormThatNoRunHoldsIsRemoved) {
  TempDir dir;
  dir.Write("SFFILES.BBS", "list");
  const std::string target = dir / "SFFILES.BBS";
  auto leaf = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  const std::string stale = leaf(TempName(target, 1));
  const std::string lower = "sffiles.bbs" + stale.substr(11);  // the list's name in any case
  const std::string locked = leaf(TempName(target, 2));
  const std::string linked = leaf(TempName(target, 3));
  const std::string hard = leaf(TempName(target, 4));
  const std::string protect = leaf(TempName(target, 5));
  const std::string directory = leaf(TempName(target, 6));
  const std::string pipe = leaf(TempName(target, 7));
  const std::string ours = leaf(TempName(target, 8));
  for (const std::string& name : {stale, lower, locked, hard, protect}) dir.Write(name, "old");
  const std::vector<std::string> near_misses = {
      "SFFILES.BBS" + stale.substr(11, 6) + ".tmp.x",  // something behind
      "SFFILES.BBS.ABCDEF.tmp",                        // upper-case letters
      "SFFILES.BBS.abcde.tmp",                         // five
      "SFFILES.BBS.abcdefg.tmp",                       // seven
      "SFFILES.BBS.abc-ef.tmp",                        // another character
      "SFFILES.BB2" + stale.substr(11),                // another file's
      "XSFFILES.BBS" + stale.substr(11),               // another name
      "SFFILES.BBS" + stale.substr(11, 7) + ".TMP",    // another extension
  };
  for (const std::string& name : near_misses) dir.Write(name, "someone's");
  ASSERT_EQ(symlink(target.c_str(), (dir / linked).c_str()), 0);
  ASSERT_EQ(link((dir / hard).c_str(), (dir / "hard link").c_str()), 0);
  chmod((dir / protect).c_str(), 0444);
  dir.MakeDirectory(directory);
  ASSERT_EQ(mkfifo((dir / pipe).c_str(), 0644), 0);
  // Another run writing its temporary file holds a lock on it.
  int held = open((dir / locked).c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  WithResolver<PosixHost> host(8);
  Handle handle;
  std::string temp;
  ASSERT_EQ(host.CreateTemp(target, &handle, &temp), 0);  // this run's own, being written
  ASSERT_EQ(leaf(temp), ours);
  const std::vector<std::string> before = dir.List();
  for (bool listed : {true, false}) {
    // From the directory read anew, and from the area's table the name layer has.
    DirListing listing;
    ASSERT_EQ(host.ListDirectory(dir.path(), &listing), 0);
    AreaTable table(std::move(listing));
    std::vector<std::string> removed;
    EXPECT_EQ(host.RemoveStaleTemps(target, listed ? &table : nullptr, &removed), 0);
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected;
    if (listed) expected = {stale, lower};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected) << listed;
  }
  std::vector<std::string> left = before;
  left.erase(std::remove(left.begin(), left.end(), stale), left.end());
  left.erase(std::remove(left.begin(), left.end(), lower), left.end());
  EXPECT_EQ(dir.List(), left);
  close(held);
  // Once no run holds it, it goes too, found by a read of the directory; this run's own stays
  // until it is committed.
  std::vector<std::string> removed;
  EXPECT_EQ(host.RemoveStaleTemps(target, nullptr, &removed), 0);
  EXPECT_EQ(removed, std::vector<std::string>{locked});
  EXPECT_TRUE(dir.Exists(ours));
  ASSERT_EQ(host.Write(handle, "new", 3), 0);
  ASSERT_EQ(host.CommitTemp(handle, temp, dir / "Sffiles.bb2"), 0);
  ASSERT_EQ(host.Settle(), 0);
  EXPECT_EQ(dir.Read("Sffiles.bb2"), "new");
  EXPECT_EQ(dir.Read("SFFILES.BBS"), "list");
}

}  // namespace
}  // namespace core
