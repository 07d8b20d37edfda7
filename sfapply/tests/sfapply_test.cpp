// Sfapply over the in-memory host: the batch lines it takes and those it refuses, the guard's
// cases on an area pruned by corvane and changed afterwards, and what each outcome says.
#include "sfapply/sfapply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "batchmakers/batch_maker.h"
#include "core/program_info.h"
#include "corvane/corvane.h"
#include "testing/run_program.h"

namespace sfapply {
namespace {

using core::FakeHost;
using core::testing::Entry;
using core::testing::Join;

// The fake host with standard error collected too.
class Host : public FakeHost {
 public:
  std::string errors;
  int Write(core::Handle handle, const char* data, std::size_t size) override {
    if (handle == 2) {
      errors.append(data, size);
      return 0;
    }
    return FakeHost::Write(handle, data, size);
  }
};

constexpr const char* kDir = "/bbs/c/FILES/UTIL";
constexpr const char* kList = "/bbs/c/FILES/UTIL/SFFILES.BBS";
constexpr const char* kPruned = "/bbs/c/FILES/UTIL/Sffiles.bb2";
constexpr const char* kShown = "C:\\FILES\\UTIL\\SFFILES.BBS";

int RunCorvane(FakeHost& host, const std::string& directory, int header) {
  return core::testing::RunToStop(host, [&](core::Runtime& runtime) {
    corvane::Corvane corvane(runtime);
    corvane.Run({directory, std::to_string(header)});
  });
}

int RunApply(FakeHost& host, const std::vector<std::string>& arguments) {
  host.output.clear();
  return core::testing::RunToStop(host, [&](core::Runtime& runtime) {
    Applier applier(runtime);
    applier.Run(arguments);
  });
}

std::string BatchOf(const std::vector<std::string>& prefixes) {
  std::vector<std::string> lines;
  for (const std::string& prefix : prefixes) lines.push_back(*batchmakers::CopyCommand(prefix));
  return Join(lines);
}

// A list of two header lines, entries present and gone with their continuation lines, and a
// comment line.
std::vector<std::string> ListLines() {
  return {
      "Utilities of the board",        "======================",
      Entry("ARJ.ZIP", "Archiver"),    "                                   | second line of ARJ",
      Entry("GONE.ZIP", "Gone since"), "                                   | second line of GONE",
      "----- Newer files -----",       Entry("PKZ.ZIP", "Zipper"),
      Entry("LOST.ZIP", "Also gone")};
}

void MakeArea(FakeHost& host, const std::string& list) {
  host.environment["DOSDRIVE_C"] = "/bbs/c";
  host.working = "/bbs/c/BBS";
  host.AddFile(std::string(kDir) + "/arj.zip", "");
  host.AddFile(std::string(kDir) + "/PKZ.ZIP", "");
  host.AddFile(kList, list);
  host.AddFile("/bbs/c/BBS/Dremis.Bat", BatchOf({"C:\\FILES\\UTIL\\"}));
}

// The area pruned, with a change made to it afterwards (or none).
struct GuardCase {
  const char* what;
  std::function<void(Host&)> change;  // after the pruning, before sfapply
  int status;
  enum Result { kOld, kPrunedBytes, kOther } result;
  const char* said;  // the area's line, behind "PATH: "
};

TEST(GuardTest, AnAreaChangedInEachWayBetweenPruningAndApply) {
  const std::string list = Join(ListLines());
  const GuardCase cases[] = {
      {"nothing changed", [](Host&) {}, 0, GuardCase::kPrunedBytes,
       "6 of 9 lines kept, 2 entries left out"},
      {"an upload between pruning and apply",
       [&](Host& host) {
         host.AddFile(std::string(kDir) + "/NEW.ZIP", "");
         host.AddFile(kList, list + Join({Entry("NEW.ZIP", "Uploaded")}));
       },
       100, GuardCase::kOld, "changed since it was pruned: prune it again"},
      {"an upload of a file that is gone again: its line goes as the pruning drops it",
       [&](Host& host) { host.AddFile(kList, list + Join({Entry("BRIEF.ZIP")})); }, 0,
       GuardCase::kPrunedBytes, "6 of 10 lines kept, 3 entries left out"},
      {"a description line added to an entry that is gone: it goes with it",
       [&](Host& host) { host.AddFile(kList, list + Join({"      | more on LOST"})); }, 0,
       GuardCase::kPrunedBytes, "6 of 10 lines kept, 2 entries left out"},
      {"a description line added to a kept entry",
       [](Host& host) {
         std::vector<std::string> lines = ListLines();
         lines.insert(lines.begin() + 3, "      | new words on ARJ");
         host.AddFile(kList, Join(lines));
       },
       100, GuardCase::kOld, "changed since it was pruned: prune it again"},
      {"a pruned list edited by hand to drop an entry whose file is there",
       [](Host& host) {
         std::string pruned = *host.FileData(kPruned);
         std::string line = Entry("PKZ.ZIP", "Zipper") + "\r\n";
         pruned.erase(pruned.find(line), line.size());
         host.AddFile(kPruned, pruned);
       },
       100, GuardCase::kOld, "changed since it was pruned: prune it again"},
      {"a pruned list edited to drop the comment line",
       [](Host& host) {
         std::string pruned = *host.FileData(kPruned);
         std::string line = "----- Newer files -----\r\n";
         pruned.erase(pruned.find(line), line.size());
         host.AddFile(kPruned, pruned);
       },
       100, GuardCase::kOld, "changed since it was pruned: prune it again"},
      {"a pruned list with a line the list does not have",
       [](Host& host) { host.AddFile(kPruned, *host.FileData(kPruned) + "Free space!\r\n"); }, 100,
       GuardCase::kOld, "changed since it was pruned: prune it again"},
      {"a foreign pruned list",
       [](Host& host) {
         host.AddFile(kPruned, Join({"Games of the board", Entry("DOOM.ZIP")}));
       },
       100, GuardCase::kOld, "changed since it was pruned: prune it again"},
      {"an empty pruned list of a list with a present entry",
       [](Host& host) { host.AddFile(kPruned, ""); }, 100, GuardCase::kOld,
       "changed since it was pruned: prune it again"},
      {"a list with its lines in another order",
       [](Host& host) {
         std::vector<std::string> lines = ListLines();
         std::swap(lines[2], lines[7]);
         host.AddFile(kList, Join(lines));
       },
       100, GuardCase::kOld, "changed since it was pruned: prune it again"},
      {"a file gone since the pruning: its line stays, as the pruned list has it",
       [](Host& host) { host.Remove(std::string(kDir) + "/PKZ.ZIP"); }, 0, GuardCase::kPrunedBytes,
       "6 of 9 lines kept, 2 entries left out"},
      {"a gone file back since the pruning: its line would be lost",
       [](Host& host) { host.AddFile(std::string(kDir) + "/GONE.ZIP", ""); }, 100, GuardCase::kOld,
       "changed since it was pruned: prune it again"},
      {"no pruned list", [](Host& host) { host.Remove(kPruned); }, 2, GuardCase::kOld,
       "no pruned list: prune it first"},
      {"no list", [](Host& host) { host.Remove(kList); }, 2, GuardCase::kOther,
       "not replaced: file not found (error 2)"},
      {"a read-only list", [&](Host& host) { host.AddFile(kList, list, true); }, 5, GuardCase::kOld,
       "not replaced: access denied (error 5)"},
      {"a read-only directory", [](Host& host) { host.AddDirectory(kDir, true); }, 5,
       GuardCase::kOld, "not replaced: access denied (error 5)"},
      {"a list saved as UTF-16 since",
       [](Host& host) { host.AddFile(kList, std::string("\xFF\xFE", 2) + "A\0", false); }, 13,
       GuardCase::kOther, "not replaced: saved as UTF-16, not as lines of text (error 13)"},
  };
  // With the buffers of a host of plenty of memory, and of DOS's, where the new list is begun
  // at once rather than at the first line that differs.
  for (std::size_t buffer_size : {std::size_t{64 * 1024}, std::size_t{4096}})
    for (const GuardCase& c : cases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(buffer_size);
      Host host;
      host.buffer_size = buffer_size;
      MakeArea(host, list);
      ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0) << host.output;
      const std::string pruned = *host.FileData(kPruned);
      c.change(host);
      const std::optional<std::string> before = host.FileData(kList);
      host.changes.clear();
      EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), c.status) << host.output;
      EXPECT_EQ(host.output, std::string(kShown) + ": " + c.said + "\r\n");
      if (c.result == GuardCase::kPrunedBytes) {
        EXPECT_EQ(host.FileData(kList), pruned);
        EXPECT_EQ(host.errors, "");
      } else {
        EXPECT_EQ(host.FileData(kList), before);
        for (const std::string& change : host.changes) {
          EXPECT_FALSE(change.starts_with("rename")) << change;
        }
        EXPECT_TRUE(host.errors.starts_with(std::string("sfapply: ") + kShown + ": "))
            << host.errors;
        EXPECT_TRUE(host.errors.ends_with(" (error " + std::to_string(c.status) + ")\n"))
            << host.errors;
      }
      // Sffiles.bb2 stays where it is, as the batch leaves it.
      if (c.status != 2) {
        EXPECT_TRUE(host.FileData(kPruned).has_value());
      }
      for (const std::string& path : host.Paths()) {
        EXPECT_EQ(path.find(".tmp"), std::string::npos) << path;
      }
    }
}

