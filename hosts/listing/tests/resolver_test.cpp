/*
 * Runs the resolver against a fake host whose files, links, faults and call counts the tests
 * control. The fixture lays out two DOS drives and a home directory outside both; a test adds its
 * own entries and then builds a Resolver on that host. The order matters, because a resolver
 * remembers the directories it has read and learns of later files through NoteFile or after
 * Forget. The tests cover three questions: which host path an existing name has, which path a new
 * file gets, and whether a name is present.
 */
#include "hosts/listing/resolver.h"

#include <gtest/gtest.h>

#include "testing/fake_host.h"

namespace core {
namespace {

using Call = FakeHost::Call;

// Holds the host but no resolver, so that each test can finish changing the disk before a
// directory is read. UTIL has three spellings of one name to exercise the choice between case
// variants. Drive D's root ends in a slash and C's does not; resolved paths must come out with
// single slashes either way.
class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.AddFile("/srv/bbs/c/FILES/UTIL/SFFILES.BBS", "");
    host_.AddFile("/srv/bbs/c/FILES/UTIL/pimola.arj", "");
    host_.AddFile("/srv/bbs/c/FILES/UTIL/README", "");
    host_.AddFile("/srv/bbs/c/FILES/UTIL/Readme", "");
    host_.AddFile("/srv/bbs/c/FILES/UTIL/readme", "");
    host_.AddFile("/srv/bbs/c/Sffiles.bbs", "");
    host_.AddFile("/srv/bbs/d/GAMES/SFFILES.BBS", "");
    host_.AddDirectory("/home/sysop");
    host_.environment["DOSDRIVE_C"] = "/srv/bbs/c";
    host_.environment["DOSDRIVE_D"] = "/srv/bbs/d/";
  }

  FakeHost host_;
};

// One lookup: the host's working directory, the DOS path, and the expected result. The host path
// is compared only when the error is 0, so failing cases leave it empty.
struct ResolveCase {
  const char* working;
  const char* dos;
  int error;
  const char* host_path;
};

// The error tells which part was missing: NOPE as a directory gives kPathNotFound, NOPE.ZIP as the
// last name gives kFileNotFound, and a file used as a directory counts as a missing path. A drive
// without a backslash starts at the working directory if that lies on the drive, else at the
// drive's root: C:UTIL\PIMOLA.ARJ works from /srv/bbs/c/FILES, while from /home/sysop the path
// must begin with FILES.
TEST_F(ResolverTest, ResolvesDosPathsToHostPaths) {
  const ResolveCase cases[] = {
      {"/home/sysop", "C:\\FILES\\UTIL\\Sffiles.bbs", 0, "/srv/bbs/c/FILES/UTIL/SFFILES.BBS"},
      {"/home/sysop", "c:\\files\\util\\PIMOLA.ARJ", 0, "/srv/bbs/c/FILES/UTIL/pimola.arj"},
      {"/home/sysop", "d:/games/sffiles.bbs", 0, "/srv/bbs/d/GAMES/SFFILES.BBS"},
      {"/home/sysop", "E:\\FILES\\Sffiles.bbs", kUnknownDrive, ""},
      {"/home/sysop", "C:\\NOPE\\Sffiles.bbs", kPathNotFound, ""},
      {"/home/sysop", "C:\\FILES\\UTIL\\NOPE.ZIP", kFileNotFound, ""},
      {"/home/sysop", "C:\\FILES\\UTIL\\PIMOLA.ARJ\\X", kPathNotFound, ""},
      // A rooted path belongs to the current drive, or to the host when no drive holds the
      // working directory.
      {"/srv/bbs/c/FILES", "\\FILES\\UTIL\\PIMOLA.ARJ", 0, "/srv/bbs/c/FILES/UTIL/pimola.arj"},
      {"/srv/bbs/c/FILES", "\\SFFILES.BBS", 0, "/srv/bbs/c/Sffiles.bbs"},
      {"/home/sysop", "\\SRV\\BBS\\C\\Sffiles.bbs", 0, "/srv/bbs/c/Sffiles.bbs"},
      {"/home/sysop", "/srv/bbs/c/files/util/sffiles.bbs", 0, "/srv/bbs/c/FILES/UTIL/SFFILES.BBS"},
      // Relative paths, "." and "..", and a drive's current directory.
      {"/srv/bbs/c/FILES", "UTIL\\..\\UTIL\\.\\PIMOLA.ARJ", 0, "/srv/bbs/c/FILES/UTIL/pimola.arj"},
      {"/srv/bbs/c/FILES", "C:UTIL\\PIMOLA.ARJ", 0, "/srv/bbs/c/FILES/UTIL/pimola.arj"},
      {"/home/sysop", "C:FILES\\UTIL\\PIMOLA.ARJ", 0, "/srv/bbs/c/FILES/UTIL/pimola.arj"},
      {"/srv/bbs/c/FILES", "D:GAMES\\SFFILES.BBS", 0, "/srv/bbs/d/GAMES/SFFILES.BBS"},
      // ".." never leaves the drive.
      {"/home/sysop", "C:\\..\\..\\Sffiles.bbs", 0, "/srv/bbs/c/Sffiles.bbs"},
      {"/srv/bbs/c/FILES", "..\\..\\..\\Sffiles.bbs", 0, "/srv/bbs/c/Sffiles.bbs"},
      // Several case variants: the exact spelling, else the least in byte order.
      {"/home/sysop", "C:\\FILES\\UTIL\\readme", 0, "/srv/bbs/c/FILES/UTIL/readme"},
      {"/home/sysop", "C:\\FILES\\UTIL\\Readme", 0, "/srv/bbs/c/FILES/UTIL/Readme"},
      {"/home/sysop", "C:\\FILES\\UTIL\\ReadMe", 0, "/srv/bbs/c/FILES/UTIL/README"},
  };
  for (const ResolveCase& c : cases) {
    host_.working = c.working;
    // A new resolver for each case, so no answer rests on a working directory or listing from the
    // case before.
    Resolver names(host_);
    std::string host_path;
    EXPECT_EQ(names.ResolveExisting(c.dos, &host_path), c.error) << c.dos << " from " << c.working;
    if (c.error == 0) {
      EXPECT_EQ(host_path, c.host_path) << c.dos << " from " << c.working;
    }
  }
}

