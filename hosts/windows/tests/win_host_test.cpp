#include "hosts/windows/win_host.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "core/dos_names.h"
#include "hosts/listing/resolver.h"
#include "hosts/listing/with_resolver.h"
#include "testing/run_program.h"

namespace core {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(ErrorNumberTest, SystemErrorsMapToTheProgramsNumbers) {
  const std::pair<unsigned long, int> cases[] = {
      {ERROR_FILE_NOT_FOUND, 2},
      {ERROR_PATH_NOT_FOUND, 3},
      {ERROR_TOO_MANY_OPEN_FILES, 4},
      {ERROR_ACCESS_DENIED, 5},
      {ERROR_INVALID_HANDLE, 6},
      {ERROR_SHARING_VIOLATION, 32},
      {ERROR_LOCK_VIOLATION, 33},
      {ERROR_WRITE_PROTECT, 150},
      {ERROR_NOT_READY, 152},
      {ERROR_CRC, 154},
      {ERROR_GEN_FAILURE, 162},
      {ERROR_HANDLE_DISK_FULL, 101},
      {ERROR_DISK_FULL, 101},
      {ERROR_BROKEN_PIPE, 109},
      {ERROR_NO_DATA, 109},
      {ERROR_FILE_EXISTS, 80},
      {ERROR_INVALID_PARAMETER, 87},
      {ERROR_INVALID_NAME, 3},
      {ERROR_FILENAME_EXCED_RANGE, 3},
      {ERROR_BAD_NETPATH, 3},
      {ERROR_NOT_SAME_DEVICE, 17},
      {ERROR_OUTOFMEMORY, 8},
      {ERROR_IO_DEVICE, 31},
      {ERROR_UNABLE_TO_REMOVE_REPLACED, 32},  // a list held open by another program
      {ERROR_PIPE_NOT_CONNECTED, 109},        // wine: standard output's reader has gone
      {ERROR_BAD_DEV_TYPE, 3},                // wine: a \\server\share that nobody answers
  };
  for (const auto& [error, number] : cases) EXPECT_EQ(ErrorNumberFromWin32(error), number) << error;
  // No system error may look like success or like the break stop.
  for (unsigned long error = 0; error < 20000; ++error) {
    int number = ErrorNumberFromWin32(error);
    ASSERT_NE(number, 0) << error;
    ASSERT_NE(number, 255) << error;
  }
}

// What the real run's replacement of `target` answers: CreateTemp's refusal, or ReplaceTemp's.
int RealReplace(WinHost& host, const std::string& target) {
  Handle handle = -1;
  std::string temp;
  if (int error = host.CreateTemp(target, &handle, &temp)) return error;
  if (int error = host.Write(handle, "new", 3)) return error;
  return host.ReplaceTemp(handle, temp, target, {});
}

class WinHostTest : public ::testing::Test {
 protected:
  // The temporary directory as an operator would type it.
  std::string DosDir() const { return fs::path(dir_.path()).make_preferred().string(); }
  // An empty `relative` gives the directory with a separator at its end. Callers that then add
  // "\\name" get two in a row, which Win32 reads as one.
  std::wstring Wide(const std::string& relative) const {
    return (fs::path(dir_.path()) / fs::path(relative)).wstring();
  }
  // Takes a wide path so that a test can make names code page 437 cannot spell. CREATE_NEW fails
  // on a name already there, and a failed ASSERT here leaves only this helper, not the calling
  // test.
  void MakeFile(const std::wstring& path) const {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  // Each question gets a new Resolver, so no answer can rest on what an earlier one learned. A
  // name that is absent must come back as 0 with `present` false, not as an error.
  bool Present(const std::string& dos) {
    Resolver names(host_);
    bool present = false;
    EXPECT_EQ(names.Present(dos, &present), 0) << dos;
    return present;
  }

  WithResolver<WinHost> host_;
  TempDir dir_;
};

TEST_F(WinHostTest, CodePage437NamesNameTheSystemsFilesInAnyCase) {
  MakeFile(Wide("") + L"\\caf\u00e9.zip");
  MakeFile(Wide("") + L"\\\u65e5\u672c.txt");  // no code page 437 spelling
  DirListing listing;
  ASSERT_EQ(host_.ListDirectory(dir_.path(), &listing), 0);
  std::map<std::string, Kind> kinds;
  for (std::size_t i = 0; i < listing.size(); ++i)
    kinds[std::string(listing.Name(i))] = listing.kind(i);
  // é is U+00E9 in the system's name and byte 0x82 in code page 437.
  EXPECT_EQ(kinds.count("caf\x82.zip"), 1u);
  // ListDirectory leaves out a name with no code page 437 spelling instead of putting '?' in it.
  // The Japanese name may still be listed by its short name, where the volume makes one.
  for (const auto& [name, kind] : kinds) EXPECT_EQ(name.find('?'), std::string::npos) << name;

  struct Case {
    std::string name;
    bool present;
  };
  const Case cases[] = {
      {"caf\x82.zip", true}, {"CAF\x82.ZIP", true},
      {"CAF\x90.ZIP", true},  // É: the system folds it, the listing's ASCII folding does not
      {"cafe.zip", false},   {"caf\x8A.zip", false},  // è is another letter
  };
  for (const Case& c : cases) EXPECT_EQ(Present(DosDir() + "\\" + c.name), c.present) << c.name;
}

TEST_F(WinHostTest, AShortNameFindsItsLongFile) {
  std::wstring long_name = Wide("") + L"\\a long file name.zip";
  MakeFile(long_name);
  wchar_t short_path[MAX_PATH];
  DWORD n = GetShortPathNameW(long_name.c_str(), short_path, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::string short_name = fs::path(short_path).filename().string();
  // A volume can be set to make no short names; the system then hands back the long one and there
  // is nothing to look up.
  if (short_name == "a long file name.zip") GTEST_SKIP() << "no short names on this volume";
  // Found because ListDirectory adds the short name as an entry of its own beside the long one.
  EXPECT_TRUE(Present(DosDir() + "\\" + short_name)) << short_name;
  EXPECT_TRUE(Present(DosDir() + "\\A LONG FILE NAME.ZIP"));
}

TEST_F(WinHostTest, DosPathsResolveAsTheSystemDoes) {
  dir_.MakeDirectory("FILES/UTIL");
  std::string full;
  // "." drops out, "UTIL\\.." cancels, and the last separator is cut off. The answer keeps the
  // typed lower case although the disk has FILES/UTIL: FullPath works on the text and does not
  // look the directories up.
  ASSERT_EQ(host_.FullPath(DosDir() + "\\files\\.\\UTIL\\..\\util\\", &full), 0);
  EXPECT_EQ(full, fs::path(dir_.path()).generic_string() + "/files/util");
  // A root is the exception to the cutting of separators: "C:/" is three characters long, and only
  // longer paths lose theirs.
  EXPECT_EQ(host_.FullPath("C:\\", &full), 0);
  EXPECT_EQ(full, "C:/");
  // A drive letter that names no drive.
  EXPECT_EQ(host_.FullPath("Q:\\FILES", &full), kUnknownDrive);

  Resolver names(host_);
  std::string path;
  // A missing directory and a missing file in a directory that exists are different errors, as
  // they are in DOS.
  EXPECT_EQ(names.ResolveExisting(DosDir() + "\\GONE\\SFFILES.BBS", &path), kPathNotFound);
  EXPECT_EQ(names.ResolveExisting(DosDir() + "\\FILES\\SFFILES.BBS", &path), kFileNotFound);
  dir_.Write("FILES/UTIL/Sffiles.bbs", "x");
  EXPECT_EQ(names.ResolveExisting(DosDir() + "\\files\\util\\SFFILES.BBS", &path), 0);
  // The resolved path carries the spelling on the disk, not the one asked for.
  EXPECT_EQ(fs::path(path).filename().string(), "Sffiles.bbs");
}

// Names as DOS reads them, where nothing answers to them as written: trailing blanks of a
// directory typed in a DOS editor, and names longer than 8.3.
TEST_F(WinHostTest, NamesMatchingNothingAsWrittenAreReadAsDosReadsThem) {
  dir_.Write("FILES/UTIL/SFFILES.BBS", "x");
  dir_.Write("FILES/UTIL/FILE.ZIP", "");
  dir_.Write("FILES/UTIL/ABCDEFGH.ZI", "");
  dir_.Write("FILES/UTIL/LONGNAME.ZIPX", "");
  // It is the name asked for that gets shortened, not the one on the disk: FILE.ZIPX is cut to
  // FILE.ZIP and found, but LONGNAME.ZIP does not find LONGNAME.ZIPX. A pattern is not a name, so
  // *.ZIP finds nothing.
  const std::pair<std::string, bool> cases[] = {
      {"\\FILES\\UTIL   \\FILE.ZIP", true},   {"\\FILES\\UTIL\\FILE.ZIPX", true},
      {"\\FILES\\UTIL\\ABCDEFGHI.ZI", true},  {"\\FILES\\UTIL\\LONGNAME.ZIPX", true},
      {"\\FILES\\UTIL\\LONGNAME.ZIP", false}, {"\\FILES\\UTIL\\*.ZIP", false},
  };
  for (const auto& [relative, present] : cases) {
    EXPECT_EQ(Present(DosDir() + relative), present) << relative;
  }
  Resolver names(host_);
  std::string path;
  EXPECT_EQ(names.ResolveExisting(DosDir() + "\\FILES\\UTIL   \\Sffiles.bbs", &path), 0);
  EXPECT_EQ(fs::path(path).filename().string(), "SFFILES.BBS");
}

TEST_F(WinHostTest, PathsLongerThanTheOldLimitWork) {
  std::string relative;
  // Eight names of 40 characters and seven separators make 327, beyond MAX_PATH (260), while each
  // name alone is within the file system's limit. Only the long-path prefix that SystemPath adds
  // lets the calls below succeed.
  for (int i = 0; i < 8; ++i)
    relative += (i ? "/" : "") + std::string(40, static_cast<char>('A' + i));
  dir_.Write(relative + "/PKZIP.EXE", "");
  std::string dos = DosDir() + "\\" + relative;
  for (char& c : dos) c = c == '/' ? '\\' : c;
  ASSERT_GT(dos.size(), 300u);
  EXPECT_TRUE(Present(dos + "\\pkzip.exe"));
  EXPECT_FALSE(Present(dos + "\\GONE.ZIP"));
  Resolver names(host_);
  std::string target;
  ASSERT_EQ(names.ResolveForCreate(dos + "\\Sffiles.bb2", &target), 0);
  Handle handle = -1;
  std::string temp;
  // The temporary file lies deep as well, so both names given to the rename are long.
  ASSERT_EQ(host_.CreateTemp(target, &handle, &temp), 0);
  ASSERT_EQ(host_.CommitTemp(handle, temp, target), 0);
  EXPECT_TRUE(dir_.Exists(relative + "/Sffiles.bb2"));
}

TEST_F(WinHostTest, OutputsReplaceTheirTargetOnlyWhenCommitted) {
  std::string target = dir_ / "Sffiles.bb2";
  dir_.Write("Sffiles.bb2", "last run's");
  Handle handle = -1;
  std::string temp;
  ASSERT_EQ(host_.CreateTemp(target, &handle, &temp), 0);
  ASSERT_EQ(host_.Write(handle, "new\r\n", 5), 0);
  // Until the commit the bytes are in the temporary file alone, so a run that stops halfway leaves
  // the last output whole.
  EXPECT_EQ(dir_.Read("Sffiles.bb2"), "last run's");
  ASSERT_EQ(host_.CommitTemp(handle, temp, target), 0);
  EXPECT_EQ(dir_.Read("Sffiles.bb2"), "new\r\n");
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"Sffiles.bb2"});