TEST(GuardTest, TheChangedLineIsNamedOnStandardError) {
  Host host;
  MakeArea(host, Join(ListLines()));
  ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
  std::vector<std::string> lines = ListLines();
  lines.insert(lines.begin() + 4, Entry("PKZ.ZIP", "Zipper, again"));
  host.AddFile(kList, Join(lines));
  EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), 100);
  EXPECT_EQ(host.errors, std::string("sfapply: ") + kShown +
                             ": changed since it was pruned (line 5 of the list is not in its "
                             "pruned list): prune it again (error 100)\n");
}

TEST(ApplyTest, ASecondRunFindsTheListAlreadyEqualAndWritesNothing) {
  for (std::size_t buffer_size : {std::size_t{64 * 1024}, std::size_t{4096}}) {
    SCOPED_TRACE(buffer_size);
    Host host;
    host.buffer_size = buffer_size;
    MakeArea(host, Join(ListLines()));
    ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
    ASSERT_EQ(RunApply(host, {"Dremis.Bat"}), 0);
    const std::string replaced = *host.FileData(kList);
    host.changes.clear();
    EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), 0);
    EXPECT_EQ(host.output, std::string(kShown) + ": unchanged: already its pruned list\r\n");
    EXPECT_EQ(host.FileData(kList), replaced);
    if (buffer_size > 4096) {
      // Not even a temporary file is made.
      EXPECT_EQ(host.changes, std::vector<std::string>());
    } else {
      // Where memory is short the new list was begun at once, and is discarded.
      for (const std::string& change : host.changes) {
        EXPECT_FALSE(change.starts_with("rename") || change.starts_with("replace")) << change;
      }
      for (const std::string& path : host.Paths()) {
        EXPECT_EQ(path.find(".tmp"), std::string::npos) << path;
      }
    }
  }
}

// The new list takes the lines before the first difference from the pruned list read again:
// a pruned list made anew in between is not the one the guard read, and nothing is replaced.
TEST(ApplyTest, APrunedListMadeAnewWhileTheGuardReadsItIsNotTaken) {
  class Swapping : public Host {
   public:
    int OpenRead(const std::string& path, core::Handle* handle) override {
      if (path == kPruned && ++opens == 2) {
        AddFile(kPruned, Join({"Another header", "======================"}) +
                             Join({Entry("ARJ.ZIP", "Archiver")}));
      }
      return Host::OpenRead(path, handle);
    }
    int opens = 0;
  };
  Swapping host;
  MakeArea(host, Join(ListLines()));
  ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
  EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), 100);
  EXPECT_EQ(host.opens, 2);
  EXPECT_EQ(host.output, std::string(kShown) + ": changed since it was pruned: prune it again\r\n");
  EXPECT_EQ(host.FileData(kList), Join(ListLines()));
  for (const std::string& path : host.Paths()) {
    EXPECT_EQ(path.find(".tmp"), std::string::npos) << path;
  }
}

TEST(ApplyTest, AnUnchangedListThatCannotBeWrittenIsStillUnchanged) {
  for (std::size_t buffer_size : {std::size_t{64 * 1024}, std::size_t{4096}}) {
    SCOPED_TRACE(buffer_size);
    Host host;
    host.buffer_size = buffer_size;
    std::vector<std::string> lines = {"Header", Entry("ARJ.ZIP")};
    MakeArea(host, Join(lines));
    ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 1), 0);
    host.AddFile(kList, Join(lines), true);
    EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), 0);
    EXPECT_EQ(host.output, std::string(kShown) + ": unchanged: already its pruned list\r\n");
  }
}

// Where memory is short the new list is written while the guard reads both files: a failure
// to write it is said once the guard is done, so that an area changed since its pruning says
// that, and only an area that is not says the failure.
TEST(ApplyTest, ANewListThatCannotBeWrittenIsSaidOnceTheGuardIsDone) {
  for (bool changed : {true, false}) {
    SCOPED_TRACE(changed ? "changed since it was pruned" : "unchanged");
    Host host;
    host.buffer_size = 4096;
    std::vector<std::string> lines = ListLines();
    // More kept lines than the new list's buffer holds: it is written while the guard reads.
    for (int i = 0; i < 40; ++i) {
      std::string name = "KEEP" + std::to_string(i) + ".ZIP";
      host.AddFile(std::string(kDir) + "/" + name, "");
      lines.push_back(Entry(name, "Kept"));
    }
    MakeArea(host, Join(lines));
    ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
    if (changed) {
      host.AddFile(std::string(kDir) + "/NEW.ZIP", "");
      host.AppendFile(kList, Join({Entry("NEW.ZIP", "Uploaded since")}));
    }
    const std::string list = *host.FileData(kList);
    host.FailNth(FakeHost::Call::kWrite, host.Calls(FakeHost::Call::kWrite) + 1, core::kDiskFull);
    EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), changed ? 100 : core::kDiskFull);
    EXPECT_EQ(host.output,
              std::string(kShown) + (changed ? ": changed since it was pruned: prune it again\r\n"
                                             : ": not replaced: disk full (error 101)\r\n"));
    EXPECT_EQ(host.FileData(kList), list);
    for (const std::string& path : host.Paths()) {
      EXPECT_EQ(path.find(".tmp"), std::string::npos) << path;
    }
  }
}

