// Corvane over the in-memory host: the number rule, the usage screen, the pruning
// and both runs with their failures.
#include "corvane/corvane.h"
#include <algorithm>

#include <gtest/gtest.h>

#include <functional>

#include <map>
#include <regex>

#include "core/program_info.h"
#include "testing/run_program.h"

namespace corvane {
namespace {

using core::testing::Entry;
using core::testing::Join;

using core::FakeHost;
using Call = FakeHost::Call;

TEST(ReadHeaderCountTest, TheNumberRule) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"9", 9},           {"  9", 9},
      {"+9", 9},          {"-9", -9},
      {"0", 0},           {"-0", 0},
      {"65545", 9},       {"32767", 32767},
      {"32768", -32768},  {"65535", -1},
      {"$FFFF", -1},      {"$ffff", -1},
      {"$0000000009", 9}, {"$FFFFFFFF", -1},
      {"-$1", -1},        {"$10009", 9},
      {"2147483647", -1}, {"-2147483647", 1},
      {"2147483648", {}}, {"-2147483648", {}},
      {"$100000000", {}}, {"99999999999", {}},
      {"9x", {}},         {"x9", {}},
      {"9 ", {}},         {"", {}},
      {" ", {}},          {"+", {}},
      {"-", {}},          {"$", {}},
      {"-$", {}},         {"\t9", {}},
      {"1e3", {}},        {"$G", {}},
      {"+-9", {}},
  };
  for (const auto& [text, count] : cases) {
    std::optional<std::int16_t> got = ReadHeaderCount(text);
    EXPECT_EQ(got.has_value(), count.has_value()) << '"' << text << '"';
    if (got && count) {
      EXPECT_EQ(*got, *count) << '"' << text << '"';
    }
  }
}

// Code page 437 for the box-drawing characters a test writes as UTF-8.
std::string Cp437(const std::string& utf8) {
  static const std::map<std::string, char> kBox = {
      {"┌", '\xDA'}, {"─", '\xC4'}, {"┬", '\xC2'}, {"┐", '\xBF'}, {"│", '\xB3'},
      {"└", '\xC0'}, {"┴", '\xC1'}, {"┘", '\xD9'}, {"├", '\xC3'}, {"┤", '\xB4'}};
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += utf8[i++];
      continue;
    }
    std::string piece = utf8.substr(i, 3);  // every character used here is three bytes
    out += kBox.at(piece);
    i += 3;
  }
  return out;
}

std::string UsageScreen() {
  const char* lines[] = {
      "",
      "usage: Corvane PATH (or CONFIG) HEADER",
      "Where PATH is the complete path of were Sffiles.BBS is.",
      "Where HEADER is the number of lines in the file header",
      "For example:",
      "",
      "1:               ____    ____  _____   ___    ____   _         ",
      "2:              │    │  └──┐     │    ├─┤\\   ├─     │          ",
      "3:              `~~~~`   ~~~`    ~    ~  `~  `~~~~  `~~~~      ",
      "4:           HOME of Ostrel  (555) 019-4470",
      "5:",
      "6: File Area #19                                         SPITFIRE Utilities",
      "7: ┌───────────┬────────┬────────┬─┬───────────────────────────────────────┐",
      "8: │ File Name │  Size  │  Date  │ │ File Description                      │",
      "9: └───────────┴────────┴────────┴─┴───────────────────────────────────────┘",
      "   PIMOLA.ARJ      8,000 11-30-92   Inserts \"Pimola-Faces\" in SFFILES.BBS         ",
      "",
      "Would have 9 lines",
  };
  std::string screen;
  for (const char* line : lines) screen += Cp437(line) + "\r\n";
  return screen;
}

struct Result {
  int status;
  std::string output;
};

Result RunCorvane(FakeHost& host, const std::vector<std::string>& arguments) {
  int status = core::testing::RunToStop(host, [&](core::Runtime& runtime) {
    Corvane corvane(runtime);
    corvane.Run(arguments);
  });
  return {status, host.output};
}

TEST(UsageTest, TheUsageScreenByteForByte) {
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {"C:\\FILES"}, {"CONFIG"}, {"C:\\FILES", "9x"}, {"CONFIG", ""}, {"C:\\FILES", "nine"}};
  for (const auto& arguments : argument_lists) {
    FakeHost host;
    Result result = RunCorvane(host, arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, UsageScreen());
    // A header count that is not a number is said first.
    EXPECT_EQ(
        host.error_output,
        arguments.size() < 2 ? "" : "corvane: HEADER \"" + arguments[1] + "\" is not a number\n");
    // Before anything is read or written.
    EXPECT_EQ(host.TotalCalls(), host.Calls(Call::kWrite));
  }
}

