/*
 * Checks, table by table, how DOS paths are split into base, drive and parts, how a long name is
 * cut to the form DOS would read, and how directory prefixes and backup names are built. Each test
 * runs one function over its rows and compares the plain value it returns, so neither rows nor
 * tests share state or depend on order. The expectations are non-fatal: a failing row does not
 * keep the later ones from running.
 */
#include "core/dos_names.h"

#include <gtest/gtest.h>

#include <optional>

namespace core {
namespace {

using Base = DosPath::Base;

// The drive is expected in upper case, so "c:/files" gives 'C' while the parts keep their case. It
// is 0 where the text names no drive.
struct ParseCase {
  const char* text;
  Base base;
  char drive;
  std::vector<std::string> parts;
};

// A slash opens the host's root only at the start of the text; after a drive it separates like a
// backslash. Doubled and trailing separators give no empty parts, but "." and ".." stay as parts,
// unresolved. A digit is no drive letter, so "1:" remains a part.
TEST(ParseDosPathTest, TakesDrivesSeparatorsAndBasesApart) {
  const ParseCase cases[] = {
      {"C:\\FILES\\UTIL", Base::kDriveRoot, 'C', {"FILES", "UTIL"}},
      {"c:/files/util\\", Base::kDriveRoot, 'C', {"files", "util"}},
      {"C:FILES", Base::kDriveCurrent, 'C', {"FILES"}},
      {"C:", Base::kDriveCurrent, 'C', {}},
      {"\\FILES", Base::kCurrentDriveRoot, 0, {"FILES"}},
      {"\\", Base::kCurrentDriveRoot, 0, {}},
      {"/srv/bbs", Base::kHostRoot, 0, {"srv", "bbs"}},
      {"FILES\\\\UTIL", Base::kWorking, 0, {"FILES", "UTIL"}},
      {"..\\.\\X", Base::kWorking, 0, {"..", ".", "X"}},
      {"", Base::kWorking, 0, {}},
      {"1:\\X", Base::kWorking, 0, {"1:", "X"}},
  };
  for (const ParseCase& c : cases) {
    DosPath path = ParseDosPath(c.text);
    EXPECT_EQ(path.base, c.base) << c.text;
    EXPECT_EQ(path.drive, c.drive) << c.text;
    EXPECT_EQ(path.parts, c.parts) << c.text;
  }
}

// No value means either that the name already is a DOS name or that it cannot be read as one; the
// result does not tell which. The order of the steps shows in "ABCDEFG HI": the cut to eight
// leaves "ABCDEFG ", and only then does the blank at the end go, giving "ABCDEFG".
TEST(DosReadingTest, ANameReadsAsDosReadsIt) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"UTIL   ", "UTIL"},
      {"FILE.", "FILE"},
      {"FILE .ZIP ", "FILE.ZIP"},
      {"ABCDEFGHI.ZI", "ABCDEFGH.ZI"},
      {"FILE.ZIPX", "FILE.ZIP"},
      {"LONGFILENAME", "LONGFILE"},
      {"NEW FILES", "NEW FILE"},
      {"ABCDEFG HI", "ABCDEFG"},
      {"R\x82SUM\x82.ZIP", std::nullopt},  // already a DOS name
      {"PIMOLA.ARJ", std::nullopt},
      {"A+B.ZIP", std::nullopt},
      {"FILE.ZIP+", "FILE.ZIP"},  // "+" is a name's byte, cut away with the extension
      {"ABCDEFGH+.ZI", "ABCDEFGH.ZI"},
      {"ARCH.ABC*", "ARCH.ABC"},  // a wildcard that the cut takes away
      {"ARCH.ABC?", "ARCH.ABC"},
      {"*.ZIP", std::nullopt},
      {"?.ZIP", std::nullopt},
      {"LONGNAME*.ZIP", "LONGNAME.ZIP"},
      {"TAB\tX", std::nullopt},
      {"LONGNAME.ZI\t", std::nullopt},  // forbidden wherever it stands
      {"A,B", std::nullopt},
      {"A;B", std::nullopt},
      {"A=B", std::nullopt},
      {"A[B]", std::nullopt},
      {"A<B>", std::nullopt},
      {"A|B", std::nullopt},
      {"A\"B", std::nullopt},
      {"C:X", std::nullopt},
      {"A.B.C", std::nullopt},
      {".ZIP", std::nullopt},
      {"   ", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, reading] : cases) EXPECT_EQ(DosReading(name), reading) << name;
}

// Only a backslash counts as the closing separator, so "/srv/bbs/" still gets one. The
// 255-character row must come back with 256: the prefix is not cut to a path length.
TEST(DirectoryPrefixTest, JoinsOneBackslashUnlessThereIsOne) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\FILES", "C:\\FILES\\"},
      {"C:\\FILES\\", "C:\\FILES\\"},
      {"", "\\"},
      {"C:", "C:\\"},
      {"/srv/bbs/", "/srv/bbs/\\"},
      {std::string(255, 'A'), std::string(255, 'A') + "\\"},
  };
  for (const auto& [directory, prefix] : cases) EXPECT_EQ(DirectoryPrefix(directory), prefix);
}

// With at least one character after the dot, the last is replaced and the length stays the same.
// After a bare dot the tilde is appended, and without an extension ".~" is.
TEST(BackupNameTest, TheLastCharacterOfTheExtensionBecomesATilde) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\FILES\\SFFILES.BBS", "C:\\FILES\\SFFILES.BB~"},
      {"/srv/bbs/files/Sffiles.bbs", "/srv/bbs/files/Sffiles.bb~"},
      {"C:\\FILES\\LIST.B", "C:\\FILES\\LIST.~"},
      // No extension of its own: a dot in a directory's name is not the file's.
      {"C:\\FILES.OLD\\LIST", "C:\\FILES.OLD\\LIST.~"},
      {"/srv/v1.2/list", "/srv/v1.2/list.~"},
      {"C:LIST.", "C:LIST.~"},
  };
  for (const auto& [target, backup] : cases) EXPECT_EQ(BackupName(target), backup) << target;
}

}  // namespace
}  // namespace core
