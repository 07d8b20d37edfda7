// The built corvane, dremis and sfapply run as root over an area that the user nobody writes
// to, as an uploader does: whatever the uploader plants in the area (a link, a named pipe, a
// pruned list of their own, a link swapped in while the list is replaced), no file outside the
// area changes its bytes, owner or mode, and the area's failure is said.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <tuple>

#include "testing/run_program.h"

namespace {

using core::testing::Entry;
using core::testing::Join;
using core::testing::ProgramResult;
using core::testing::TempDir;

const std::string kCorvane = CORVANE_PROGRAM;
const std::string kDremis = DREMIS_PROGRAM;
const std::string kSfapply = SFAPPLY_PROGRAM;
constexpr uid_t kUploader = 65534;

// Runs `harm` in a child process as the uploader, and waits for it.
void AsUploader(const std::function<void()>& harm) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kUploader, kUploader, kUploader) != 0 ||
        setresuid(kUploader, kUploader, kUploader) != 0) {
      _exit(254);
    }
    harm();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The bytes, owner, group and mode of every file below a directory.
using Files = std::map<std::string, std::tuple<std::string, uid_t, gid_t, mode_t>>;
Files FilesBelow(const TempDir& dir, const std::string& below) {
  Files files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / below)) {
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    const std::string name = entry.path().lexically_relative(dir.path()).string();
    files[name] = {S_ISREG(st.st_mode) ? dir.Read(name) : "", st.st_uid, st.st_gid, st.st_mode};
  }
  return files;
}

class UploaderTest : public ::testing::Test {
 public:
  std::string Area(const std::string& name) const { return dir_ / ("AREA/" + name); }

 protected:
  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "needs root, to be the night run and another user";
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    // What an uploader must never reach: a file anyone may read, and one only root's group may.
    dir_.Write("outside/passwd", Join({"root:x:0:0:root:/root:/bin/sh", "bin:x:1:1::/:/bin/false",
                                       "daemon:x:2:2::/:/bin/false"}));
    dir_.Write("outside/shadow", Join({"root:$6$secret:19000::::::", "bin:*:19000::::::"}));
    ASSERT_EQ(chmod((dir_ / "outside/shadow").c_str(), 0640), 0);
    ASSERT_EQ(chown((dir_ / "outside/shadow").c_str(), 0, 42), 0);
    dir_.Write("BBS/Corvane.Dat", Join({dir_ / "AREA"}));
    MakeArea(40);
  }

  // The uploader's area: a list of `entries` entries, half of whose files are there.
  void MakeArea(int entries) {
    std::vector<std::string> lines = {"Header", "======"};
    for (int i = 0; i < entries; ++i) {
      std::string name = std::to_string(i);
      name.insert(0, 1, 'F');
      name += ".ZIP";
      lines.push_back(Entry(name, "An upload of some description, number " + std::to_string(i)));
      if (i % 2 == 0) dir_.Write("AREA/" + name, "");
    }
    dir_.Write("AREA/SFFILES.BBS", Join(lines));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "AREA")) {
      ASSERT_EQ(lchown(entry.path().c_str(), kUploader, kUploader), 0);
    }
    ASSERT_EQ(chown((dir_ / "AREA").c_str(), kUploader, kUploader), 0);
  }

  ProgramResult Run(const std::string& program, const std::vector<std::string>& arguments = {}) {
    return core::testing::RunProgram(program, arguments, dir_ / "BBS");
  }

  TempDir dir_;
};

// What the uploader does before the pruning and after it, and what the night says.
struct Harm {
  const char* what;
  std::function<void(UploaderTest&)> before;   // as root: what it takes root to make
  std::function<void(UploaderTest&)> planted;  // as the uploader, before the pruning
  std::function<void(UploaderTest&)> after;    // as the uploader, after the pruning
  int corvane;
  int sfapply;
  const char* said;  // in sfapply's line on standard error (and corvane's, when it fails)
};