TEST(UsageTest, HelpIsTheUsageScreenAskedForAndTheVersionOneLine) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output;
    std::string error_output;
  };
  const std::string version =
      core::VersionLine("corvane") + "\r\n";  // the version line's own test is in listio
  // "/?" is the help where the system's programs are asked so (Windows, DOS).
  const bool slash_help = core::kBuildSwitches != core::Switches::kDashes;
  const Case cases[] = {
      {{"--help"}, 0, UsageScreen(), ""},
      {{"-h"}, 0, UsageScreen(), ""},
      {{"--version"}, 0, version, ""},
      {{"/?"}, slash_help ? 0 : 1, UsageScreen(), ""},
      // Anywhere else they are a directory and a header count, as always.
      {{"--help", "9x"}, 1, UsageScreen(), "corvane: HEADER \"9x\" is not a number\n"},
      {{"--version", "x"}, 1, UsageScreen(), "corvane: HEADER \"x\" is not a number\n"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    Result result = RunCorvane(host, c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments[0];
    EXPECT_EQ(result.output, c.output) << c.arguments[0];
    EXPECT_EQ(host.error_output, c.error_output);
    EXPECT_EQ(host.TotalCalls(), host.Calls(Call::kWrite));
  }
}

TEST(UsageTest, TheBannerKeepsItsForms) {
  std::span<const std::string_view> lines = UsageLines();
  const std::string forms[] = {"_ ", " \\/`\xC3\xC4\xB4\xB3\xC0\xBF", "~` "};
  for (int row = 0; row < 3; ++row) {
    std::string_view line = lines[6 + row];
    ASSERT_EQ(line.size(), 2u + 13u + 48u);
    EXPECT_EQ(line.substr(0, 15), std::to_string(row + 1) + ":" + std::string(13, ' '));
    EXPECT_EQ(line.find_first_not_of(forms[row], 15), std::string::npos) << row;
  }
  EXPECT_EQ(lines[15].size(), 82u);
}

// An area in the usage screen's layout.
const char* const kHeader[] = {
    "  ____    ____  _____   ___    ____   _",
    "                 The board's banner",
    "  ~~~~    ~~~~  ~~~~~   ~~~    ~~~~   ~",
    "           HOME of Ostrel  (555) 019-4470",
    "",
    "File Area #19                                         SPITFIRE Utilities",
    "+-----------+--------+--------+-+---------------------------------------+",
    "| File Name |  Size  |  Date  | | File Description                      |",
    "+-----------+--------+--------+-+---------------------------------------+",
};

std::vector<std::string> HeaderLines() {
  return {std::begin(kHeader), std::end(kHeader)};
}

class PruneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.environment["DOSDRIVE_C"] = "/bbs/c";
    host_.working = "/bbs/c";
  }
  // An area directory holding the files named and a list of the lines.
  void Area(const std::string& dir, const std::vector<std::string>& files,
            const std::vector<std::string>& lines) {
    host_.AddDirectory(dir);
    for (const std::string& file : files) host_.AddFile(dir + "/" + file, "data");
    host_.AddFile(dir + "/SFFILES.BBS", Join(lines));
  }
  std::optional<std::string> Pruned(const std::string& dir) {
    return host_.FileData(dir + "/Sffiles.bb2");
  }

  FakeHost host_;
};