// The list's own forms: its line ends, its name's spelling on disk, a link, a header that the
// pruning filled with empty lines, a byte-order mark.
struct FormCase {
  const char* what;
  std::string list;
  int header;
  std::function<void(Host&)> make;  // before the pruning
  const char* list_path;            // where the list's bytes are, afterwards
  const char* said;
};

TEST(ApplyTest, TheListsFormsAreKept) {
  const std::string lf_list = "Header\n" + Entry("ARJ.ZIP") + "\n" + Entry("GONE.ZIP") +
                              "\n      | more\n" + Entry("PKZ.ZIP") + "\n";
  const FormCase cases[] = {
      {"a list saved with LF ends", lf_list, 1, [](Host&) {}, kList,
       "3 of 5 lines kept, 1 entry left out"},
      {"a list spelled in lower case on disk", Join({Entry("ARJ.ZIP"), Entry("GONE.ZIP")}), 0,
       [](Host& host) {
         host.AddFile(std::string(kDir) + "/sffiles.bbs", *host.FileData(kList));
         host.Remove(kList);
       },
       "/bbs/c/FILES/UTIL/sffiles.bbs", "1 of 2 lines kept, 1 entry left out"},
      {"a list that is a symbolic link", Join({Entry("ARJ.ZIP"), Entry("GONE.ZIP")}), 0,
       [](Host& host) {
         host.AddFile("/bbs/c/REAL/LIST.TXT", *host.FileData(kList));
         host.Remove(kList);
         host.AddLink(kList, "/bbs/c/REAL/LIST.TXT");
       },
       "/bbs/c/REAL/LIST.TXT", "1 of 2 lines kept, 1 entry left out"},
      {"a list shorter than its header, filled with empty lines by the pruning",
       Join({"Title", Entry("GONE.ZIP")}), 4, [](Host&) {}, kList,
       "2 of 2 lines kept, 0 entries left out"},
      {"a byte-order mark before a first entry whose file is gone",
       "\xEF\xBB\xBF" + Join({Entry("GONE.ZIP"), Entry("ARJ.ZIP")}), 0, [](Host&) {}, kList,
       "1 of 2 lines kept, 1 entry left out"},
      {"every line kept, the last without its line end: the list takes the pruned list's bytes",
       Join({Entry("ARJ.ZIP")}) + Entry("PKZ.ZIP"), 0, [](Host&) {}, kList,
       "2 of 2 lines kept, 0 entries left out"},
      {"every line kept, a Ctrl-Z behind the last", Join({Entry("ARJ.ZIP")}) + "\x1a", 0,
       [](Host&) {}, kList, "1 of 1 lines kept, 0 entries left out"},
      {"every line kept, one ended by a lone CR", "Header\r" + Join({Entry("ARJ.ZIP")}), 1,
       [](Host&) {}, kList, "2 of 2 lines kept, 0 entries left out"},
      {"a last line without a line end", Join({Entry("ARJ.ZIP"), Entry("GONE.ZIP")}) + "  tail", 0,
       [](Host&) {}, kList, "1 of 3 lines kept, 1 entry left out"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    MakeArea(host, c.list);
    c.make(host);
    ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", c.header), 0) << host.output;
    const std::string pruned = *host.FileData(kPruned);
    EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), 0) << host.output;
    EXPECT_EQ(host.output, std::string(kShown) + ": " + c.said + "\r\n");
    // The new bytes are the pruned list's own.
    EXPECT_EQ(host.FileData(c.list_path), pruned);
    if (std::string(c.what).find("link") != std::string::npos) {
      EXPECT_FALSE(host.FileData(kList).has_value());  // still the link
      EXPECT_EQ(host.CanonicalPath(kList), c.list_path);
    }
    if (std::string(c.list_path) != kList) {
      EXPECT_FALSE(host.FileData(std::string(kDir) + "/SFFILES.BBS").has_value());
    }
    // And the next run has nothing to do.
    EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), 0);
    EXPECT_EQ(host.output, std::string(kShown) + ": unchanged: already its pruned list\r\n");
  }
}

TEST(ApplyTest, DryRunAndVerbose) {
  Host host;
  const std::string list = Join(ListLines());
  MakeArea(host, list);
  ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
  host.changes.clear();
  EXPECT_EQ(RunApply(host, {"-n", "-v", "Dremis.Bat"}), 0);
  const std::vector<std::string> lines = ListLines();
  EXPECT_EQ(host.output, std::string(kShown) + ": would keep 6 of 9 lines, 2 entries left out\r\n" +
                             Join({"  " + lines[4], "  " + lines[5], "  " + lines[8]}));
  EXPECT_EQ(host.FileData(kList), list);
  EXPECT_TRUE(host.changes.empty()) << host.changes.front();
  EXPECT_EQ(RunApply(host, {"--dry-run", "Dremis.Bat"}), 0);
  EXPECT_EQ(host.output, std::string(kShown) + ": would keep 6 of 9 lines, 2 entries left out\r\n");
  EXPECT_EQ(host.FileData(kList), list);
  EXPECT_EQ(RunApply(host, {"-v", "Dremis.Bat"}), 0);
  EXPECT_TRUE(host.output.starts_with(std::string(kShown) +
                                      ": 6 of 9 lines kept, 2 entries left out\r\n  "));
  EXPECT_NE(host.FileData(kList), list);
  // The lines shown in a real run are the old list's, read again before it is replaced.
  EXPECT_EQ(host.output, std::string(kShown) + ": 6 of 9 lines kept, 2 entries left out\r\n" +
                             Join({"  " + lines[4], "  " + lines[5], "  " + lines[8]}));
}

TEST(ApplyTest, TheCommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* output_start;
  };
  const Case cases[] = {
      {{}, 1, "usage: sfapply [-n|--dry-run] [-v] BATCH\r\n"},
      {{"-n"}, 1, "usage: "},
      {{"-x", "Dremis.Bat"}, 1, "usage: "},
      {{"Dremis.Bat", "Tolbek.Bat"}, 1, "usage: "},
      {{"--help"}, 0, "usage: sfapply [-n|--dry-run] [-v] BATCH\r\nCarries out"},
      {{"-h"}, 0, "usage: sfapply [-n|--dry-run] [-v] BATCH\r\nCarries out"},
      // The help where the system's programs are asked so (Windows), a batch elsewhere.
      {{"/?"},
       core::kBuildSwitches == core::Switches::kDashes ? 2 : 0,
       core::kBuildSwitches == core::Switches::kDashes ? "" : "usage: sfapply"},
      {{"--version"}, 0, "sfapply "},
  };
  for (const Case& c : cases) {
    Host host;
    MakeArea(host, Join(ListLines()));
    ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
    const std::string list = *host.FileData(kList);
    EXPECT_EQ(RunApply(host, c.arguments), c.status) << host.output;
    EXPECT_TRUE(host.output.starts_with(c.output_start)) << host.output;
    EXPECT_EQ(host.FileData(kList), list);
  }
}