TEST_F(UploaderTest, NothingAnUploaderPlantsReachesAFileOutsideTheArea) {
  const std::string passwd = dir_ / "outside/passwd";
  const std::string shadow = dir_ / "outside/shadow";
  auto relink = [](const std::string& target, const std::string& link) {
    std::remove(link.c_str());
    if (symlink(target.c_str(), link.c_str()) != 0) _exit(1);
  };
  const Harm harms[] = {
      {"the list linked to a file outside the area", nullptr,
       [&](UploaderTest& t) { relink(passwd, t.Area("SFFILES.BBS")); }, nullptr, 5, 5,
       "a symbolic link the program does not follow"},
      {"the list linked to a file only root's group may read", nullptr,
       [&](UploaderTest& t) { relink(shadow, t.Area("SFFILES.BBS")); }, nullptr, 5, 5,
       "a symbolic link the program does not follow"},
      {"the list linked to /dev/zero", nullptr,
       [&](UploaderTest& t) { relink("/dev/zero", t.Area("SFFILES.BBS")); }, nullptr, 5, 5,
       "a symbolic link the program does not follow"},
      {"the list a named pipe", nullptr,
       [](UploaderTest& t) {
         std::remove(t.Area("SFFILES.BBS").c_str());
         if (mkfifo(t.Area("SFFILES.BBS").c_str(), 0666) != 0) _exit(1);
       },
       nullptr, 5, 5, "not a regular file"},
      {"the list a device",
       [](UploaderTest& t) {
         std::remove(t.Area("SFFILES.BBS").c_str());
         ASSERT_EQ(mknod(t.Area("SFFILES.BBS").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
       },
       nullptr, nullptr, 5, 5, "not a regular file"},
      {"the link and the uploader's own pruned list swapped in after the pruning", nullptr, nullptr,
       [&](UploaderTest& t) {
         relink(passwd, t.Area("SFFILES.BBS"));
         std::remove(t.Area("Sffiles.bb2").c_str());
         FILE* own = std::fopen(t.Area("Sffiles.bb2").c_str(), "w");
         if (!own) _exit(1);
         std::fputs("root::0:0:root:/root:/bin/sh\r\n", own);
         std::fclose(own);
       },
       0, 5, "a symbolic link the program does not follow"},
      {"the pruned list linked to a file outside the area", nullptr, nullptr,
       [&](UploaderTest& t) { relink(passwd, t.Area("Sffiles.bb2")); }, 0, 5,
       "a symbolic link the program does not follow"},
      {"the pruned list a named pipe", nullptr, nullptr,
       [](UploaderTest& t) {
         std::remove(t.Area("Sffiles.bb2").c_str());
         if (mkfifo(t.Area("Sffiles.bb2").c_str(), 0666) != 0) _exit(1);
       },
       0, 5, "not a regular file"},
  };
  const Files outside = FilesBelow(dir_, "outside");
  for (const Harm& harm : harms) {
    SCOPED_TRACE(harm.what);
    std::filesystem::remove_all(dir_ / "AREA");
    MakeArea(40);
    if (harm.before) harm.before(*this);
    if (harm.planted) AsUploader([&] { harm.planted(*this); });
    ProgramResult pruned = Run(kCorvane, {"CONFIG", "2"});
    EXPECT_EQ(pruned.status, harm.corvane) << pruned.output << pruned.error;
    if (harm.corvane) {
      EXPECT_NE(pruned.error.find(harm.said), std::string::npos) << pruned.error;
    }
    ASSERT_EQ(Run(kDremis).status, 0);
    if (harm.after) AsUploader([&] { harm.after(*this); });
    ProgramResult applied = Run(kSfapply, {"Dremis.Bat"});
    EXPECT_EQ(applied.status, harm.sfapply) << applied.output << applied.error;
    EXPECT_NE(applied.error.find(harm.said), std::string::npos) << applied.error;
    EXPECT_NE(applied.output.find("SFFILES.BBS: not replaced: "), std::string::npos)
        << applied.output;
    EXPECT_EQ(FilesBelow(dir_, "outside"), outside);
  }
}

TEST_F(UploaderTest, ALinkRenamedOverTheListWhileItIsReplacedIsNeverWrittenThrough) {
  // A list of about 100 KB, and the uploader swapping, over and over, a link to a file outside
  // the area and the list itself (kept under another name too) under the list's name.
  std::filesystem::remove_all(dir_ / "AREA");
  MakeArea(1500);
  const std::string passwd = dir_ / "outside/passwd";
  const Files outside = FilesBelow(dir_, "outside");
  pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kUploader, kUploader, kUploader) != 0 ||
        setresuid(kUploader, kUploader, kUploader) != 0) {
      _exit(254);
    }
    const std::string list = Area("SFFILES.BBS"), kept = Area("kept"), link = Area("link");
    const std::string again = Area("again");
    if (::link(list.c_str(), kept.c_str()) != 0) _exit(253);
    for (;;) {
      unlink(link.c_str());
      if (symlink(passwd.c_str(), link.c_str()) == 0) rename(link.c_str(), list.c_str());
      unlink(again.c_str());
      if (::link(kept.c_str(), again.c_str()) == 0) rename(again.c_str(), list.c_str());
    }
  }
  std::map<int, int> statuses;
  for (int run = 0; run < 10; ++run) {
    ProgramResult pruned = Run(kCorvane, {"CONFIG", "2"});
    ASSERT_EQ(Run(kDremis).status, 0);
    ProgramResult applied = Run(kSfapply, {"Dremis.Bat"});
    ++statuses[applied.status];
    if (pruned.status != 0) {
      EXPECT_FALSE(pruned.error.empty());
    }
    // A failure is said; the link is never followed.
    if (applied.status != 0) {
      EXPECT_FALSE(applied.error.empty()) << applied.output;
    }
    EXPECT_TRUE(applied.status == 0 || applied.status == 2 || applied.status == 5 ||
                applied.status == 100)
        << applied.status << applied.output << applied.error;
    EXPECT_EQ(FilesBelow(dir_, "outside"), outside) << "run " << run;
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  EXPECT_EQ(FilesBelow(dir_, "outside"), outside);
  for (const auto& [status, count] : statuses) {
    std::cout << "sfapply ended with " << status << " in " << count << " of 10 runs\n";
  }
}