TEST_F(PruneTest, AListThatIsNotTheAreasOwnFileStopsTheRunWith5) {
  struct Case {
    const char* what;
    std::function<void(FakeHost&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"a link of another user's",
       [](FakeHost& host) {
         host.AddFile("/etc/passwd", "root:x:0:0\r\n");
         host.AddLink("/bbs/c/AREA/SFFILES.BBS", "/etc/passwd");
         host.NodeAt("/bbs/c/AREA/SFFILES.BBS").owner = 65534;
       },
       "a symbolic link the program does not follow"},
      {"a link to a file in a shared directory",
       [](FakeHost& host) {
         host.AddFile("/bbs/c/UP/list", "header\r\n");
         host.NodeAt("/bbs/c/UP").shared = true;
         host.AddLink("/bbs/c/AREA/SFFILES.BBS", "/bbs/c/UP/list");
       },
       "a symbolic link the program does not follow"},
      {"a named pipe", [](FakeHost& host) { host.AddOther("/bbs/c/AREA/SFFILES.BBS"); },
       "not a regular file (a named pipe, a device or a socket)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    host.environment["DOSDRIVE_C"] = "/bbs/c";
    host.working = "/bbs/c";
    host.AddDirectory("/bbs/c/AREA");
    c.make(host);
    const std::vector<std::string> before = host.Paths();
    Result result = RunCorvane(host, {"C:\\AREA", "2"});
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(host.error_output,
              std::string("corvane: C:\\AREA\\Sffiles.bbs: ") + c.reason + " (error 5)\n");
    EXPECT_EQ(host.Paths(), before);
  }
}

TEST_F(PruneTest, APrunedListHasNoPermissionItsListLacksAndRunAsRootItsOwner) {
  for (bool root : {false, true}) {
    SCOPED_TRACE(root ? "as root" : "as the list's user");
    FakeHost host;
    host.environment["DOSDRIVE_C"] = "/bbs/c";
    host.working = "/bbs/c";
    host.root = root;
    host.AddFile("/bbs/c/AREA/SFFILES.BBS", Join(HeaderLines()));
    host.NodeAt("/bbs/c/AREA/SFFILES.BBS").mode = 0640;
    host.NodeAt("/bbs/c/AREA/SFFILES.BBS").owner = 12;
    ASSERT_EQ(RunCorvane(host, {"C:\\AREA", "2"}).status, 0);
    EXPECT_EQ(host.NodeAt("/bbs/c/AREA/Sffiles.bb2").mode, 0640u);
    EXPECT_EQ(host.NodeAt("/bbs/c/AREA/Sffiles.bb2").owner, root ? 12 : 0);
  }
}

TEST_F(PruneTest, KeepsTheHeaderAndThePresentEntriesInTheirOrder) {
  std::vector<std::string> lines = HeaderLines();
  lines.push_back(Entry("PIMOLA.ARJ", "Inserts \"Pimola-Faces\" in SFFILES.BBS"));
  lines.push_back(Entry("GONE.ZIP"));
  lines.push_back(Entry("UTIL.ZIP"));
  Area("/bbs/c/FILES/UTIL", {"pimola.arj", "Util.Zip"}, lines);
  Result result = RunCorvane(host_, {"C:\\FILES\\UTIL", "9"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "Fixing C:\\FILES\\UTIL\\SFFiles.BBS\r\n");
  std::vector<std::string> expected = HeaderLines();
  expected.push_back(lines[9]);
  expected.push_back(lines[11]);
  EXPECT_EQ(Pruned("/bbs/c/FILES/UTIL"), Join(expected));
  EXPECT_EQ(host_.FileData("/bbs/c/FILES/UTIL/SFFILES.BBS"), Join(lines));
}

struct CountCase {
  const char* header;
  std::vector<std::string> lines;
  std::vector<std::string> pruned;
};

TEST_F(PruneTest, HeaderCounts) {
  const std::string kept = Entry("PIMOLA.ARJ");
  const CountCase cases[] = {
      // A list shorter than its header: the missing header lines come out empty.
      {"9",
       {"one", "two", "three", "four", kept},
       {"one", "two", "three", "four", kept, "", "", "", ""}},
      // No header: every line is an entry; a line with a name that is not a file goes.
      {"0", {"Title", kept, Entry("GONE.ZIP")}, {kept}},
      {"-1", {"Title", kept}, {kept}},
      {"$FFFF", {"Title", kept}, {kept}},
      {"65538", {"Title", "Rule", "Beyond the header", kept}, {"Title", "Rule", kept}},
      // Blanks in the name columns are removed before the test.
      {"0",
       {"PIM OLA.ARJ  x", "PIMOLA.ARJ" + std::string(40, ' ') + "x"},
       {"PIM OLA.ARJ  x", "PIMOLA.ARJ" + std::string(40, ' ') + "x"}},
  };
  for (const CountCase& c : cases) {
    FakeHost host;
    host.AddFile("/area/PIMOLA.ARJ", "");
    host.AddFile("/area/SFFILES.BBS", Join(c.lines));
    Result result = RunCorvane(host, {"/area", c.header});
    EXPECT_EQ(result.status, 0) << c.header;
    EXPECT_EQ(host.FileData("/area/Sffiles.bb2"), Join(c.pruned)) << c.header;
  }
}

TEST_F(PruneTest, ContinuationLinesGoWithTheirEntry) {
  const std::vector<std::string> lines = {
      "Header",
      "                    | a line before any entry is kept",
      Entry("PIMOLA.ARJ", "Faces for the list"),
      "                                   | and their second line",
      "",
      Entry("GONE.ZIP", "A file that was deleted"),
      "                                   | its second line goes with it",
      "",
      "            indented by twelve blanks",
      Entry("UTIL.ZIP"),
      "      | a short indent still has no name... |",
  };
  Area("/bbs/c/AREA", {"PIMOLA.ARJ", "UTIL.ZIP"}, lines);
  Result result = RunCorvane(host_, {"C:\\AREA", "1"});
  ASSERT_EQ(result.status, 0);
  // "      | a short..." is tested for "|ash" and its first word: it names nothing, and being
  // indented it goes with UTIL.ZIP.
  EXPECT_EQ(Pruned("/bbs/c/AREA"),
            Join({lines[0], lines[1], lines[2], lines[3], lines[4], lines[9], lines[10]}));
}

TEST_F(PruneTest, IndentedLinesThatNameNothingGoWithTheirEntry) {
  // Descriptions wrapped at a small indent, as RBBS writes them; an indented line that names a
  // present file is an entry of its own.
  const std::string eleven(11, ' ');
  struct Line {
    std::string text;
    bool kept;
  };
  const Line lines[] = {
      {"  a line before any entry is kept", true},
      {"PIMOLA.ARJ   8,000 11-30-92  Faces for", true},
      {"  the list, wrapped at two blanks", true},
      {"\tand at a tab", true},
      {eleven + "X marks the spot", true},  // "X" and "X" name nothing
      {"GONE.ZIP     8,000 11-30-92  A file that", false},
      {"  was deleted, with its wrapped lines", false},
      {"\tall of them", false},
      {eleven + "Y too", false},
      {"  UTIL.ZIP   an indented entry under a dropped one", true},
      {"  and its own wrapped line", true},
      {eleven + "PIMOLA.ARJ again, by its first word", true},
      {"OLD.ZIP      gone", false},
      {"   \"long name.zip\" quoted and indented", true},
      {"  wrapped", true},
  };
  std::vector<std::string> list, kept;
  for (const Line& line : lines) {
    list.push_back(line.text);
    if (line.kept) kept.push_back(line.text);
  }
  Area("/bbs/c/AREA", {"PIMOLA.ARJ", "UTIL.ZIP", "long name.zip"}, list);
  ASSERT_EQ(RunCorvane(host_, {"C:\\AREA", "0"}).status, 0);
  EXPECT_EQ(Pruned("/bbs/c/AREA"), Join(kept));
}

TEST_F(PruneTest, ListsReadAFewBytesAtATimePruneAsWhenReadWhole) {
  // Lines are tested while later ones are read ahead: lines and line ends that straddle what
  // one read gives, in lists of both line ends, come out as from one read of the whole list.
  std::vector<std::string> lines = HeaderLines();
  std::vector<std::string> files;
  for (int i = 0; i < 600; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'F');  // built up, as GCC 12 warns wrongly of "F" + text
    name += ".ZIP";
    lines.push_back(Entry(name, std::string(static_cast<std::size_t>(i % 97), 'd')));
    if (i % 7 == 0) lines.push_back("  wrapped under " + name);
    if (i % 3 != 0) files.push_back(name);
  }
  std::string crlf = Join(lines), lf;
  for (const std::string& line : lines) lf += line + "\n";
  for (const std::string& list : {crlf, lf}) {
    std::optional<std::string> whole;
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{61}, std::size_t{2047}}) {
      FakeHost host;
      host.read_limit = limit;
      host.resolver().set_read_ahead_from(0);
      host.AddDirectory("/area");
      for (const std::string& file : files) host.AddFile("/area/" + file, "");
      host.AddFile("/area/SFFILES.BBS", list);
      ASSERT_EQ(RunCorvane(host, {"/area", "9"}).status, 0);
      if (!whole) whole = host.FileData("/area/Sffiles.bb2");
      EXPECT_EQ(host.FileData("/area/Sffiles.bb2"), whole) << limit;
    }
    ASSERT_TRUE(whole);
    EXPECT_EQ(std::count(whole->begin(), whole->end(), '\n'), 9 + 400 + 57);
  }
}