  ASSERT_EQ(host_.CreateTemp(target, &handle, &temp), 0);
  // DiscardTemp takes only a name and closes nothing, so the handle is closed first. CommitTemp
  // and ReplaceTemp close it themselves.
  ASSERT_EQ(host_.Close(handle), 0);
  host_.DiscardTemp(temp);
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"Sffiles.bb2"});
}

TEST_F(WinHostTest, ReadOnlyFilesDirectoriesAndMissingPlacesRefuseOutputs) {
  dir_.Write("locked", "keep");
  ASSERT_TRUE(SetFileAttributesW(Wide("locked").c_str(), FILE_ATTRIBUTE_READONLY));
  dir_.MakeDirectory("sub");
  Handle handle = -1;
  std::string temp;
  // CreateTemp looks at the target's attributes before it makes anything, so the refusal comes
  // before any output is written rather than at the rename.
  EXPECT_EQ(host_.CreateTemp(dir_ / "locked", &handle, &temp), kAccessDenied);
  EXPECT_EQ(host_.CreateTemp(dir_ / "sub", &handle, &temp), kAccessDenied);
  // The system reports the absent parent "gone" as a file not found; CreateTemp turns that into a
  // path not found.
  EXPECT_EQ(host_.CreateTemp(dir_ / "gone/file", &handle, &temp), kPathNotFound);
  EXPECT_EQ(dir_.Read("locked"), "keep");
  // Cleared so that the read-only file does not stand in the way of a later deletion.
  SetFileAttributesW(Wide("locked").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A run that only says what it would do refuses what the real replacement refuses, with the
// same error number, and creates nothing; the real run is then made and answers the same.
TEST_F(WinHostTest, CheckReplaceAnswersAsTheReplacement) {
  dir_.Write("PLAIN/SFFILES.BBS", "old");
  dir_.Write("LOCKED/SFFILES.BBS", "old");
  ASSERT_TRUE(SetFileAttributesW(Wide("LOCKED/SFFILES.BBS").c_str(), FILE_ATTRIBUTE_READONLY));
  dir_.Write("HIDDEN/SFFILES.BBS", "old");
  ASSERT_TRUE(SetFileAttributesW(Wide("HIDDEN/SFFILES.BBS").c_str(), FILE_ATTRIBUTE_HIDDEN));
  dir_.MakeDirectory("DIR/SFFILES.BBS");
  const std::pair<std::string, int> cases[] = {
      {"PLAIN/SFFILES.BBS", 0},
      {"HIDDEN/SFFILES.BBS", 0},
      {"LOCKED/SFFILES.BBS", kAccessDenied},
      {"DIR/SFFILES.BBS", kAccessDenied},
      {"GONE/SFFILES.BBS", kPathNotFound},
  };
  for (bool entered : {false, true}) {
    for (const auto& [name, error] : cases) {
      SCOPED_TRACE(name + (entered ? " in the area" : " by its path"));
      const std::string target = dir_ / name;
      if (entered) {
        ASSERT_EQ(host_.EnterArea(HostParent(target)), error == kPathNotFound ? kPathNotFound : 0);
      }
      EXPECT_EQ(host_.CheckReplace(target), error);
      std::error_code missing;
      auto entries = fs::directory_iterator(fs::path(target).parent_path(), missing);
      EXPECT_LE(std::distance(entries, fs::directory_iterator()), 1) << "the check made a file";
      EXPECT_EQ(RealReplace(host_, target), error);
      host_.LeaveArea();
    }
  }
  SetFileAttributesW(Wide("LOCKED/SFFILES.BBS").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(dir_.Read("LOCKED/SFFILES.BBS"), "old");
}

// What a run cut short left beside a list: only a file of exactly the temporary form for that
// name goes, and only when no program has it open; a near miss, a read-only file, a directory
// and a file being written (by another program or by this run) stay.
TEST_F(WinHostTest, OnlyTheExactFormThatNoRunHoldsIsRemoved) {
  dir_.Write("SFFILES.BBS", "list");
  const std::string target = dir_ / "SFFILES.BBS";
  auto leaf = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  const std::string stale = leaf(TempName(target, 1));
  const std::string lower = "sffiles.bbs" + leaf(TempName(target, 5)).substr(11);
  const std::string held = leaf(TempName(target, 2));
  const std::string protect = leaf(TempName(target, 3));
  const std::string directory = leaf(TempName(target, 4));
  for (const std::string& name : {stale, lower, held, protect}) dir_.Write(name, "old");
  const std::string near_miss = "SFFILES.BBS.ABCDEF.tmp";  // TempName writes small letters
  dir_.Write(near_miss, "someone's");
  dir_.Write("SFFILES.BB2" + stale.substr(11), "another file's");
  ASSERT_TRUE(SetFileAttributesW(Wide(protect).c_str(), FILE_ATTRIBUTE_READONLY));
  dir_.MakeDirectory(directory);
  HANDLE other = CreateFileW(Wide(held).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  Handle handle = -1;
  std::string temp;
  ASSERT_EQ(host_.CreateTemp(target, &handle, &temp), 0);  // this run's own, being written
  std::vector<std::string> removed;
  EXPECT_EQ(host_.RemoveStaleTemps(target, nullptr, &removed), 0);
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected = {stale, lower};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  for (const std::string& name : {stale, lower}) EXPECT_FALSE(dir_.Exists(name)) << name;
  for (const std::string& name : {held, protect, directory, near_miss, leaf(temp)}) {
    EXPECT_TRUE(dir_.Exists(name)) << name;
  }
  CloseHandle(other);
  // Let go of, it goes too, found in the area's listing as the name layer has it.
  DirListing listing;
  ASSERT_EQ(host_.ListDirectory(dir_.path(), &listing), 0);
  AreaTable table(std::move(listing));
  removed.clear();
  EXPECT_EQ(host_.RemoveStaleTemps(target, &table, &removed), 0);
  EXPECT_EQ(removed, std::vector<std::string>{held});
  ASSERT_EQ(host_.Write(handle, "new", 3), 0);
  ASSERT_EQ(host_.CommitTemp(handle, temp, dir_ / "Sffiles.bb2"), 0);
  EXPECT_EQ(dir_.Read("Sffiles.bb2"), "new");
  SetFileAttributesW(Wide(protect).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Owns the handle it is given: once the thread has started, the test must not close it.
DWORD WINAPI CloseLater(void* handle) {
  Sleep(300);
  CloseHandle(handle);
  return 0;
}

TEST_F(WinHostTest, ARenameWaitsBrieflyForAnotherProgramToLetGo) {
  std::string target = dir_ / "Sffiles.bb2";
  dir_.Write("Sffiles.bb2", "in use");
  // Another program reads the old file and shares nothing but reading.
  HANDLE other = CreateFileW(Wide("Sffiles.bb2").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  Handle handle = -1;
  std::string temp;
  // Works while the other program has the target open, since only the target's attributes are read
  // here.
  ASSERT_EQ(host_.CreateTemp(target, &handle, &temp), 0);
  ASSERT_EQ(host_.Write(handle, "new", 3), 0);
  HANDLE thread = CreateThread(nullptr, 0, CloseLater, other, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // The rename fails while `other` is open without FILE_SHARE_DELETE. CommitTemp sleeps 50 ms
  // between attempts and gives up after about 40 pauses, so the 300 ms of CloseLater use up about
  // six.
  EXPECT_EQ(host_.CommitTemp(handle, temp, target), 0);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_EQ(dir_.Read("Sffiles.bb2"), "new");
}

// The replacement of a list: the new bytes written beside it, then ReplaceTemp.
int Replace(Host& host, const std::string& target, const std::string& data) {
  Handle handle = -1;
  std::string temp;
  if (int error = host.CreateTemp(target, &handle, &temp)) return error;
  if (int error = host.Write(handle, data.data(), data.size())) return error;
  return host.ReplaceTemp(handle, temp, target, {});
}

TEST_F(WinHostTest, AReplacedListKeepsItsAttributes) {
  // Masks out attributes the volume may add by itself. Read-only is in the mask although no case
  // sets it, so that a replacement which turned it on would show.
  const DWORD kSeen = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                      FILE_ATTRIBUTE_ARCHIVE;
  // The archive bit is set in every case: the list has changed.
  const std::pair<DWORD, DWORD> cases[] = {
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before);
    TempDir dir;
    dir.Write("Sffiles.bbs", "old\r\n");
    std::wstring wide = (fs::path(dir.path()) / "Sffiles.bbs").wstring();
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), before));
    ASSERT_EQ(Replace(host_, dir / "Sffiles.bbs", "new\r\n"), 0);
    EXPECT_EQ(dir.Read("Sffiles.bbs"), "new\r\n");
    // For example, a list that was only SYSTEM (0x4) must come back as 0x24, with ARCHIVE (0x20)
    // added.
    EXPECT_EQ(GetFileAttributesW(wide.c_str()) & kSeen, after);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"Sffiles.bbs"});
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(WinHostTest, AFailedReplacementLeavesTheListAndNoTemporaryFile) {
  // What becomes of the list between the making of its temporary file and the replacement.
  struct Case {
    const char* what;
    void (*change)(const std::wstring& list);
    int error;
    bool list_left;
  };
  const Case cases[] = {
      {"removed", [](const std::wstring& list) { DeleteFileW(list.c_str()); }, kFileNotFound,
       false},
      {"made read-only",
       [](const std::wstring& list) { SetFileAttributesW(list.c_str(), FILE_ATTRIBUTE_READONLY); },
       kAccessDenied, true},
      {"a directory now",
       [](const std::wstring& list) {
         DeleteFileW(list.c_str());
         CreateDirectoryW(list.c_str(), nullptr);
       },
       kAccessDenied, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("Sffiles.bbs", "old\r\n");
    const std::string target = dir / "Sffiles.bbs";
    std::wstring wide = (fs::path(dir.path()) / "Sffiles.bbs").wstring();
    Handle handle = -1;
    std::string temp;
    ASSERT_EQ(host_.CreateTemp(target, &handle, &temp), 0);
    ASSERT_EQ(host_.Write(handle, "new\r\n", 5), 0);
    c.change(wide);
    EXPECT_EQ(host_.ReplaceTemp(handle, temp, target, {}), c.error);
    EXPECT_FALSE(fs::exists(temp));
    if (c.list_left) {
      EXPECT_EQ(dir.Read("Sffiles.bbs"), "old\r\n");
    }
    EXPECT_EQ(dir.List().size(), fs::exists(target) ? 1u : 0u);
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(WinHostTest, AReplacementWaitsBrieflyForAnotherProgramToLetGoOfTheList) {
  for (bool let_go : {true, false}) {
    SCOPED_TRACE(let_go ? "let go after 300 ms" : "held");
    TempDir dir;
    dir.Write("Sffiles.bbs", "in use");
    std::wstring wide = (fs::path(dir.path()) / "Sffiles.bbs").wstring();
    // The board reads the list and shares nothing but reading.
    HANDLE other = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    HANDLE thread = nullptr;
    if (let_go) {
      thread = CreateThread(nullptr, 0, CloseLater, other, 0, nullptr);
      ASSERT_NE(thread, nullptr);
    }
    // ReplaceTemp first opens the list for deleting, which fails while `other` is open. Its pauses
    // add up to 0, 1, 11, 31, 71, 151, 311, 631, 1271 and 1911 ms, so a list let go after 300 ms
    // is replaced at about the seventh or eighth try, and a held one fails after about two
    // seconds.
    int error = Replace(host_, dir / "Sffiles.bbs", "new");
    // The handle is closed once, by the thread if there is one and otherwise here, and in both
    // cases before the list is read back.
    if (thread) {
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    } else {
      CloseHandle(other);
    }
    if (let_go) {
      EXPECT_EQ(error, 0);
      EXPECT_EQ(dir.Read("Sffiles.bbs"), "new");
    } else {
      EXPECT_EQ(error, kSharingViolation);
      EXPECT_EQ(dir.Read("Sffiles.bbs"), "in use");
    }
    EXPECT_EQ(dir.List(), std::vector<std::string>{"Sffiles.bbs"});
  }
}

TEST_F(WinHostTest, AListBeingWrittenIsASharingViolation) {
  dir_.Write("Sffiles.bbs", "x");
  HANDLE writer = CreateFileW(Wide("Sffiles.bbs").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  Handle handle = -1;
  // The writer allows readers, but OpenRead does not allow writers, so the system refuses the
  // second open.
  EXPECT_EQ(host_.OpenRead(dir_ / "Sffiles.bbs", &handle), kSharingViolation);
  CloseHandle(writer);
  ASSERT_EQ(host_.OpenRead(dir_ / "Sffiles.bbs", &handle), 0);
  EXPECT_EQ(host_.Close(handle), 0);
  // CreateFileW refuses a directory unless it is asked for backup semantics, which OpenRead does
  // not do.
  EXPECT_EQ(host_.OpenRead(dir_.path(), &handle), kAccessDenied);
}

// The identity of the list read is checked at its rename: a list put in its place meanwhile
// (the board writing it anew, an upload processor) is not replaced.
TEST_F(WinHostTest, AListIsReplacedOnlyWhileItIsTheFileThatWasRead) {
  for (bool entered : {false, true}) {
    for (bool swapped : {false, true}) {
      SCOPED_TRACE(std::string(entered ? "in the area" : "by its path") +
                   (swapped ? ", another list put in its place" : ""));
      TempDir dir;
      dir.Write("SFFILES.BBS", "old\r\n");
      if (entered) {
        ASSERT_EQ(host_.EnterArea(dir.path()), 0);
      }
      const std::string list = dir / "SFFILES.BBS";
      Handle read = -1;
      FileId id;
      ASSERT_EQ(host_.OpenAreaFile(list, &read, &id), 0);
      EXPECT_NE(id, FileId{});
      char buffer[16];
      std::size_t got = 0;
      ASSERT_EQ(host_.Read(read, buffer, sizeof buffer, &got), 0);
      EXPECT_EQ(std::string(buffer, got), "old\r\n");
      ASSERT_EQ(host_.Close(read), 0);
      Handle handle = -1;
      std::string temp;
      ASSERT_EQ(host_.CreateTemp(list, &handle, &temp), 0);
      ASSERT_EQ(host_.Write(handle, "new\r\n", 5), 0);
      if (swapped) {
        dir.Write("board.tmp", "rewritten\r\n");
        ASSERT_TRUE(MoveFileExW((fs::path(dir.path()) / "board.tmp").wstring().c_str(),
                                (fs::path(dir.path()) / "SFFILES.BBS").wstring().c_str(),
                                MOVEFILE_REPLACE_EXISTING));
      }
      EXPECT_EQ(host_.ReplaceTemp(handle, temp, list, id), swapped ? kFileChanged : 0);
      EXPECT_EQ(dir.Read("SFFILES.BBS"), swapped ? "rewritten\r\n" : "new\r\n");
      EXPECT_EQ(dir.List(), std::vector<std::string>{"SFFILES.BBS"});
      host_.LeaveArea();
    }
  }
}

TEST_F(WinHostTest, AnAreaIsADirectory) {
  dir_.Write("AREA/SFFILES.BBS", "x");
  EXPECT_EQ(host_.EnterArea(dir_ / "GONE"), kPathNotFound);
  EXPECT_EQ(host_.EnterArea(dir_ / "AREA/SFFILES.BBS"), kPathNotFound);
  ASSERT_EQ(host_.EnterArea(dir_ / "AREA"), 0);
  Handle handle = -1;
  FileId id;
  EXPECT_EQ(host_.OpenAreaFile(dir_ / "AREA/GONE.BBS", &handle, &id), kFileNotFound);
  // The handle's directory is the area's own: a name in another directory is opened by its
  // whole path.
  dir_.Write("OTHER/SFFILES.BBS", "y");
  ASSERT_EQ(host_.OpenAreaFile(dir_ / "OTHER/SFFILES.BBS", &handle, &id), 0);
  char c = 0;
  std::size_t got = 0;
  EXPECT_EQ(host_.Read(handle, &c, 1, &got), 0);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(host_.Close(handle), 0);
  host_.LeaveArea();
}

// Wine runs on a POSIX system, whose links, FIFOs and devices an uploader can make in an area
// (wine shows a link to a file as the file itself); the system's shell makes them here.
class WineLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
      GTEST_SKIP() << "not under wine";
    }
    unix_ = "/tmp/sffiles-wine-links-" + std::to_string(GetCurrentProcessId());
    ASSERT_EQ(Shell("mkdir -p " + unix_ + "/AREA/SUB"), 0);
    dir_ = "Z:" + unix_;
  }
  void TearDown() override {
    if (!unix_.empty()) Shell("rm -rf " + unix_);
  }
  // Runs a command of the POSIX system's shell in the test's directory and answers its status
  // (which wine does not hand back otherwise, nor wait for: the shell leaves it in a file).
  int Shell(const std::string& command) {
    // The command goes in a script: wine hands a POSIX program its command line split its own
    // way.
    const std::string base = "/tmp/sffiles-wine-shell-" + std::to_string(GetCurrentProcessId());
    const std::string script = "cd /tmp && { " + command + "\n} ; echo $? >" + base + ".part; mv " +
                               base + ".part " + base + ".done\n";
    if (!WriteBytes("Z:" + base + ".sh", script)) return -1;
    std::wstring line = L"sh " + std::wstring(base.begin(), base.end()) + L".sh";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      return -1;
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    const std::string done = "Z:" + base + ".done";
    for (int wait = 0; wait < 1000; ++wait) {
      FILE* file = std::fopen(done.c_str(), "rb");
      if (file) {
        int status = -1;
        if (std::fscanf(file, "%d", &status) != 1) status = -1;
        std::fclose(file);
        std::remove(done.c_str());
        std::remove(("Z:" + base + ".sh").c_str());
        return status;
      }
      Sleep(10);
    }
    return -1;
  }
  static bool WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out.flush());
  }
  std::string Area(const std::string& name = "") const {
    return dir_ + "/AREA" + (name.empty() ? "" : "/" + name);
  }
  std::string Bytes(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  WithResolver<WinHost> host_;
  std::string unix_;  // the test's directory, as the POSIX system names it
  std::string dir_;   // the same, as a host path of a Windows program
};

TEST_F(WineLinkTest, OnlyAPlainFileOfTheAreaIsOpenedAsAnAreaFile) {
  ASSERT_EQ(Shell("cd " + unix_ +
                  " && printf 'victim' >outside && printf 'list' >AREA/plain &&"
                  " ln -s ../outside AREA/link && ln -s plain AREA/inner && ln -s gone "
                  "AREA/dangling && ln -s SUB AREA/dirlink && mkfifo AREA/fifo && ln -s /dev/zero "
                  "AREA/zero && ln -s /dev/null AREA/null"),
            0);
  const std::pair<std::string, int> cases[] = {
      {"plain", 0},
      {"link", kAccessDenied},
      {"inner", kAccessDenied},
      {"dangling", 2},
      {"dirlink", kAccessDenied},
      {"SUB", kAccessDenied},
      {"fifo", kAccessDenied},
      {"zero", kAccessDenied},
      {"null", kAccessDenied},
  };
  for (bool entered : {false, true}) {
    if (entered) {
      ASSERT_EQ(host_.EnterArea(Area()), 0);
    }
    for (const auto& [name, error] : cases) {
      SCOPED_TRACE(name + (entered ? " in the area" : " by its path"));
      Handle handle = -1;
      FileId id;
      EXPECT_EQ(host_.OpenAreaFile(Area(name), &handle, &id), error);
      if (error == 0) {
        char buffer[8];
        std::size_t got = 0;
        EXPECT_EQ(host_.Read(handle, buffer, sizeof buffer, &got), 0);
        EXPECT_EQ(std::string(buffer, got), "list");
        EXPECT_EQ(host_.Close(handle), 0);
      }
    }
  }
  host_.LeaveArea();
  EXPECT_EQ(Bytes("outside"), "victim");
}

// An area reached through a link to its directory (the sysop's, to another disk) is the
// directory the link leads to: its list is read and replaced there, the link left a link.
TEST_F(WineLinkTest, AnAreaReachedThroughALinkToItsDirectoryIsThatDirectory) {
  ASSERT_EQ(Shell("cd " + unix_ + " && printf 'old' >AREA/SFFILES.BBS && ln -s AREA LINKED"), 0);
  const std::string area = dir_ + "/LINKED";
  const std::string list = area + "/SFFILES.BBS";
  for (bool entered : {false, true}) {
    SCOPED_TRACE(entered ? "in the area" : "by its path");
    if (entered) {
      ASSERT_EQ(host_.EnterArea(area), 0);
    }
    Handle handle = -1;
    FileId id;
    ASSERT_EQ(host_.OpenAreaFile(list, &handle, &id), 0);
    ASSERT_EQ(host_.Close(handle), 0);
    std::string temp;
    ASSERT_EQ(host_.CreateTemp(list, &handle, &temp), 0);
    ASSERT_EQ(host_.Write(handle, entered ? "two" : "one", 3), 0);
    EXPECT_EQ(host_.ReplaceTemp(handle, temp, list, id), 0);
    EXPECT_EQ(Bytes("AREA/SFFILES.BBS"), entered ? "two" : "one");
    EXPECT_EQ(Shell("cd " + unix_ + " && test -L LINKED && test \"$(ls AREA | wc -l)\" = 2"), 0);
    host_.LeaveArea();
  }
}

// A list that is a link, a FIFO or a device is refused by the check as by the real run.
TEST_F(WineLinkTest, CheckReplaceRefusesWhatTheReplacementRefuses) {
  ASSERT_EQ(Shell("cd " + unix_ +
                  " && printf 'victim' >outside && printf 'list' >AREA/plain &&"
                  " ln -s ../outside AREA/link && ln -s plain AREA/inner && mkfifo AREA/fifo &&"
                  " ln -s /dev/null AREA/null"),
            0);
  const std::pair<std::string, int> cases[] = {
      {"link", kAccessDenied},
      {"inner", kAccessDenied},
      {"fifo", kAccessDenied},
      {"null", kAccessDenied},
  };
  ASSERT_EQ(host_.EnterArea(Area()), 0);
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(host_.CheckReplace(Area(name)), error);
    EXPECT_EQ(RealReplace(host_, Area(name)), error);
  }
  host_.LeaveArea();
  EXPECT_EQ(Bytes("outside"), "victim");
  EXPECT_EQ(Bytes("AREA/plain"), "list");
}

// A link named as a temporary file that a run cut short leaves is no such file: neither it nor
// the file it leads to is removed.
TEST_F(WineLinkTest, ALinkNamedAsAStaleTemporaryFileIsLeft) {
  ASSERT_EQ(
      Shell("cd " + unix_ + " && printf 'victim' >outside && printf 'list' >AREA/SFFILES.BBS" +
            " && ln -s ../outside AREA/SFFILES.BBS.abcdef.tmp"),
      0);
  std::vector<std::string> removed;
  EXPECT_EQ(host_.RemoveStaleTemps(Area("SFFILES.BBS"), nullptr, &removed), 0);
  EXPECT_EQ(removed, std::vector<std::string>());
  EXPECT_EQ(Bytes("outside"), "victim");
  EXPECT_EQ(Shell("cd " + unix_ + "/AREA && test -L SFFILES.BBS.abcdef.tmp"), 0);
}

// A link under a list's name is never replaced by a plain file, nor is the file it leads to
// written or removed; a removed name is the name, never what a link there leads to.
TEST_F(WineLinkTest, ALinkStaysALinkAndWhatItLeadsToStaysAsItWas) {
  ASSERT_EQ(
      Shell("cd " + unix_ + " && printf 'victim' >outside && printf 'list' >AREA/SFFILES.BBS"), 0);
  for (bool entered : {false, true}) {
    SCOPED_TRACE(entered ? "in the area" : "by its path");
    if (entered) {
      ASSERT_EQ(host_.EnterArea(Area()), 0);
    }
    Handle read = -1;
    FileId id;
    ASSERT_EQ(host_.OpenAreaFile(Area("SFFILES.BBS"), &read, &id), 0);
    ASSERT_EQ(host_.Close(read), 0);
    for (FileId expected : {id, FileId{}}) {
      // Linked to the file outside once the list was read.
      ASSERT_EQ(
          Shell("cd " + unix_ + "/AREA && mv SFFILES.BBS list && ln -s ../outside SFFILES.BBS"), 0);
      Handle handle = -1;
      std::string temp;
      ASSERT_EQ(host_.CreateTemp(Area("SFFILES.BBS"), &handle, &temp), 0);
      ASSERT_EQ(host_.Write(handle, "new", 3), 0);
      EXPECT_EQ(host_.ReplaceTemp(handle, temp, Area("SFFILES.BBS"), expected),
                expected == FileId{} ? kAccessDenied : kFileChanged);
      EXPECT_EQ(Shell("cd " + unix_ +
                      "/AREA && test \"$(readlink SFFILES.BBS)\" = ../outside && "
                      "test \"$(ls | wc -l)\" = 3 && rm SFFILES.BBS && mv list SFFILES.BBS"),
                0);
      EXPECT_EQ(Bytes("outside"), "victim");
    }
    // A pruned list linked to the file outside, removed as an output's old file is.
    ASSERT_EQ(Shell("cd " + unix_ + "/AREA && ln -s ../outside Sffiles.bb2"), 0);
    EXPECT_EQ(host_.Remove(Area("Sffiles.bb2")), 0);
    EXPECT_EQ(Shell("cd " + unix_ +
                    "/AREA && ! test -e Sffiles.bb2 && ! test -L Sffiles.bb2 && "
                    "test \"$(ls | wc -l)\" = 2"),
              0);
    EXPECT_EQ(Bytes("outside"), "victim");
    // An output whose temporary file an uploader swapped for a link: neither its commit nor
    // its removal moves or removes the file the link leads to.
    for (bool commit : {true, false}) {
      Handle handle = -1;
      std::string temp;
      ASSERT_EQ(host_.CreateTemp(Area("Sffiles.bb2"), &handle, &temp), 0);
      std::string name = fs::path(temp).filename().string();
      ASSERT_EQ(Shell("cd " + unix_ + "/AREA && rm " + name + " && ln -s ../outside " + name), 0);
      if (commit) {
        EXPECT_EQ(host_.CommitTemp(handle, temp, Area("Sffiles.bb2")), 0);
        EXPECT_EQ(Shell("cd " + unix_ + "/AREA && rm Sffiles.bb2"), 0);
      } else {
        EXPECT_EQ(host_.Close(handle), 0);
        host_.DiscardTemp(temp);
        EXPECT_EQ(Shell("cd " + unix_ + "/AREA && ! test -e " + name + " && ! test -L " + name), 0);
      }
      EXPECT_EQ(Bytes("outside"), "victim");
      EXPECT_EQ(Shell("cd " + unix_ + "/AREA && test \"$(ls | wc -l)\" = 2"), 0);
    }
    host_.LeaveArea();
  }
}

// A console event, as the system delivers it to the handler, in a process of its own.
class ConsoleEventTest : public ::testing::TestWithParam<unsigned long> {
 protected:
  TempDir dir_;
};

TEST_P(ConsoleEventTest, AStopRemovesTheOpenOutputsTemporaryFile) {
  // The death test's statement runs in a new process that runs this whole test again; it
  // works in the directory of the process that checks, which the environment hands down.
  char inherited[MAX_PATH] = {};
  std::string dir = dir_.path();
  if (GetEnvironmentVariableA("SFFILES_BREAK_TEST_DIR", inherited, MAX_PATH) > 0) {
    dir = inherited;
  } else {
    SetEnvironmentVariableA("SFFILES_BREAK_TEST_DIR", dir.c_str());
  }
  EXPECT_EXIT(
      {
        WithResolver<WinHost> host;
        Handle handle = -1;
        std::string temp;
        // Still open, as an output is when the operator stops the program.
        if (host.CreateTemp(dir + "/Sffiles.bb2", &handle, &temp) != 0) ExitProcess(1);
        if (host.CreateTemp(dir + "/ran", &handle, &temp) != 0) ExitProcess(1);
        if (host.CommitTemp(handle, temp, dir + "/ran") != 0) ExitProcess(1);
        if (GetParam() == CTRL_CLOSE_EVENT) {
          // The system ends the process once the handler returns.
          if (WinHost::OnConsoleEvent(CTRL_CLOSE_EVENT) != 0) ExitProcess(2);
          ExitProcess(255);
        }
        // Ctrl-C asks for the break stop; a second one ends at once.
        WinHost::OnConsoleEvent(GetParam());
        if (!host.BreakRequested()) ExitProcess(2);
        WinHost::OnConsoleEvent(GetParam());
        ExitProcess(3);
      },
      ::testing::ExitedWithCode(255), "");
  SetEnvironmentVariableA("SFFILES_BREAK_TEST_DIR", nullptr);
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"ran"});
}

// The first two events take the handler's break branch, the third its default branch, which cleans
// up at once and returns 0.
INSTANTIATE_TEST_SUITE_P(Events, ConsoleEventTest,
                         ::testing::Values(CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT));

}  // namespace
}  // namespace core