TEST_F(UploaderTest, TheSysopsOwnLinkInTheAreaIsFollowedAndStaysALink) {
  // The sysop (root here) keeps the list under another name and links the list's name to it.
  ASSERT_EQ(rename(Area("SFFILES.BBS").c_str(), Area("files.lst").c_str()), 0);
  ASSERT_EQ(chown(Area("files.lst").c_str(), 0, 0), 0);
  ASSERT_EQ(symlink("files.lst", Area("SFFILES.BBS").c_str()), 0);
  const std::string list = dir_.Read("AREA/files.lst");
  ASSERT_EQ(Run(kCorvane, {"CONFIG", "2"}).status, 0);
  ASSERT_EQ(Run(kDremis).status, 0);
  ProgramResult applied = Run(kSfapply, {"Dremis.Bat"});
  EXPECT_EQ(applied.status, 0) << applied.output << applied.error;
  EXPECT_TRUE(std::filesystem::is_symlink(Area("SFFILES.BBS")));
  EXPECT_EQ(dir_.Read("AREA/files.lst"), dir_.Read("AREA/Sffiles.bb2"));
  EXPECT_NE(dir_.Read("AREA/files.lst"), list);
  // The same link made by the uploader is theirs, and not followed.
  ASSERT_EQ(lchown(Area("SFFILES.BBS").c_str(), kUploader, kUploader), 0);
  ProgramResult refused = Run(kCorvane, {"CONFIG", "2"});
  EXPECT_EQ(refused.status, 5);
  EXPECT_NE(refused.error.find("a symbolic link the program does not follow"), std::string::npos)
      << refused.error;
}

TEST_F(UploaderTest, APrunedListIsNoMoreReadableThanItsListAndHasItsOwner) {
  struct Case {
    mode_t mode;
    uid_t uid;
    gid_t gid;
    mode_t pruned_mode;  // the list's bits, and write for its owner
  };
  const Case cases[] = {{0640, 0, 42, 0640},
                        {0600, kUploader, kUploader, 0600},
                        {0444, kUploader, 42, 0644},
                        {0664, kUploader, kUploader, 0644}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode << std::dec << " " << c.uid);
    ASSERT_EQ(chown(Area("SFFILES.BBS").c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(Area("SFFILES.BBS").c_str(), c.mode), 0);
    ProgramResult pruned = Run(kCorvane, {"CONFIG", "2"});
    ASSERT_EQ(pruned.status, 0) << pruned.error;
    struct stat st {};
    ASSERT_EQ(lstat(Area("Sffiles.bb2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.pruned_mode);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
  }
}

}  // namespace