TEST_F(PruneTest, BlankColumnContinuationsGoWithTheirEntryHoweverTheListIsRead) {
  // Runs of lines of twelve blank columns, taken from the buffer at once, keep or drop with the
  // entry above them as one line at a time would: after kept and dropped entries, cut by every
  // read size, in both line ends, with lone CRs and lines of blanks only among them, and as the
  // list's first line.
  for (const std::string end : {"\r\n", "\n"}) {
    std::vector<std::string> files;
    std::string list = "            above the first entry" + end, expected = list;
    for (int i = 0; i < 300; ++i) {
      std::string name = std::to_string(i);
      name.insert(0, 1, 'F');  // built up, as GCC 12 warns wrongly of "F" + text
      name += ".ZIP";
      const bool present = i % 3 != 0;
      if (present) files.push_back(name);
      list += Entry(name, "d") + end;
      if (present) expected += Entry(name, "d") + end;
      for (int k = 0; k < i % 5; ++k) {
        std::string text = std::string(12 + k, ' ') + (k == 2 ? "" : "more of " + name);
        // A lone CR ends a line in both files (in one of LF ends, past the opening bytes that
        // tell them); the pruned list ends it as its other lines.
        list += text + (i >= 100 && i % 11 == 0 && k == 1 ? "\r" : end);
        if (present) expected += text + end;
      }
    }
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{13}, std::size_t{61}}) {
      FakeHost host;
      host.read_limit = limit;
      host.AddDirectory("/area");
      for (const std::string& file : files) host.AddFile("/area/" + file, "");
      host.AddFile("/area/SFFILES.BBS", list);
      ASSERT_EQ(RunCorvane(host, {"/area", "0"}).status, 0);
      EXPECT_EQ(host.FileData("/area/Sffiles.bb2"), expected) << limit << " " << end.size();
    }
  }
}

TEST_F(PruneTest, LongLinesAndLongPathsPassWhole) {
  const std::string long_dir = "/bbs/c/" + std::string(100, 'D') + "/" + std::string(100, 'E');
  const std::string long_entry = Entry("PIMOLA.ARJ", std::string(300, 'x'));
  Area(long_dir, {"PIMOLA.ARJ"}, {long_entry, Entry("GONE.ZIP")});
  // Another file whose name is the long path cut short must not answer for it.
  std::string dos_dir = "C:\\" + std::string(100, 'D') + "\\" + std::string(100, 'E');
  Result result = RunCorvane(host_, {dos_dir, "0"});
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "Fixing " + dos_dir + "\\SFFiles.BBS\r\n");
  EXPECT_EQ(Pruned(long_dir), Join({long_entry}));
}

TEST_F(PruneTest, PresentMeansPresentAndNothingIsOpened) {
  const std::string dir = "/bbs/c/AREA";
  std::vector<std::string> lines;
  for (const char* name :
       {"LOCKED.ZIP", "UPLOAD.ZIP", "LINKED.ZIP", "DANGLE.ZIP", "SUBDIR", "TODIR", "GONE.ZIP"}) {
    lines.push_back(Entry(name));
  }
  Area(dir, {"LOCKED.ZIP", "real.zip"}, lines);
  host_.SetUnreadable(dir + "/LOCKED.ZIP");  // held by an upload in progress
  host_.AddOther(dir + "/UPLOAD.ZIP");       // a named pipe
  host_.AddLink(dir + "/linked.zip", "real.zip");
  host_.AddLink(dir + "/DANGLE.ZIP", "nothing.zip");
  host_.AddDirectory(dir + "/SubDir");
  host_.AddLink(dir + "/TODIR", "SubDir");
  Result result = RunCorvane(host_, {"C:\\AREA", "0"});
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(Pruned(dir), Join({lines[0], lines[1], lines[2]}));
  EXPECT_EQ(host_.Calls(Call::kOpen), 1);  // the list alone
  EXPECT_EQ(host_.Calls(Call::kList), 1);  // and one reading of the directory
}

struct LayoutCase {
  const char* what;
  std::string line;
  bool kept;
};