TEST(ApplyTest, EveryAreaIsDoneAndTheFirstFailureIsTheStatus) {
  Host host;
  host.environment["DOSDRIVE_C"] = "/bbs/c";
  host.working = "/bbs/c/BBS";
  const char* const dirs[] = {"/bbs/c/A", "/bbs/c/B", "/bbs/c/C", "/bbs/c/D"};
  for (const char* dir : dirs) {
    host.AddFile(std::string(dir) + "/KEEP.ZIP", "");
    host.AddFile(std::string(dir) + "/SFFILES.BBS", Join({Entry("KEEP.ZIP"), Entry("GONE.ZIP")}));
  }
  host.AddFile("/bbs/c/BBS/Corvane.Dat", Join({"C:\\A", "C:\\B", "C:\\C", "C:\\D"}));
  ASSERT_EQ(RunCorvane(host, "CONFIG", 0), 0);
  host.Remove("/bbs/c/B/Sffiles.bb2");
  host.AddFile("/bbs/c/C/NEW.ZIP", "");
  host.AddFile("/bbs/c/C/SFFILES.BBS",
               Join({Entry("KEEP.ZIP"), Entry("GONE.ZIP"), Entry("NEW.ZIP")}));
  host.AddFile("/bbs/c/BBS/Dremis.Bat", BatchOf({"C:\\A\\", "C:\\B\\", "C:\\C\\", "C:\\D\\"}));
  EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), 2);
  EXPECT_EQ(host.output,
            "C:\\A\\SFFILES.BBS: 1 of 2 lines kept, 1 entry left out\r\n"
            "C:\\B\\SFFILES.BBS: no pruned list: prune it first\r\n"
            "C:\\C\\SFFILES.BBS: changed since it was pruned: prune it again\r\n"
            "C:\\D\\SFFILES.BBS: 1 of 2 lines kept, 1 entry left out\r\n");
  EXPECT_EQ(host.FileData("/bbs/c/D/SFFILES.BBS"), Join({Entry("KEEP.ZIP")}));
  EXPECT_EQ(host.errors,
            "sfapply: C:\\B\\SFFILES.BBS: no pruned list: prune it first (error 2)\n"
            "sfapply: C:\\C\\SFFILES.BBS: changed since it was pruned (line 3 of the list is "
            "not in its pruned list): prune it again (error 100)\n");
}

// A log of both streams, as cron keeps it: an area's failure in words right behind the area's
// own line, before the next area's.
TEST(ApplyTest, BothStreamsComeInTheOrderTheyHappened) {
  FakeHost host;
  host.environment["DOSDRIVE_C"] = "/bbs/c";
  host.working = "/bbs/c/BBS";
  for (const char* dir : {"/bbs/c/A", "/bbs/c/B", "/bbs/c/C"}) {
    host.AddFile(std::string(dir) + "/KEEP.ZIP", "");
    host.AddFile(std::string(dir) + "/SFFILES.BBS", Join({Entry("KEEP.ZIP"), Entry("GONE.ZIP")}));
    host.AddFile(std::string(dir) + "/Sffiles.bb2", Join({Entry("KEEP.ZIP")}));
  }
  host.Remove("/bbs/c/B/Sffiles.bb2");
  host.AddFile("/bbs/c/BBS/Dremis.Bat", BatchOf({"C:\\A\\", "C:\\B\\", "C:\\C\\"}));
  EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), 2);
  const std::regex log(
      "C:\\\\A\\\\SFFILES\\.BBS: [^\n]*\r\n"
      "C:\\\\B\\\\SFFILES\\.BBS: no pruned list: prune it first\r\n"
      "sfapply: [^\n]*C:\\\\B\\\\SFFILES\\.BBS: no pruned list: prune it first \\(error 2\\)\n"
      "C:\\\\C\\\\SFFILES\\.BBS: [^\n]*\r\n");
  EXPECT_TRUE(std::regex_match(host.both_streams, log)) << host.both_streams;
}

// A run cut short leaves its temporary files: the next real run removes those of the list and
// the pruned list, of exactly their form and nothing else, and says so with -v; a dry run
// changes nothing.
TEST(ApplyTest, TemporaryFilesARunCutShortLeftAreRemoved) {
  Host host;
  MakeArea(host, Join(ListLines()));
  ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
  const std::string dir = std::string(kDir) + "/";
  host.AddFile(dir + "SFFILES.BBS.90.tmp", "a list cut short");
  host.AddFile(dir + "sffiles.bb2.91.tmp", "a pruned list cut short");
  const std::vector<std::string> stay = {"SFFILES.BBS.9x.tmp", "SFFILES.BBS.92.tmp.old",
                                         "SFFILES.BBZ.93.tmp", "SFFILES.BBS.95.tmp",
                                         "SFFILES.BBS.96.tmp", "SFFILES.BBS.97.tmp"};
  for (std::size_t i = 0; i < 3; ++i) host.AddFile(dir + stay[i], "someone's");
  host.AddFile(dir + stay[3], "read-only", true);
  host.AddDirectory(dir + stay[4]);
  host.AddLink(dir + stay[5], kList);
  ASSERT_EQ(RunApply(host, {"-n", "-v", "Dremis.Bat"}), 0);
  EXPECT_EQ(host.output.find("removed"), std::string::npos) << host.output;
  EXPECT_TRUE(host.FileData(dir + "SFFILES.BBS.90.tmp"));
  ASSERT_EQ(RunApply(host, {"-v", "Dremis.Bat"}), 0);
  EXPECT_TRUE(host.output.starts_with(
      std::string(kShown) + ": removed SFFILES.BBS.90.tmp, which a run cut short had left\r\n" +
      kShown + ": removed sffiles.bb2.91.tmp, which a run cut short had left\r\n" + kShown +
      ": 6 of 9 lines kept"))
      << host.output;
  EXPECT_FALSE(host.FileData(dir + "SFFILES.BBS.90.tmp"));
  EXPECT_FALSE(host.FileData(dir + "sffiles.bb2.91.tmp"));
  const std::vector<std::string> paths = host.Paths();
  for (const std::string& name : stay) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), dir + name), paths.end()) << name;
  }
}

TEST(BatchLineTest, EveryLineTheBatchMakersWriteIsTakenForItsDirectory) {
  const char* const prefixes[] = {
      "C:\\FILES\\UTIL\\",
      "c:\\files\\games\\",
      "\\FILES\\TEXT\\",
      "FILES\\",
      "\\",
      "C:\\MY STUFF\\",
      "C:\\100%\\",
      "C:\\50%% OFF\\",
      "C:\\A&B\\",
      "C:\\A;B=C,D\\",
      "C:\\TAB\tHERE\\",
      "C:\\(X)\\",
      "C:\\A^B\\",
      "/srv/files\\",
      "C:\\\x84\xE1\\",
  };
  for (const char* prefix : prefixes) {
    std::string line = *batchmakers::CopyCommand(prefix);
    EXPECT_EQ(BatchLineArea(line), std::optional<std::string>(prefix)) << line;
  }
}