// Overwriting must hit the file that is there, not put a second spelling beside it: asking for
// Sffiles.bb2 in UTIL yields SFFILES.BB2. In the root nothing matches, so the caller's spelling
// stands. The directories must exist already, since creating a file does not create its path.
TEST_F(ResolverTest, CreateKeepsTheSpellingOfAnExistingCaseVariant) {
  host_.AddFile("/srv/bbs/c/FILES/UTIL/SFFILES.BB2", "old");
  Resolver names(host_);
  std::string host_path;
  ASSERT_EQ(names.ResolveForCreate("C:\\FILES\\UTIL\\Sffiles.bb2", &host_path), 0);
  EXPECT_EQ(host_path, "/srv/bbs/c/FILES/UTIL/SFFILES.BB2");
  ASSERT_EQ(names.ResolveForCreate("C:\\Sffiles.bb2", &host_path), 0);
  EXPECT_EQ(host_path, "/srv/bbs/c/Sffiles.bb2");
  EXPECT_EQ(names.ResolveForCreate("C:\\NOPE\\Sffiles.bb2", &host_path), kPathNotFound);
}

// Links count by what they lead to: LINKED.ZIP reaches a file and is present, DANGLING.ZIP and
// TODIR are not. A file that cannot be read is still present, as is a pipe-like entry. An unknown
// drive or a missing directory is a plain "absent" with error 0, not a failure.
TEST_F(ResolverTest, PresenceMeansANonDirectoryEntryOfThatName) {
  const std::string dir = "/srv/bbs/c/FILES/UTIL/";
  host_.AddDirectory(dir + "SUBDIR");
  host_.AddLink(dir + "LINKED.ZIP", "pimola.arj");
  host_.AddLink(dir + "DANGLING.ZIP", "gone.zip");
  host_.AddLink(dir + "TODIR", "SUBDIR");
  host_.AddOther(dir + "UPLOAD.PIP");
  host_.AddFile(dir + "LOCKED.ZIP", "");
  host_.SetUnreadable(dir + "LOCKED.ZIP");
  host_.AddFile(dir + "SUBDIR/INNER.ZIP", "");
  const std::pair<const char*, bool> cases[] = {
      {"C:\\FILES\\UTIL\\PIMOLA.ARJ", true},
      {"C:\\FILES\\UTIL\\pimola.arj", true},
      {"C:\\FILES\\UTIL\\Pimola.Arj", true},
      {"C:\\FILES\\UTIL\\PIMOLA.AR", false},
      {"C:\\FILES\\UTIL\\SUBDIR", false},
      {"C:\\FILES\\UTIL\\LINKED.ZIP", true},
      {"C:\\FILES\\UTIL\\DANGLING.ZIP", false},
      {"C:\\FILES\\UTIL\\TODIR", false},
      {"C:\\FILES\\UTIL\\UPLOAD.PIP", true},
      {"C:\\FILES\\UTIL\\LOCKED.ZIP", true},
      {"C:\\FILES\\UTIL\\", false},
      {"C:\\FILES\\UTIL\\.", false},
      {"C:\\FILES\\UTIL\\..", false},
      {"C:\\FILES\\UTIL\\subdir\\inner.zip", true},
      {"C:\\FILES\\UTIL\\todir\\inner.zip", true},
      {"C:\\FILES\\NOPE\\PIMOLA.ARJ", false},
      {"E:\\PIMOLA.ARJ", false},
  };
  Resolver names(host_);
  for (const auto& [dos, expected] : cases) {
    // Starts as the wrong answer, so a call that returns 0 without setting it fails the test.
    bool present = !expected;
    EXPECT_EQ(names.Present(dos, &present), 0) << dos;
    EXPECT_EQ(present, expected) << dos;
    // What is present is reached by the host under the name it resolves to.
    std::string host_path;
    // Stays kNone if the name does not resolve or Stat fails, which makes the expectation below
    // fail for a name reported present.
    Kind kind = Kind::kNone;
    if (present && names.ResolveExisting(dos, &host_path) == 0) host_.Stat(host_path, &kind);
    EXPECT_TRUE(!present || kind == Kind::kFile || kind == Kind::kOther) << dos;
  }
}