// Lists as boards write them: fixed columns, and the free-form layout (the name, two blanks,
// date, time and size, descriptions indented), where a short name runs into the date within
// the first twelve columns. An entry is kept when its name or its line's first word names a
// present file.
TEST_F(PruneTest, EntriesInTheLayoutsBoardsWrite) {
  const std::string dir = "/bbs/c/AREA";
  const std::string description(33, ' ');
  const LayoutCase cases[] = {
      {"fixed columns", Entry("PIMOLA.ARJ"), true},
      {"short name glued to a date with a slash", "m.zip  12/15/2010 08:11 PM  11099 Bytes", true},
      {"its description", description + "This is a simple MS-DOS menuing system.", true},
      {"a name glued to a slash that ends it", "bfc.zip  12/15/2010 06:50 PM  8742 Bytes", true},
      {"glued without a slash", "list.zip 1995 a file", true},
      {"case folded", "M.ZIP  12/15/2010 08:11 PM  11099 Bytes", true},
      {"a tab after the name", "bfc.zip\tThe board's file checker", true},
      {"a long host name", "LONGNAME.ZIPX more", true},
      {"a first word read as DOS reads it", "   ABCDEFGHI.ZIP  1 file", true},
      {"a first word that names a directory", "SUBDIR  12/15/2010 08:11 PM  <DIR>", false},
      {"a first word that names nothing", "gone.zip  12/15/2010 08:11 PM  10 Bytes", false},
      {"its description goes with it", description + "Deleted.", false},
      {"a name ending in a backslash", "PIMOLA.ARJ\\  1 file", true},
      {"a name ending in a slash", "pimola.arj/  1 file", true},
      {"a directory ending in a backslash", "SUBDIR\\      1 dir", false},
      {"separators only", "\\   PIMOLA.ARJ", false},
      {"a host file named with a star", "STAR*.ZIP  1 file", true},
      {"a star that names no file exactly", "STA*.ZIP  1 file", false},
      {"a quoted name with blanks", "\"long name.zip\" A favicon", true},
      {"a quoted DOS name", "\"A.ZIP\" desc", true},
      {"a quoted name that is gone", "\"gone name.zip\" desc", false},
      {"a quote that is not closed", "\"A.ZIP desc", false},
      {"nothing between the quotes", "\"\" A.ZIP", false},
      {"a quote inside a word opens nothing", "x\"A.ZIP\" desc", false},
      {"a name behind a tree drawn in UTF-8", "\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80 tree.zip  desc",
       true},
      {"deeper in the tree", "\xE2\x94\x82   \xE2\x94\x94\xE2\x94\x80\xE2\x94\x80 TREE.ZIP", true},
      {"a tree drawn in code page 437", "\xC3\xC4\xC4 tree.zip", true},
      {"a tree drawn in ASCII", "|   `-- tree.zip", true},
      {"a tree's name that is gone", "\xC3\xC4\xC4 gone.zip", false},
      {"drawing only", "\xC3\xC4\xC4\xC4\xC4", false},
      {"a comment line: a dash in column 1 that names nothing", "- New this week -", true},
      {"the lines that continue a comment go with it", "  and wrapped below it", true},
      {"a comment line of dashes", "---------------------------------", true},
      {"a gone entry after a comment is still dropped", "GONE.ZIP  1 file", false},
      {"a dash that is no comment when indented", "  - a note under a gone entry", false},
  };
  std::vector<std::string> lines, kept;
  for (const LayoutCase& c : cases) {
    lines.push_back(c.line);
    if (c.kept) kept.push_back(c.line);
  }
  Area(dir,
       {"PIMOLA.ARJ", "m.zip", "bfc.zip", "LIST.ZIP", "LONGNAME.ZIPX", "ABCDEFGH.ZIP", "STAR*.ZIP",
        "long name.zip", "A.ZIP", "tree.zip"},
       lines);
  host_.AddDirectory(dir + "/SUBDIR");
  Result result = RunCorvane(host_, {"C:\\AREA", "0"});
  ASSERT_EQ(result.status, 0);
  std::optional<std::string> pruned = Pruned(dir);
  ASSERT_TRUE(pruned);
  for (const LayoutCase& c : cases) {
    EXPECT_EQ(pruned->find(c.line + "\r\n") != std::string::npos, c.kept) << c.what;
  }
  EXPECT_EQ(pruned, Join(kept));

  // A list saved with LF line ends is pruned line by line into one with LF ends.
  host_.AddFile(dir + "/SFFILES.BBS", "PIMOLA.ARJ  1 file\nGONE.ZIP  2 gone\n");
  ASSERT_EQ(RunCorvane(host_, {"C:\\AREA", "0"}).status, 0);
  EXPECT_EQ(Pruned(dir), "PIMOLA.ARJ  1 file\n");

  // A UTF-8 byte-order mark before the first entry is no part of its name, and stays.
  const std::string marked = "\xEF\xBB\xBFPIMOLA.ARJ  1 file\r\n\xEF\xBB\xBFGONE.ZIP  2\r\n";
  host_.AddFile(dir + "/SFFILES.BBS", marked + "\xEF\xBB\xBF- a mark later names nothing\r\n");
  ASSERT_EQ(RunCorvane(host_, {"C:\\AREA", "0"}).status, 0);
  EXPECT_EQ(Pruned(dir), "\xEF\xBB\xBFPIMOLA.ARJ  1 file\r\n");
}

TEST_F(PruneTest, AnUnfinishedPrunedListIsNeverLeft) {
  std::vector<std::string> lines = HeaderLines();
  for (int i = 0; i < 5000; ++i) lines.push_back(Entry("FILE" + std::to_string(i) + ".ZIP"));
  std::vector<std::string> files;
  for (int i = 0; i < 5000; ++i) files.push_back("FILE" + std::to_string(i) + ".ZIP");
  Area("/bbs/c/AREA", files, lines);
  host_.AddFile("/bbs/c/AREA/Sffiles.bb2", "last month's pruned list\r\n");
  // The progress line goes out first; the pruned list's first full buffer finds the disk full.
  host_.output_is_device = true;
  host_.FailNth(Call::kWrite, 2, core::kDiskFull);
  Result result = RunCorvane(host_, {"C:\\AREA", "9"});
  EXPECT_EQ(result.status, 101);
  EXPECT_TRUE(std::regex_match(result.output,
                               std::regex("Fixing C:\\\\AREA\\\\SFFiles\\.BBS\r\n"
                                          "Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")));
  EXPECT_EQ(host_.FileData("/bbs/c/AREA/SFFILES.BBS"), Join(lines));
  // Neither last month's list nor a part of this one's, and no temporary file.
  EXPECT_FALSE(Pruned("/bbs/c/AREA"));
  EXPECT_EQ(host_.Paths().size(), 4 + 1 + files.size());
}

TEST_F(PruneTest, AnEarlierPrunedListIsReplacedUnderItsOwnSpelling) {
  Area("/bbs/c/AREA", {"PIMOLA.ARJ"}, {Entry("PIMOLA.ARJ"), Entry("GONE.ZIP")});
  host_.AddFile("/bbs/c/AREA/SFFILES.BB2", "old\r\n");
  ASSERT_EQ(RunCorvane(host_, {"C:\\AREA", "0"}).status, 0);
  EXPECT_EQ(host_.FileData("/bbs/c/AREA/SFFILES.BB2"), Join({Entry("PIMOLA.ARJ")}));
  EXPECT_FALSE(Pruned("/bbs/c/AREA"));
}

TEST_F(PruneTest, ADirectoryThatCannotBeListedStopsTheRunInsteadOfDroppingEveryEntry) {
  Area("/bbs/c/AREA", {"PIMOLA.ARJ"}, {Entry("PIMOLA.ARJ")});
  host_.FailNth(Call::kList, 1, core::kDeviceFault);
  Result result = RunCorvane(host_, {"C:\\AREA\\", "0"});
  EXPECT_EQ(result.status, 162);
  EXPECT_FALSE(Pruned("/bbs/c/AREA"));
  EXPECT_EQ(host_.error_output, "corvane: C:\\AREA\\Sffiles.bbs: device failure (error 162)\n");
}

struct ArgumentCase {
  std::vector<std::string> arguments;
  std::string progress;
};