TEST(BatchLineTest, AnyOtherLineIsRefused) {
  const char* const lines[] = {
      "",
      " ",
      "Echo hello",
      "@Echo off",
      "Rem Copy C:\\FILES\\UTIL\\Sffiles.bb2 C:\\FILES\\UTIL\\Sffiles.bbs",
      "copy C:\\FILES\\UTIL\\Sffiles.bb2 C:\\FILES\\UTIL\\Sffiles.bbs",
      "COPY C:\\FILES\\UTIL\\Sffiles.bb2 C:\\FILES\\UTIL\\Sffiles.bbs",
      "Copy C:\\FILES\\UTIL\\SFFILES.BB2 C:\\FILES\\UTIL\\SFFILES.BBS",
      "Copy C:\\FILES\\UTIL\\Sffiles.bb2 C:\\FILES\\UTIL\\Other.bbs",
      "Copy C:\\FILES\\UTIL\\Sffiles.bb2 C:\\FILES\\GAMES\\Sffiles.bbs",
      "Copy C:\\FILES\\UTIL\\Sffiles.bb2 C:\\FILES\\UTIL\\Sffiles.bbs ",
      " Copy C:\\FILES\\UTIL\\Sffiles.bb2 C:\\FILES\\UTIL\\Sffiles.bbs",
      "Copy  C:\\FILES\\UTIL\\Sffiles.bb2 C:\\FILES\\UTIL\\Sffiles.bbs",
      "Copy C:\\FILES\\UTIL\\Sffiles.bb2 C:\\FILES\\UTIL\\Sffiles.bbs & del C:\\*.*",
      "Copy C:\\FILES\\UTIL\\Sffiles.bb2 C:\\FILES\\UTIL\\Sffiles.bbs > NUL",
      "Copy C:\\FILES\\UTIL\\Sffiles.bb2 C:\\FILES\\UTIL\\Sffiles.bbs\r",
      "Copy C:\\FILES\\UTIL\\Sffiles.bb2",
      "Copy C:\\FILES\\UTIL\\Sffiles.bb2 C:\\FILES\\UTIL\\Sffiles.bb2",
      "Copy C:\\FILES\\UTIL\\Sffiles.bbs C:\\FILES\\UTIL\\Sffiles.bb2",
      "Copy C:\\FILES\\100%\\Sffiles.bb2 C:\\FILES\\100%\\Sffiles.bbs",
      "Copy C:\\FILES\\100%%\\Sffiles.bb2 C:\\FILES\\100%\\Sffiles.bbs",
      "Copy \"C:\\FILES\\UTIL\\Sffiles.bb2\" \"C:\\FILES\\UTIL\\Sffiles.bbs\"",
      "Copy C:\\MY STUFF\\Sffiles.bb2 C:\\MY STUFF\\Sffiles.bbs",
      "Copy \"C:\\MY STUFF\\Sffiles.bb2\" C:\\MY STUFF\\Sffiles.bbs",
      "Copy \"C:\\MY STUFF\\Sffiles.bb2 \"C:\\MY STUFF\\Sffiles.bbs\"",
      "Copy \"C:\\MY STUFF\\Sffiles.bb2",
      "Copy C:Sffiles.bb2 C:Sffiles.bbs",
      "Copy Sffiles.bb2 Sffiles.bbs",
      "Copy C:\\FILES\\UTIL/Sffiles.bb2 C:\\FILES\\UTIL/Sffiles.bbs",
      "Copy C:\\FILES\\UTIL\\Sffiles.bb2 C:\\FILES\\UTIL\\Sffiles.bbs\x1a",
  };
  for (const char* line : lines) {
    EXPECT_FALSE(BatchLineArea(line).has_value()) << line;
  }
}

// A batch with a line that the batch makers do not write, anywhere in it, changes nothing:
// not even the lists of the lines before it.
TEST(BatchTest, ARefusedBatchReplacesNothing) {
  const char* const foreign[] = {
      "Echo hello",
      "Copy C:\\FILES\\UTIL\\Sffiles.bb2 C:\\FILES\\UTIL\\Other.bbs",
      "Copy C:\\FILES\\UTIL\\Sffiles.bb2 C:\\FILES\\GAMES\\Sffiles.bbs",
      "Copy C:\\FILES\\100%\\Sffiles.bb2 C:\\FILES\\100%\\Sffiles.bbs",
      "Copy \"C:\\FILES\\UTIL\\Sffiles.bb2\" \"C:\\FILES\\UTIL\\Sffiles.bbs\"",
      "",
      "Del C:\\FILES\\UTIL\\SFFILES.BBS",
  };
  for (const char* line : foreign) {
    for (int at : {0, 1}) {
      SCOPED_TRACE(std::string(line) + (at ? " last" : " first"));
      Host host;
      MakeArea(host, Join(ListLines()));
      host.AddFile("/bbs/c/FILES/GAMES/SFFILES.BBS", Join({Entry("DOOM.ZIP")}));
      ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
      std::vector<std::string> lines = {*batchmakers::CopyCommand("C:\\FILES\\UTIL\\")};
      lines.insert(lines.begin() + at, line);
      host.AddFile("/bbs/c/BBS/Dremis.Bat", Join(lines));
      host.changes.clear();
      EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), 13);
      EXPECT_TRUE(std::regex_match(
          host.output, std::regex("Runtime error 013 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
          << host.output;
      EXPECT_EQ(host.errors, "sfapply: Dremis.Bat line " + std::to_string(at + 1) +
                                 ": not a line the batch makers write (error 13)\n");
      EXPECT_EQ(host.FileData(kList), Join(ListLines()));
      EXPECT_EQ(host.FileData("/bbs/c/FILES/GAMES/SFFILES.BBS"), Join({Entry("DOOM.ZIP")}));
      EXPECT_TRUE(host.changes.empty()) << host.changes.front();
    }
  }
}

TEST(BatchTest, TheBatchItself) {
  struct Case {
    const char* what;
    std::function<void(Host&)> make;
    int status;
    const char* output;  // a regular expression
    const char* errors;
  };
  const Case cases[] = {
      {"a batch saved with LF ends",
       [](Host& host) {
         host.AddFile("/bbs/c/BBS/Dremis.Bat",
                      *batchmakers::CopyCommand("C:\\FILES\\UTIL\\") + "\n");
       },
       0, "C:\\\\FILES\\\\UTIL\\\\SFFILES\\.BBS: 6 of 9 lines kept, 2 entries left out\r\n", ""},
      {"an empty batch", [](Host& host) { host.AddFile("/bbs/c/BBS/Dremis.Bat", ""); }, 0, "", ""},
      {"no batch", [](Host& host) { host.Remove("/bbs/c/BBS/Dremis.Bat"); }, 2,
       "Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n",
       "sfapply: Dremis.Bat: file not found in the current directory (error 2)\n"},
      {"a batch that cannot be read",
       [](Host& host) { host.SetUnreadable("/bbs/c/BBS/Dremis.Bat"); }, 5,
       "Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n",
       "sfapply: Dremis.Bat: access denied: the file cannot be read (error 5)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    MakeArea(host, Join(ListLines()));
    ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
    c.make(host);
    EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), c.status);
    EXPECT_TRUE(std::regex_match(host.output, std::regex(c.output))) << host.output;
    EXPECT_EQ(host.errors, c.errors);
  }
}

