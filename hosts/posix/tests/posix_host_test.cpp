#include "hosts/posix/posix_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "listio/dir_table.h"
#include "testing/run_program.h"

namespace listio {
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
  PosixHost host_;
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
  PosixHost host(7);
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
  // The resolver's look at a name or directory, and the listing's kind, serve the removal, the
  // creation or the opening that follows: a read-only file or directory is refused all the
  // same, and a directory under a list's name is not opened.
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

}  // namespace
}  // namespace listio