TEST_F(PruneTest, TheSingleDirectoryRunTakesTheDirectoryAsTyped) {
  Area("/bbs/c/FILES", {"PIMOLA.ARJ"}, {Entry("PIMOLA.ARJ")});
  Area("/bbs/c", {"PIMOLA.ARJ"}, {Entry("PIMOLA.ARJ")});
  Area("/bbs/c/CONFIG", {"PIMOLA.ARJ"}, {Entry("PIMOLA.ARJ")});
  const ArgumentCase cases[] = {
      {{"C:\\FILES", "0"}, "Fixing C:\\FILES\\SFFiles.BBS\r\n"},
      {{"C:\\FILES\\", "0"}, "Fixing C:\\FILES\\SFFiles.BBS\r\n"},
      {{"c:\\files", "0", "ignored"}, "Fixing c:\\files\\SFFiles.BBS\r\n"},
      {{"C:", "0"}, "Fixing C:\\SFFiles.BBS\r\n"},
      {{"\\FILES", "0"}, "Fixing \\FILES\\SFFiles.BBS\r\n"},
      {{"FILES", "0"}, "Fixing FILES\\SFFiles.BBS\r\n"},
      {{"/bbs/c/FILES", "0"}, "Fixing /bbs/c/FILES\\SFFiles.BBS\r\n"},
      {{"CONFIG\\", "0"}, "Fixing CONFIG\\SFFiles.BBS\r\n"},
      {{"C:\\CONFIG", "0"}, "Fixing C:\\CONFIG\\SFFiles.BBS\r\n"},
      {{"My Files", "0"}, "Fixing My Files\\SFFiles.BBS\r\n"},
  };
  host_.AddFile("/bbs/c/My Files/SFFILES.BBS", Join({Entry("X")}));
  for (const ArgumentCase& c : cases) {
    host_.output.clear();
    Result result = RunCorvane(host_, c.arguments);
    EXPECT_EQ(result.status, 0) << c.arguments[0];
    EXPECT_EQ(result.output, c.progress);
  }
  EXPECT_EQ(Pruned("/bbs/c"), Join({Entry("PIMOLA.ARJ")}));
  EXPECT_EQ(host_.FileData("/bbs/c/My Files/Sffiles.bb2"), "");
}

TEST_F(PruneTest, TheDirectoryListRunPrunesEveryListedDirectory) {
  for (const char* dir : {"/bbs/c/FILES/UTIL", "/bbs/c/FILES/GAMES", "/bbs/c"}) {
    std::vector<std::string> lines = HeaderLines();
    lines.push_back(Entry("PIMOLA.ARJ"));
    lines.push_back(Entry("GONE.ZIP"));
    Area(dir, {"pimola.arj"}, lines);
  }
  // An empty line names the root of the current drive. The same list saved with LF ends
  // prunes the same areas.
  const std::string dat = Join({"C:\\FILES\\UTIL", "c:\\files\\games\\", ""});
  const std::string lf_dat = "C:\\FILES\\UTIL\nc:\\files\\games\\\n\n";
  for (const std::string& list : {dat, lf_dat}) {
    host_.AddFile("/bbs/c/Corvane.Dat", list);
    for (const char* mode : {"CONFIG", "config", "Config"}) {
      host_.output.clear();
      Result result = RunCorvane(host_, {mode, "9"});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.output,
                "Fixing C:\\FILES\\UTIL\\SFFiles.BBS\r\n"
                "Fixing c:\\files\\games\\SFFiles.BBS\r\n"
                "Fixing \\SFFiles.BBS\r\n");
      std::vector<std::string> expected = HeaderLines();
      expected.push_back(Entry("PIMOLA.ARJ"));
      for (const char* dir : {"/bbs/c/FILES/UTIL", "/bbs/c/FILES/GAMES", "/bbs/c"}) {
        EXPECT_EQ(Pruned(dir), Join(expected)) << dir;
      }
    }
  }
}