// Names 0 to 199 exist and 200 to 399 do not, so misses too must be answered from the remembered
// listing. After Forget a single query has to list again, which brings the count to 2.
TEST_F(ResolverTest, ManyPresenceTestsReadTheDirectoryOnce) {
  for (int i = 0; i < 200; ++i) host_.AddFile("/srv/bbs/c/AREA/file" + std::to_string(i), "");
  Resolver names(host_);
  for (int i = 0; i < 400; ++i) {
    bool present = false;
    ASSERT_EQ(names.Present("C:\\AREA\\FILE" + std::to_string(i), &present), 0);
    EXPECT_EQ(present, i < 200);
  }
  EXPECT_EQ(host_.Calls(Call::kList), 1);
  EXPECT_LE(host_.Calls(Call::kStat), 2);  // the walk to the directory, not one per name
  names.Forget();
  bool present = false;
  ASSERT_EQ(names.Present("C:\\AREA\\FILE1", &present), 0);
  EXPECT_EQ(host_.Calls(Call::kList), 2);
}

// When the host lists names without kinds, telling a file from a directory takes a Stat, put off
// until that name is tested. The count is taken after PIMOLA.ARJ was asked; its other spelling
// finds the same entry and must add no call.
TEST_F(ResolverTest, ListingsWithoutKindsAskOnlyForTheNamesTested) {
  host_.AddDirectory("/srv/bbs/c/FILES/UTIL/SUBDIR");
  host_.ListWithoutKinds();
  Resolver names(host_);
  bool present = false;
  ASSERT_EQ(names.Present("C:\\FILES\\UTIL\\PIMOLA.ARJ", &present), 0);
  EXPECT_TRUE(present);
  ASSERT_EQ(names.Present("C:\\FILES\\UTIL\\SUBDIR", &present), 0);
  EXPECT_FALSE(present);
  int stats = host_.Calls(Call::kStat);
  ASSERT_EQ(names.Present("C:\\FILES\\UTIL\\pimola.arj", &present), 0);
  EXPECT_EQ(host_.Calls(Call::kStat), stats);  // the kind is remembered
}

// Reporting "absent" with error 0 here would let a caller take an unreadable area for an empty
// one. The flag is cleared all the same, and the host's own error code comes through, as the
// second host shows.
TEST_F(ResolverTest, ADirectoryThatCannotBeListedIsAFailureNotAnEmptyDirectory) {
  host_.SetUnreadable("/srv/bbs/c/FILES/UTIL");
  Resolver names(host_);
  bool present = true;
  EXPECT_EQ(names.Present("C:\\FILES\\UTIL\\PIMOLA.ARJ", &present), kAccessDenied);
  EXPECT_FALSE(present);
  FakeHost faulty;
  faulty.AddFile("/area/X.ZIP", "");
  faulty.FailNth(Call::kList, 1, kDeviceFault);
  Resolver faulty_names(faulty);
  EXPECT_EQ(faulty_names.Present("/area/X.ZIP", &present), kDeviceFault);
}