// The areas' paths are read as corvane reads them: DOSDRIVE_<L>, the case of names on disk.
TEST(ApplyTest, PathsAreReadAsThePruningReadsThem) {
  Host host;
  host.environment["DOSDRIVE_C"] = "/bbs/c";
  host.environment["DOSDRIVE_D"] = "/mnt/cd";
  host.working = "/bbs/c/BBS";
  host.AddFile("/mnt/cd/Files/My Stuff/keep.zip", "");
  host.AddFile("/mnt/cd/Files/My Stuff/sffiles.bbs", Join({Entry("KEEP.ZIP"), Entry("GONE.ZIP")}));
  ASSERT_EQ(RunCorvane(host, "d:\\FILES\\MY STUFF", 0), 0);
  host.AddFile("/bbs/c/BBS/Dremis.Bat", BatchOf({"d:\\FILES\\MY STUFF\\"}));
  EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), 0) << host.output;
  EXPECT_EQ(host.output,
            "d:\\FILES\\MY STUFF\\SFFILES.BBS: 1 of 2 lines kept, 1 entry left out\r\n");
  EXPECT_EQ(host.FileData("/mnt/cd/Files/My Stuff/sffiles.bbs"), Join({Entry("KEEP.ZIP")}));
}

// The whole batch is checked before any list is touched: an area whose drive or directory is
// not there, on any line, stops the run with its number, naming the line, and nothing is
// replaced, not even the lists of the lines before it.
// Two areas pruned, UTIL (two header lines) and GAMES (one entry of two left).
void TwoPrunedAreas(FakeHost& host) {
  MakeArea(host, Join(ListLines()));
  host.AddFile("/bbs/c/FILES/GAMES/DOOM.ZIP", "");
  host.AddFile("/bbs/c/FILES/GAMES/SFFILES.BBS", Join({Entry("DOOM.ZIP"), Entry("GONE.ZIP")}));
  ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
  ASSERT_EQ(RunCorvane(host, "C:\\FILES\\GAMES", 0), 0);
}

TEST(BatchTest, ADriveThatIsNotThereReplacesNothing) {
  // A batch made for another mapping of drives: none of it is done.
  struct Case {
    const char* what;
    const char* prefix;
    const char* said;  // behind "sfapply: Dremis.Bat line N: "
  };
  const Case cases[] = {
      {"a drive with no DOSDRIVE_ letter", "E:\\FILES\\", "E:\\FILES: invalid drive"},
      {"the root of a drive with no DOSDRIVE_ letter", "E:\\", "E:\\: invalid drive"},
  };
  for (const Case& c : cases) {
    for (int at : {1, 2, 3}) {
      SCOPED_TRACE(std::string(c.what) + " on line " + std::to_string(at));
      Host host;
      ASSERT_NO_FATAL_FAILURE(TwoPrunedAreas(host));
      std::vector<std::string> prefixes = {"C:\\FILES\\UTIL\\", "C:\\FILES\\GAMES\\"};
      prefixes.insert(prefixes.begin() + at - 1, c.prefix);
      host.AddFile("/bbs/c/BBS/Dremis.Bat", BatchOf(prefixes));
      host.changes.clear();
      host.errors.clear();
      EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), 15);
      EXPECT_TRUE(
          std::regex_match(host.output, std::regex("Runtime error 015 at [0-9A-F]{4}:[0-9A-F]{4}"
                                                   "\\.\r\n")))
          << host.output;
      EXPECT_EQ(host.errors,
                "sfapply: Dremis.Bat line " + std::to_string(at) + ": " + c.said + " (error 15)\n");
      EXPECT_EQ(host.FileData(kList), Join(ListLines()));
      EXPECT_EQ(host.FileData("/bbs/c/FILES/GAMES/SFFILES.BBS"),
                Join({Entry("DOOM.ZIP"), Entry("GONE.ZIP")}));
      EXPECT_TRUE(host.changes.empty()) << host.changes.front();
    }
  }
}

TEST(BatchTest, AnAreaThatIsNotThereCostsOnlyItself) {
  // An area gone (or a drive's disk not there) is that area's failure: the night's other areas
  // are replaced, as when the pruning stopped there.
  struct Case {
    const char* what;
    const char* prefix;
    const char* shown;  // the area's list as its lines name it
  };
  const Case cases[] = {
      {"a directory that is not there", "C:\\NONE\\", "C:\\NONE\\SFFILES.BBS"},
      {"a directory below one that is not there", "C:\\NONE\\UTIL\\",
       "C:\\NONE\\UTIL\\SFFILES.BBS"},
      {"a file where the directory should be", "C:\\BBS\\Dremis.Bat\\",
       "C:\\BBS\\Dremis.Bat\\SFFILES.BBS"},
  };
  for (const Case& c : cases) {
    for (int at : {1, 2, 3}) {
      SCOPED_TRACE(std::string(c.what) + " on line " + std::to_string(at));
      Host host;
      ASSERT_NO_FATAL_FAILURE(TwoPrunedAreas(host));
      const std::string pruned = *host.FileData(kPruned);
      std::vector<std::string> prefixes = {"C:\\FILES\\UTIL\\", "C:\\FILES\\GAMES\\"};
      prefixes.insert(prefixes.begin() + at - 1, c.prefix);
      host.AddFile("/bbs/c/BBS/Dremis.Bat", BatchOf(prefixes));
      host.errors.clear();
      EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), 3);
      EXPECT_NE(
          host.output.find(std::string(c.shown) + ": not replaced: path not found (error 3)\r\n"),
          std::string::npos)
          << host.output;
      EXPECT_EQ(host.FileData(kList), pruned);
      EXPECT_EQ(host.FileData("/bbs/c/FILES/GAMES/SFFILES.BBS"), Join({Entry("DOOM.ZIP")}));
    }
  }
}

// The batch is read again for each area, from where the line before it ended: a batch
// rewritten meanwhile is carried out no further than the lines that are still the batch
// makers'.
TEST(BatchTest, ABatchChangedWhileItIsCarriedOutStopsThere) {
  class Rewriting : public Host {
   public:
    int OpenRead(const std::string& path, core::Handle* handle) override {
      if (path == "/bbs/c/BBS/Dremis.Bat" && ++opens == 3) AddFile(path, rewritten);
      return Host::OpenRead(path, handle);
    }
    int opens = 0;
    std::string rewritten;
  };
  // The second line's bytes are no longer a line of the batch makers: another command, a line
  // longer than any they write (not held whole), or nothing.
  const std::string rewrites[] = {
      BatchOf({"C:\\FILES\\UTIL\\"}) + "Echo hello\r\n",
      BatchOf({"C:\\FILES\\UTIL\\"}) + std::string(100000, 'x') + "\r\n",
      BatchOf({"C:\\FILES\\UTIL\\"}),
  };
  for (const std::string& rewritten : rewrites) {
    Rewriting host;
    MakeArea(host, Join(ListLines()));
    host.AddFile("/bbs/c/FILES/GAMES/DOOM.ZIP", "");
    host.AddFile("/bbs/c/FILES/GAMES/SFFILES.BBS", Join({Entry("DOOM.ZIP"), Entry("GONE.ZIP")}));
    ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
    ASSERT_EQ(RunCorvane(host, "C:\\FILES\\GAMES", 0), 0);
    host.AddFile("/bbs/c/BBS/Dremis.Bat", BatchOf({"C:\\FILES\\UTIL\\", "C:\\FILES\\GAMES\\"}));
    host.rewritten = rewritten;
    EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), 13);
    EXPECT_TRUE(host.output.starts_with(std::string(kShown) + ": 6 of 9 lines kept"))
        << host.output;
    EXPECT_EQ(host.errors,
              "sfapply: Dremis.Bat line 2: changed while it was carried out (error 13)\n");
    EXPECT_EQ(host.FileData("/bbs/c/FILES/GAMES/SFFILES.BBS"),
              Join({Entry("DOOM.ZIP"), Entry("GONE.ZIP")}));
  }
}