TEST_F(PruneTest, AnEmptyDirectoryListDoesNothing) {
  host_.AddFile("/bbs/c/Corvane.Dat", "");
  Result result = RunCorvane(host_, {"CONFIG", "9"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
}

struct FailureCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::string output_before;  // what comes before the failure line
  std::string error_output;   // the failure in words, on standard error
};

TEST_F(PruneTest, FailuresStopRightAfterTheProgressLine) {
  Area("/bbs/c/AREA", {"PIMOLA.ARJ"}, {Entry("PIMOLA.ARJ")});
  host_.AddDirectory("/bbs/c/EMPTY");
  host_.AddDirectory("/bbs/c/READONLY", true);
  host_.AddFile("/bbs/c/READONLY/SFFILES.BBS", Join({Entry("X")}));
  Area("/bbs/c/ROLIST", {}, {Entry("X")});
  host_.AddFile("/bbs/c/ROLIST/SFFILES.BB2", "kept", true);
  // A list saved as UTF-16, either way round: its entries would be lost and the file broken.
  Area("/bbs/c/UTF16LE", {"A.ZIP"}, {});
  host_.AddFile("/bbs/c/UTF16LE/SFFILES.BBS", std::string("\xFF\xFE"
                                                          "A\0.\0Z\0I\0P\0\r\0\n\0",
                                                          16));
  Area("/bbs/c/UTF16BE", {"A.ZIP"}, {});
  host_.AddFile("/bbs/c/UTF16BE/SFFILES.BBS", std::string("\xFE\xFF\0A", 4));
  const FailureCase cases[] = {
      {"no Corvane.Dat",
       {"CONFIG", "9"},
       2,
       "",
       "corvane: Corvane.Dat: file not found in the current directory (error 2)\n"},
      {"no list",
       {"C:\\EMPTY", "9"},
       2,
       "Fixing C:\\EMPTY\\SFFiles.BBS\r\n",
       "corvane: C:\\EMPTY\\Sffiles.bbs: file not found (error 2)\n"},
      {"no directory",
       {"C:\\NONE", "9"},
       3,
       "Fixing C:\\NONE\\SFFiles.BBS\r\n",
       "corvane: C:\\NONE: path not found (error 3)\n"},
      {"no drive",
       {"Q:\\AREA", "9"},
       15,
       "Fixing Q:\\AREA\\SFFiles.BBS\r\n",
       "corvane: Q:: drive Q has no DOSDRIVE_Q (error 15)\n"},
      {"read-only directory",
       {"C:\\READONLY", "9"},
       5,
       "Fixing C:\\READONLY\\SFFiles.BBS\r\n",
       "corvane: C:\\READONLY\\Sffiles.bb2: access denied: the file or its directory is read-only "
       "(error 5)\n"},
      {"read-only pruned list",
       {"C:\\ROLIST", "9"},
       5,
       "Fixing C:\\ROLIST\\SFFiles.BBS\r\n",
       "corvane: C:\\ROLIST\\Sffiles.bb2: access denied: the file or its directory is read-only "
       "(error 5)\n"},
      {"list saved as UTF-16 LE",
       {"C:\\UTF16LE", "0"},
       13,
       "Fixing C:\\UTF16LE\\SFFiles.BBS\r\n",
       "corvane: C:\\UTF16LE\\Sffiles.bbs: saved as UTF-16, not as lines of text (error 13)\n"},
      {"list saved as UTF-16 BE",
       {"C:\\UTF16BE", "9"},
       13,
       "Fixing C:\\UTF16BE\\SFFiles.BBS\r\n",
       "corvane: C:\\UTF16BE\\Sffiles.bbs: saved as UTF-16, not as lines of text (error 13)\n"},
  };
  for (const FailureCase& c : cases) {
    host_.output.clear();
    host_.error_output.clear();
    Result result = RunCorvane(host_, c.arguments);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(host_.error_output, c.error_output) << c.name;
    char number[8];
    std::snprintf(number, sizeof number, "%03d", c.status);
    EXPECT_EQ(result.output.substr(0, c.output_before.size()), c.output_before) << c.name;
    EXPECT_EQ(result.output.substr(c.output_before.size(), 18),
              std::string("Runtime error ") + number + " ")
        << c.name;
  }
  EXPECT_EQ(host_.FileData("/bbs/c/ROLIST/SFFILES.BB2"), "kept");
  EXPECT_FALSE(host_.FileData("/bbs/c/READONLY/Sffiles.bb2"));
  EXPECT_FALSE(host_.FileData("/bbs/c/EMPTY/Sffiles.bb2"));
  EXPECT_FALSE(host_.FileData("/bbs/c/UTF16LE/Sffiles.bb2"));
  EXPECT_FALSE(host_.FileData("/bbs/c/UTF16BE/Sffiles.bb2"));
}

// A failure of an area in a directory-list run names its line of Corvane.Dat first, as read;
// the failure line on standard output is as always.
TEST_F(PruneTest, AFailureOfAListedAreaNamesItsLine) {
  Area("/bbs/c/AREA", {"PIMOLA.ARJ"}, {Entry("PIMOLA.ARJ")});
  struct Case {
    std::string directory_list;
    int status;
    std::string error_output;
  };
  const Case cases[] = {
      {"C:\\AREA\r\nC:\\NONE\r\n", 3,
       "corvane: Corvane.Dat line 2 (C:\\NONE): C:\\NONE: path not found (error 3)\n"},
      // A trailing empty line is the root, whose list is not there.
      {"C:\\AREA\r\n\r\n", 2,
       "corvane: Corvane.Dat line 2 (an empty line: the root's list): \\Sffiles.bbs: file not "
       "found (error 2)\n"},
      {"   \r\nC:\\AREA\r\n", 3,
       "corvane: Corvane.Dat line 1 (   ):    : path not found (error 3)\n"},
      // A control character is shown as "?": it would break the line or drive the terminal.
      {"C:\\AREA\r\nC:\\AREA\r\nC:\\A\x1b[2JB\r\n", 3,
       "corvane: Corvane.Dat line 3 (C:\\A?[2JB): C:\\A?[2JB: path not found (error 3)\n"},
  };
  for (const Case& c : cases) {
    host_.AddFile("/bbs/c/Corvane.Dat", c.directory_list);
    host_.output.clear();
    host_.error_output.clear();
    Result result = RunCorvane(host_, {"CONFIG", "9"});
    EXPECT_EQ(result.status, c.status) << c.directory_list;
    EXPECT_EQ(host_.error_output, c.error_output);
    const std::regex tail(
        "(Fixing [^\r]*SFFiles\\.BBS\r\n)+Runtime error 00[23] at "
        "[0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
    EXPECT_TRUE(std::regex_match(result.output, tail)) << result.output;
  }
  // Once the run is past its areas, nothing is said of their lines: the disk that fails at the
  // end fails for all of them.
  FakeHost fresh;
  fresh.environment["DOSDRIVE_C"] = "/bbs/c";
  fresh.working = "/bbs/c";
  fresh.AddFile("/bbs/c/AREA/SFFILES.BBS", Entry("PIMOLA.ARJ"));
  fresh.AddFile("/bbs/c/Corvane.Dat", "C:\\AREA\r\n");
  fresh.FailNth(Call::kSettle, 2, core::kDriveNotReady);
  EXPECT_EQ(RunCorvane(fresh, {"CONFIG", "9"}).status, core::kDriveNotReady);
  EXPECT_EQ(fresh.error_output, "corvane: writing to disk: drive not ready (error 152)\n");
}

// What a run cut short left beside the list or the pruned list goes before the pruned list is
// made, and nothing is said of it; a name of another form stays.
TEST_F(PruneTest, TemporaryFilesARunCutShortLeftAreRemovedSilently) {
  Area("/bbs/c/AREA", {"PIMOLA.ARJ"}, {Entry("PIMOLA.ARJ")});
  host_.AddFile("/bbs/c/AREA/Sffiles.bb2.90.tmp", "cut short");
  host_.AddFile("/bbs/c/AREA/SFFILES.BBS.91.tmp", "cut short");
  host_.AddFile("/bbs/c/AREA/SFFILES.BBS.91.tmp~", "someone's");
  Result result = RunCorvane(host_, {"C:\\AREA", "0"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "Fixing C:\\AREA\\SFFiles.BBS\r\n");
  EXPECT_EQ(host_.error_output, "");
  EXPECT_EQ(host_.Paths(), (std::vector<std::string>{
                               "/", "/bbs", "/bbs/c", "/bbs/c/AREA", "/bbs/c/AREA/PIMOLA.ARJ",
                               "/bbs/c/AREA/SFFILES.BBS", "/bbs/c/AREA/SFFILES.BBS.91.tmp~",
                               "/bbs/c/AREA/Sffiles.bb2"}));
}

// The night that B's directory is missing: C must not keep last night's pruned list, which the
// copy batch would put over a list that has changed since.
TEST_F(PruneTest, AFailureInTheMiddleOfAListRunLeavesEarlierAreasCompleteAndLaterOnesWithout) {
  Area("/bbs/c/ONE", {"PIMOLA.ARJ"}, {Entry("PIMOLA.ARJ"), Entry("GONE.ZIP")});
  Area("/bbs/c/THREE", {"PIMOLA.ARJ"}, {Entry("PIMOLA.ARJ"), Entry("GONE.ZIP")});
  host_.AddFile("/bbs/c/ONE/Sffiles.bb2", "last night's");
  host_.AddFile("/bbs/c/THREE/SFFILES.BB2", "last night's");
  host_.AddFile("/bbs/c/Corvane.Dat", Join({"C:\\ONE", "C:\\TWO", "C:\\THREE"}));
  Result result = RunCorvane(host_, {"CONFIG", "0"});
  EXPECT_EQ(result.status, 3);
  const std::string before =
      "Fixing C:\\ONE\\SFFiles.BBS\r\nFixing C:\\TWO\\SFFiles.BBS\r\nRuntime error 003";
  EXPECT_EQ(result.output.substr(0, before.size()), before);
  EXPECT_EQ(Pruned("/bbs/c/ONE"), Join({Entry("PIMOLA.ARJ")}));
  EXPECT_FALSE(Pruned("/bbs/c/THREE"));
  EXPECT_FALSE(host_.FileData("/bbs/c/THREE/SFFILES.BB2"));
}

// A pruned list that cannot be removed beforehand is no stop yet: the areas before it are still
// pruned, and the same removal fails, and is reported, when its own area starts.
TEST_F(PruneTest, AnEarlierPrunedListThatCannotGoIsReportedWhenItsAreaStarts) {
  Area("/bbs/c/ONE", {"PIMOLA.ARJ"}, {Entry("PIMOLA.ARJ")});
  Area("/bbs/c/TWO", {"PIMOLA.ARJ"}, {Entry("PIMOLA.ARJ")});
  host_.AddFile("/bbs/c/TWO/Sffiles.bb2", "kept", true);
  Area("/bbs/c/THREE", {}, {Entry("PIMOLA.ARJ")});
  host_.AddFile("/bbs/c/THREE/Sffiles.bb2", "last night's");
  host_.AddFile("/bbs/c/Corvane.Dat", Join({"C:\\ONE", "C:\\TWO", "C:\\THREE"}));
  Result result = RunCorvane(host_, {"CONFIG", "0"});
  EXPECT_EQ(result.status, 5);
  const std::string before =
      "Fixing C:\\ONE\\SFFiles.BBS\r\nFixing C:\\TWO\\SFFiles.BBS\r\nRuntime error 005";
  EXPECT_EQ(result.output.substr(0, before.size()), before);
  EXPECT_EQ(Pruned("/bbs/c/ONE"), Join({Entry("PIMOLA.ARJ")}));
  EXPECT_EQ(Pruned("/bbs/c/TWO"), "kept");
  EXPECT_FALSE(Pruned("/bbs/c/THREE"));
}

// What a run writes is on disk before it takes its name, and all of it before a normal end.
TEST_F(PruneTest, EveryOutputIsFlushedBeforeItsRenameAndSettledBeforeANormalEnd) {
  Area("/bbs/c/ONE", {"PIMOLA.ARJ"}, {Entry("PIMOLA.ARJ")});
  Area("/bbs/c/TWO", {}, {Entry("PIMOLA.ARJ")});
  host_.AddFile("/bbs/c/Corvane.Dat", Join({"C:\\ONE", "C:\\TWO"}));
  ASSERT_EQ(RunCorvane(host_, {"CONFIG", "0"}).status, 0);
  std::vector<std::string> kinds;
  for (const std::string& change : host_.changes)
    kinds.push_back(change.substr(0, change.find(' ')));
  // The removals of the first pass are made durable before the first area, the outputs at the
  // end.
  EXPECT_EQ(kinds, (std::vector<std::string>{"settle", "create", "flush", "rename", "create",
                                             "flush", "rename", "settle"}));
}

TEST_F(PruneTest, ARunOverHundredsOfDirectoriesClosesEachBeforeTheNext) {
  std::vector<std::string> dirs;
  for (int i = 0; i < 400; ++i) {
    std::string name = "AREA" + std::to_string(i);
    Area("/bbs/c/" + name, {"KEEP.ZIP"}, {"Header", Entry("KEEP.ZIP"), Entry("GONE.ZIP")});
    dirs.push_back("C:\\" + name);
  }
  host_.AddFile("/bbs/c/Corvane.Dat", Join(dirs));
  Result result = RunCorvane(host_, {"CONFIG", "1"});
  ASSERT_EQ(result.status, 0);
  for (int i = 0; i < 400; ++i) {
    EXPECT_EQ(Pruned("/bbs/c/AREA" + std::to_string(i)), Join({"Header", Entry("KEEP.ZIP")}));
  }
  EXPECT_EQ(host_.OpenHandles(), 0u);
}

}  // namespace
}  // namespace corvane