TEST_F(ResolverTest, FilesTheProgramMadeArePresent) {
  Resolver names(host_);
  bool present = false;
  ASSERT_EQ(names.Present("C:\\FILES\\UTIL\\SFFILES.BB2", &present), 0);
  EXPECT_FALSE(present);
  // The host is not given this file, so the note alone can turn the answer to present. It goes
  // into a directory already read, whose listing would otherwise still say absent.
  names.NoteFile("/srv/bbs/c/FILES/UTIL/Sffiles.bb2");
  ASSERT_EQ(names.Present("C:\\FILES\\UTIL\\SFFILES.BB2", &present), 0);
  EXPECT_TRUE(present);
  // Also when the directory is first read after the file was made.
  Resolver fresh(host_);
  // Here the note comes before any listing of UTIL, so the resolver must keep it and merge it in
  // when the directory is read.
  fresh.NoteFile("/srv/bbs/c/FILES/UTIL/Sffiles.bb2");
  ASSERT_EQ(fresh.Present("C:\\FILES\\UTIL\\SFFILES.BB2", &present), 0);
  EXPECT_TRUE(present);
}

// The readings count only where nothing answers to the name as written, for the directories of
// a path and for the names in a list alike; a host file with a long name keeps its own.
TEST_F(ResolverTest, NamesAsWrittenComeFirstThenAsDosReadsThem) {
  // The DOS reading drops trailing blanks and a final dot and cuts names to eight and three
  // characters: ABCDEFGHI.ZI finds ABCDEFGH.ZI, FILE.ZIPX finds FILE.ZIP. The cut applies to the
  // name asked for, not to the disk's, so LONGNAME.ZIP does not find LONGNAME.ZIPX. Wildcards
  // match nothing.
  host_.AddFile("/srv/bbs/c/FILES/UTIL/FILE.ZIP", "");
  host_.AddFile("/srv/bbs/c/FILES/UTIL/ABCDEFGH.ZI", "");
  host_.AddFile("/srv/bbs/c/FILES/UTIL/LONGNAME.ZIPX", "");
  host_.AddFile("/srv/bbs/c/FILES/UTIL/NOEXT", "");
  host_.AddFile("/srv/bbs/c/FILES/LONG NAMES/SFFILES.BBS", "");
  const std::pair<const char*, bool> presence[] = {
      {"C:\\FILES\\UTIL   \\pimola.arj", true}, {"C:\\FILES   \\UTIL\\FILE.ZIPX", true},
      {"C:\\FILES\\UTIL\\ABCDEFGHI.ZI", true},  {"C:\\FILES\\UTIL\\LONGNAME.ZIPX", true},
      {"C:\\FILES\\UTIL\\LONGNAME.ZIP", false}, {"C:\\FILES\\UTIL\\noext.", true},
      {"C:\\FILES\\UTIL\\*.ZIP", false},        {"C:\\FILES\\UTIL\\?ILE.ZIP", false},
      {"C:\\FILES\\UTIL\\FILE\t.ZIP", false},
  };
  Resolver names(host_);
  for (const auto& [dos, expected] : presence) {
    bool present = !expected;
    EXPECT_EQ(names.Present(dos, &present), 0) << dos;
    EXPECT_EQ(present, expected) << dos;
  }
  const std::pair<const char*, const char*> lists[] = {
      {"C:\\FILES\\UTIL   \\Sffiles.bbs", "/srv/bbs/c/FILES/UTIL/SFFILES.BBS"},
      {"C:\\FILES\\LONG NAMES\\Sffiles.bbs", "/srv/bbs/c/FILES/LONG NAMES/SFFILES.BBS"},
  };
  // ResolveExisting must follow the same readings as Present. LONG NAMES matches as written, so
  // its inner blank and its length do no harm.
  for (const auto& [dos, host_path] : lists) {
    std::string got;
    EXPECT_EQ(names.ResolveExisting(dos, &got), 0) << dos;
    EXPECT_EQ(got, host_path) << dos;
  }
}

}  // namespace
}  // namespace core