// A replacement cut short leaves a backup beside the list (on DOS): each area starts by
// putting it back, or removing it, and then goes on with the list that is there.
TEST(ApplyTest, ABackupIsDealtWithBeforeTheArea) {
  class Backups : public Host {
   public:
    int RecoverBackup(const std::string& target, Backup* found) override {
      targets.push_back(target);
      *found = found_;
      if (found_ == Backup::kRestored) AddFile(target, list);
      return error_;
    }
    Backup found_ = Backup::kNone;
    int error_ = 0;
    std::string list;
    std::vector<std::string> targets;
  };
  struct Case {
    const char* what;
    core::Host::Backup found;
    int error;
    int status;
    const char* output;
  };
  const Case cases[] = {
      {"no backup", core::Host::Backup::kNone, 0, 0, ": 6 of 9 lines kept, 2 entries left out\r\n"},
      {"the list put back from its backup", core::Host::Backup::kRestored, 0, 0,
       ": put back from its backup, which a replacement cut short had left\r\n"
       "C:\\FILES\\UTIL\\SFFILES.BBS: 6 of 9 lines kept, 2 entries left out\r\n"},
      {"the backup of a finished replacement removed", core::Host::Backup::kRemoved, 0, 0,
       ": 6 of 9 lines kept, 2 entries left out\r\n"},
      {"a backup that cannot be dealt with", core::Host::Backup::kNone, 5, 5,
       ": not replaced: access denied (error 5)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Backups host;
    MakeArea(host, Join(ListLines()));
    ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
    host.list = *host.FileData(kList);
    if (c.found == core::Host::Backup::kRestored) host.Remove(kList);
    host.found_ = c.found;
    host.error_ = c.error;
    EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), c.status);
    EXPECT_EQ(host.output, kShown + std::string(c.output));
    // The list's host path; with no list there, the name the suite gives it.
    const std::string target = c.found == core::Host::Backup::kRestored
                                   ? std::string(kDir) + "/Sffiles.bbs"
                                   : std::string(kList);
    EXPECT_EQ(host.targets, std::vector<std::string>({target}));
    if (c.status == 0) {
      EXPECT_EQ(host.FileData(target), host.FileData(kPruned));
    }
  }
  // A dry run changes nothing, not even a backup.
  Backups host;
  MakeArea(host, Join(ListLines()));
  ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
  EXPECT_EQ(RunApply(host, {"-n", "Dremis.Bat"}), 0);
  EXPECT_TRUE(host.targets.empty());
}

// The area's directory is read once, as the pruning reads it, whether its list is replaced,
// only reported on, or already its pruned list.
TEST(ApplyTest, TheAreasDirectoryIsListedOnce) {
  int listings[3];
  for (int run = 0; run < 3; ++run) {
    Host host;
    MakeArea(host, Join(ListLines()));
    ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
    if (run == 2) host.AddFile(kList, *host.FileData(kPruned));
    int before = host.Calls(FakeHost::Call::kList);
    std::vector<std::string> arguments = {"Dremis.Bat"};
    if (run == 1) arguments.insert(arguments.begin(), "-n");
    ASSERT_EQ(RunApply(host, arguments), 0) << host.output;
    listings[run] = host.Calls(FakeHost::Call::kList) - before;
  }
  // The area's own listing: the directories above it and the batch's are found without one.
  // A list that is replaced has it read once more just before the rename, for the entries left
  // out (an upload meanwhile).
  EXPECT_EQ(listings[0], 2);
  EXPECT_EQ(listings[1], 1);
  EXPECT_EQ(listings[2], 1);
}

// Uploads while sfapply runs, file first and then its entry: none is lost. The area's
// directory is looked at again and its list read again just before the rename, so an entry
// that came meanwhile keeps the list as it is, said as changed.
TEST(UploadTest, AnUploadWhileTheAreaIsAppliedIsNotLost) {
  class Uploading : public Host {
   public:
    // The upload lands when the list is opened the first time (the area's directory already
    // looked at), or when the new list's bytes are written (just before the replacement).
    bool armed = false;  // once the area is pruned
    bool at_write = false;
    bool file_too = true;
    int OpenRead(const std::string& path, core::Handle* handle) override {
      if (armed && !at_write && path == kList && !done) Upload();
      return Host::OpenRead(path, handle);
    }
    int OpenAreaFile(const std::string& path, core::Handle* handle, core::FileId* id) override {
      if (armed && !at_write && path == kList && !done) Upload();
      return Host::OpenAreaFile(path, handle, id);
    }
    int Write(core::Handle handle, const char* data, std::size_t size) override {
      if (armed && at_write && handle > 2 && !done) Upload();
      return Host::Write(handle, data, size);
    }
    void Upload() {
      done = true;
      if (file_too) AddFile(std::string(kDir) + "/NEW.ZIP", "");
      AppendFile(kList, Join({Entry("NEW.ZIP", "Uploaded")}));
    }
    bool done = false;
  };
  struct Case {
    const char* what;
    bool at_write;
    bool file_too;
    int status;
  };
  const Case cases[] = {
      {"an upload once the area was looked at", false, true, 100},
      {"an upload while the new list is written", true, true, 100},
      // An entry whose file is not there is left out as the pruning leaves it out; but it came
      // after the list was read, so the list is not replaced without it.
      {"an entry of no file appended while the new list is written", true, false, 100},
  };
  for (std::size_t buffer_size : {std::size_t{64 * 1024}, std::size_t{4096}})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(buffer_size);
      Uploading host;
      host.buffer_size = buffer_size;
      MakeArea(host, Join(ListLines()));
      ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
      host.at_write = c.at_write;
      host.file_too = c.file_too;
      host.armed = true;
      EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), c.status) << host.output;
      EXPECT_TRUE(host.done);
      EXPECT_EQ(host.FileData(kList), Join(ListLines()) + Join({Entry("NEW.ZIP", "Uploaded")}));
      EXPECT_EQ(host.output,
                std::string(kShown) + ": changed since it was pruned: prune it again\r\n");
      EXPECT_EQ(host.errors, std::string("sfapply: ") + kShown +
                                 ": changed since it was pruned (line 10 of the list is not in "
                                 "its pruned list): prune it again (error 100)\n");
      for (const std::string& path : host.Paths()) {
        EXPECT_EQ(path.find(".tmp"), std::string::npos) << path;
      }
      // Pruned again, the upload stays.
      ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
      host.errors.clear();
      EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), 0) << host.output;
      EXPECT_EQ(host.FileData(kList)->find("NEW.ZIP") != std::string::npos, c.file_too)
          << *host.FileData(kList) << host.output;
    }
}

// It writes nothing but the listed areas' lists and their temporary files.
TEST(ApplyTest, NothingButTheListedListsIsWritten) {
  Host host;
  MakeArea(host, Join(ListLines()));
  ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
  host.AddFile("/bbs/c/BBS/AUTOEXEC.BAT", "@ECHO OFF\r\n");
  host.changes.clear();
  ASSERT_EQ(RunApply(host, {"Dremis.Bat"}), 0);
  ASSERT_FALSE(host.changes.empty());
  for (const std::string& change : host.changes) {
    if (change == "settle") continue;
    std::string path = change.substr(change.rfind(' ') + 1);
    EXPECT_TRUE(path == kList || (path.starts_with(kList) && path.ends_with(".tmp"))) << change;
  }
}

// What an uploader can put in an area, over the in-memory host: the same refusals as on a
// real one, in the real run and in a run that only says what it would do.
TEST(GuardedAreaTest, AListOrPrunedListThatIsNotTheAreasOwnFileIsNotReplaced) {
  const std::string stranger_link = "a symbolic link the program does not follow";
  struct Case {
    const char* what;
    std::function<void(Host&)> change;  // after the pruning
    int status;
    std::string said;  // the area's line on standard output, behind its name
  };
  const Case cases[] = {
      {"the list a link of another user's",
       [](Host& host) {
         host.AddFile("/bbs/c/ETC/PASSWD", Join({"root:x:0:0"}));
         host.AddLink(kList, "/bbs/c/ETC/PASSWD");
         host.NodeAt(kList).owner = 65534;
       },
       5, "not replaced: " + stranger_link + " (error 5)"},
      {"the list a link of the sysop's to a file of another user's",
       [](Host& host) {
         host.AddFile(std::string(kDir) + "/files.lst", *host.FileData(kList));
         host.NodeAt(std::string(kDir) + "/files.lst").owner = 65534;
         host.AddLink(kList, "files.lst");
       },
       5, "not replaced: " + stranger_link + " (error 5)"},
      {"the list a link of the sysop's to a link",
       [](Host& host) {
         host.AddFile(std::string(kDir) + "/files.lst", *host.FileData(kList));
         host.AddLink(std::string(kDir) + "/middle", "files.lst");
         host.AddLink(kList, "middle");
       },
       5, "not replaced: " + stranger_link + " (error 5)"},
      {"the list a named pipe", [](Host& host) { host.AddOther(kList); }, 5,
       "not replaced: not a regular file (a named pipe, a device or a socket) (error 5)"},
      {"the pruned list a named pipe", [](Host& host) { host.AddOther(kPruned); }, 5,
       "not replaced: not a regular file (a named pipe, a device or a socket) (error 5)"},
      {"the pruned list another user's", [](Host& host) { host.NodeAt(kPruned).owner = 12345; }, 5,
       "not replaced: its pruned list belongs to another user (error 5)"},
      {"the list read-only", [](Host& host) { host.NodeAt(kList).read_only = true; }, 5,
       "not replaced: access denied (error 5)"},
      {"the list another user's", [](Host& host) { host.NodeAt(kList).owner = 12345; }, 5,
       "not replaced: access denied (error 5)"},
  };
  for (const Case& c : cases) {
    for (bool dry_run : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (dry_run ? ", -n" : ""));
      Host host;
      MakeArea(host, Join(ListLines()));
      ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
      c.change(host);
      const std::vector<std::string> before = host.Paths();
      const std::optional<std::string> list = host.FileData(kList);
      host.errors.clear();
      std::vector<std::string> arguments = {"Dremis.Bat"};
      if (dry_run) arguments.insert(arguments.begin(), "-n");
      EXPECT_EQ(RunApply(host, arguments), c.status);
      EXPECT_EQ(host.output, std::string(kShown) + ": " + c.said + "\r\n");
      EXPECT_NE(host.errors.find(c.said.substr(14, c.said.size() - 14 - 12)), std::string::npos)
          << host.errors;
      EXPECT_EQ(host.Paths(), before);
      EXPECT_EQ(host.FileData(kList), list);
    }
  }
}

TEST(GuardedAreaTest, AListSwappedUnderItsNameBeforeTheRenameIsLeftAsItIs) {
  Host host;
  MakeArea(host, Join(ListLines()));
  ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
  // Another file of the same lines under the list's name, just before the replacement.
  const std::string list = *host.FileData(kList);
  host.before_call = [&](FakeHost::Call call, int) {
    if (call == FakeHost::Call::kFlush) host.AddFile(kList, list);
  };
  host.errors.clear();
  EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), 100);
  host.before_call = nullptr;
  EXPECT_EQ(host.FileData(kList), list);
  EXPECT_NE(host.errors.find("another file took the list's name while it was replaced"),
            std::string::npos)
      << host.errors;
  for (const std::string& path : host.Paths()) EXPECT_EQ(path.find(".tmp"), std::string::npos);
  // Left alone, the next run replaces it.
  EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), 0);
  EXPECT_EQ(host.FileData(kList), host.FileData(kPruned));
}

TEST(GuardedAreaTest, TheSysopsLinkInTheAreaIsFollowedAndTheAreaEnteredOnce) {
  Host host;
  MakeArea(host, Join(ListLines()));
  host.AddFile(std::string(kDir) + "/files.lst", *host.FileData(kList));
  host.AddLink(kList, "files.lst");
  ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
  EXPECT_EQ(host.entered, std::vector<std::string>{kDir});
  host.entered.clear();
  EXPECT_EQ(RunApply(host, {"Dremis.Bat"}), 0) << host.output;
  EXPECT_EQ(host.entered, std::vector<std::string>{kDir});
  EXPECT_EQ(host.FileData(kList), std::nullopt);  // still the link
  EXPECT_EQ(host.FileData(std::string(kDir) + "/files.lst"), host.FileData(kPruned));
}

TEST(GuardedAreaTest, ABatchLineLongerThanAnyTheBatchMakersWriteIsRefusedWith13) {
  Host host;
  MakeArea(host, Join(ListLines()));
  ASSERT_EQ(RunCorvane(host, "C:\\FILES\\UTIL", 2), 0);
  const std::string list = *host.FileData(kList);
  // A line of two paths as long as a system takes is still a batch line; one longer is not.
  host.AddFile("/bbs/c/BBS/Long.Bat", "Copy C:\\" + std::string(200000, 'A') + "\r\n");
  host.errors.clear();
  EXPECT_EQ(RunApply(host, {"Long.Bat"}), 13);
  EXPECT_NE(host.errors.find("a line longer than any the batch makers write"), std::string::npos)
      << host.errors;
  EXPECT_EQ(host.FileData(kList), list);
}

}  // namespace
}  // namespace sfapply
