// The batch makers over the in-memory host.
#include "batchmakers/batch_maker.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/program_info.h"
#include "testing/run_program.h"

namespace batchmakers {

// Names the parameter in test names by its batch file.
void PrintTo(const BatchNames& names, std::ostream* out) {
  *out << names.batch_file;
}

namespace {

using core::FakeHost;

// A case gives the directory as it stands in the list, before DirectoryPrefix adds a missing
// backslash. The command is nullopt where CopyCommand must refuse the line, so that a refusal and
// an empty text stay distinct.
struct LineCase {
  std::string listed;
  std::optional<std::string> command;
};

TEST(CopyCommandTest, BatchLines) {
  // 300 characters in all, 3 of them the drive and root: a path cut anywhere on the way would show
  // in the expected line.
  const std::string long_dir = "C:\\" + std::string(297, 'D');
  // Quoting and doubling are independent, so "C:\50% OFF" needs both: the blank brings the quotes,
  // and "%" is still doubled inside them. The NUL case passes its length, 6, because a string
  // built from the bare literal would end at the NUL as "C:\A", which a batch line can carry.
  const LineCase cases[] = {
      {"C:\\FILES\\UTIL", "Copy C:\\FILES\\UTIL\\Sffiles.bb2 C:\\FILES\\UTIL\\Sffiles.bbs"},
      {"C:\\FILES\\UTIL\\", "Copy C:\\FILES\\UTIL\\Sffiles.bb2 C:\\FILES\\UTIL\\Sffiles.bbs"},
      {"", "Copy \\Sffiles.bb2 \\Sffiles.bbs"},
      {"C:", "Copy C:\\Sffiles.bb2 C:\\Sffiles.bbs"},
      {"/srv/bbs/files", "Copy /srv/bbs/files\\Sffiles.bb2 /srv/bbs/files\\Sffiles.bbs"},
      // What the command interpreter would expand, split or chain is written so it is not.
      {"C:\\100%", "Copy C:\\100%%\\Sffiles.bb2 C:\\100%%\\Sffiles.bbs"},
      {"C:\\%PATH%", "Copy C:\\%%PATH%%\\Sffiles.bb2 C:\\%%PATH%%\\Sffiles.bbs"},
      {"C:\\MY FILES", "Copy \"C:\\MY FILES\\Sffiles.bb2\" \"C:\\MY FILES\\Sffiles.bbs\""},
      {"C:\\A&B", "Copy \"C:\\A&B\\Sffiles.bb2\" \"C:\\A&B\\Sffiles.bbs\""},
      {"C:\\50% OFF", "Copy \"C:\\50%% OFF\\Sffiles.bb2\" \"C:\\50%% OFF\\Sffiles.bbs\""},
      {"C:\\A^B", "Copy \"C:\\A^B\\Sffiles.bb2\" \"C:\\A^B\\Sffiles.bbs\""},
      {"C:\\X(1)", "Copy \"C:\\X(1)\\Sffiles.bb2\" \"C:\\X(1)\\Sffiles.bbs\""},
      {"C:\\A,B;C=D", "Copy \"C:\\A,B;C=D\\Sffiles.bb2\" \"C:\\A,B;C=D\\Sffiles.bbs\""},
      {"C:\\A>B", "Copy \"C:\\A>B\\Sffiles.bb2\" \"C:\\A>B\\Sffiles.bbs\""},
      {"C:\\A|B", "Copy \"C:\\A|B\\Sffiles.bb2\" \"C:\\A|B\\Sffiles.bbs\""},
      // A long directory is written whole, and still gets its backslash.
      {long_dir, "Copy " + long_dir + "\\Sffiles.bb2 " + long_dir + "\\Sffiles.bbs"},
      {std::string(255, 'A'), "Copy " + std::string(255, 'A') + "\\Sffiles.bb2 " +
                                  std::string(255, 'A') + "\\Sffiles.bbs"},
      // No batch line can carry these.
      {"C:\\A\nDEL C:\\*.*", std::nullopt},
      {"C:\\A\"B", std::nullopt},
      {std::string("C:\\A\0B", 6), std::nullopt},
  };
  // Goes through DirectoryPrefix first, as MakeBatch does, so the cases hold for whole listed
  // lines: "" becomes the prefix "\", and "C:\FILES\UTIL\" gets no second backslash.
  for (const LineCase& c : cases) {
    EXPECT_EQ(CopyCommand(core::DirectoryPrefix(c.listed)), c.command) << c.listed;
  }
}

// What a run leaves for a test to check: the status it stopped with and its standard output.
struct Result {
  int status;
  std::string output;
};

// MakeBatch never returns, so RunToStop runs it up to its stop and hands back the status. The
// output is all that the host has gathered, not just this run's: a test that runs the maker again
// on one host clears host.output first.
Result RunMaker(FakeHost& host, const BatchNames& names,
                const std::vector<std::string>& arguments = {}) {
  int status = core::testing::RunToStop(
      host, [&](core::Runtime& runtime) { MakeBatch(runtime, names, arguments); });
  return {status, host.output};
}

// Each TEST_P runs once for each name set, with a host of its own. The expected texts are built
// from GetParam(), so a new name set needs no new test.
class MakeBatchTest : public ::testing::TestWithParam<BatchNames> {
 protected:
  // The programs open their files by bare names, so the working directory must be the one that
  // ListPath and BatchPath spell out.
  void SetUp() override {
    host_.working = "/bbs";
    host_.AddDirectory("/bbs");
  }
  std::string BatchPath() const { return std::string("/bbs/") + GetParam().batch_file; }
  std::string ListPath() const { return std::string("/bbs/") + GetParam().directory_list; }
  FakeHost host_;
};

TEST_P(MakeBatchTest, OneCommandPerListedDirectory) {
  // The directory list as DOS saves it and with LF ends: the batch is CR LF either way.
  for (const char* list : {"C:\\FILES\\UTIL\r\nC:\\FILES\\GAMES\\\r\n\r\nC:\\100%\r\n",
                           "C:\\FILES\\UTIL\nC:\\FILES\\GAMES\\\n\nC:\\100%\n"}) {
    // The output is compared whole, so the first round's start message must go. The first round's
    // batch stays, so the second round also shows that an old batch is replaced and not added to.
    host_.output.clear();
    host_.AddFile(ListPath(), list);
    Result result = RunMaker(host_, GetParam());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, std::string(GetParam().start_message) + "\r\n");
    // Four listed lines give four commands: the empty third line is not skipped but taken as the
    // root of the current drive, and the backslash that ends the GAMES line is not doubled.
    EXPECT_EQ(host_.FileData(BatchPath()),
              "Copy C:\\FILES\\UTIL\\Sffiles.bb2 C:\\FILES\\UTIL\\Sffiles.bbs\r\n"
              "Copy C:\\FILES\\GAMES\\Sffiles.bb2 C:\\FILES\\GAMES\\Sffiles.bbs\r\n"
              "Copy \\Sffiles.bb2 \\Sffiles.bbs\r\n"
              "Copy C:\\100%%\\Sffiles.bb2 C:\\100%%\\Sffiles.bbs\r\n");
  }
}

// An old batch is put in place first, since its commands would be run again if an empty list left
// it there. The expected "" is a file without bytes, not a file that is missing.
TEST_P(MakeBatchTest, AnEmptyListGivesAnEmptyBatch) {
  host_.AddFile(ListPath(), "");
  host_.AddFile(BatchPath(), "Copy C:\\OLD\\Sffiles.bb2 C:\\OLD\\Sffiles.bbs\r\n");
  Result result = RunMaker(host_, GetParam());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, std::string(GetParam().start_message) + "\r\n");
  EXPECT_EQ(host_.FileData(BatchPath()), "");
}

// The regex must match the whole output, so a start message before the error would fail the test.
// This rests on the order in MakeBatch: open the list, create the batch, and only then write the
// message, with a check after each step.
TEST_P(MakeBatchTest, FailuresComeBeforeTheStartMessageAndLeaveNoBatch) {
  const std::regex failure("Runtime error ([0-9]{3}) at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
  std::smatch match;
  const std::string program = GetParam().program;
  // No directory list.
  Result result = RunMaker(host_, GetParam());
  EXPECT_EQ(result.status, 2);
  ASSERT_TRUE(std::regex_match(result.output, match, failure)) << result.output;
  // The list is opened and checked before the batch is created, so a run without a list must not
  // make a batch.
  EXPECT_FALSE(host_.FileData(BatchPath()));
  EXPECT_EQ(host_.error_output, program + ": " + GetParam().directory_list +
                                    ": file not found in the current directory (error 2)\n");
  // A read-only batch file.
  host_.output.clear();
  host_.error_output.clear();
  host_.AddFile(ListPath(), "C:\\FILES\r\n");
  // The last argument makes the file read-only. Creating the batch must then fail with 5 and leave
  // the old text as it was.
  host_.AddFile(BatchPath(), "kept", true);
  result = RunMaker(host_, GetParam());
  EXPECT_EQ(result.status, 5);
  EXPECT_TRUE(std::regex_match(result.output, failure)) << result.output;
  EXPECT_EQ(host_.FileData(BatchPath()), "kept");
  EXPECT_EQ(host_.error_output, program + ": " + GetParam().batch_file +
                                    ": access denied: the file or its directory is read-only "
                                    "(error 5)\n");
}

TEST_P(MakeBatchTest, ADirectoryNoBatchLineCanCarryStopsTheRun) {
  host_.AddFile(ListPath(), "C:\\FILES\r\nC:\\A\nDEL C:\\*.*\r\n");
  Result result = RunMaker(host_, GetParam());
  EXPECT_EQ(result.status, 87);
  // The start message is out before the first listed line is read, so it comes ahead of the error
  // here. Only the first output line is compared.
  EXPECT_EQ(result.output.substr(0, result.output.find('\n') + 1),
            std::string(GetParam().start_message) + "\r\n");
  EXPECT_FALSE(host_.FileData(BatchPath()));
  EXPECT_EQ(host_.Paths().size(), 3u);  // no batch file and no temporary one
  // The line is named by its number and shown with its line feed as "?", which would break
  // the message.
  EXPECT_EQ(host_.error_output, std::string(GetParam().program) + ": " + GetParam().directory_list +
                                    " line 2 (C:\\A?DEL C:\\*.*): a directory that no batch line "
                                    "can carry (a double quote or a control "
                                    "character) (error 87)\n");
}

TEST_P(MakeBatchTest, HelpAndVersionWriteNoBatch) {
  // With a good list in place, a batch would be written if the help did not stop the run, so its
  // absence below means something.
  host_.AddFile(ListPath(), "C:\\FILES\r\n");
  const std::string program = GetParam().program;
  const std::string help = "usage: " + program + " [--help | --version]\r\n" + GetParam().reads +
                           "\r\n"
                           "one Copy command for each directory listed, which copies the\r\n"
                           "directory's pruned list Sffiles.bb2 over its list Sffiles.bbs.\r\n";
  // "/?" asks for the help where the system's programs are asked so (Windows).
  const bool slash_help = core::kBuildSwitches != core::Switches::kDashes;
  std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--help"}, help},
      {{"-h"}, help},
      {{"--version"}, core::VersionLine(program) + "\r\n"},
  };
  if (slash_help) cases.push_back({{"/?"}, help});
  for (const auto& [arguments, output] : cases) {
    host_.output.clear();
    Result result = RunMaker(host_, GetParam(), arguments);
    EXPECT_EQ(result.status, 0) << arguments[0];
    EXPECT_EQ(result.output, output);
    EXPECT_FALSE(host_.FileData(BatchPath())) << arguments[0];
  }
  // Any other arguments are ignored, as they always were: the batch is written.
  std::vector<std::vector<std::string>> ignored = {{"--help", "--version"}, {"ignored"}, {"-H"}};
  if (!slash_help) ignored.push_back({"/?"});
  for (const std::vector<std::string>& arguments : ignored) {
    host_.output.clear();
    Result result = RunMaker(host_, GetParam(), arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, std::string(GetParam().start_message) + "\r\n");
    EXPECT_TRUE(host_.FileData(BatchPath())) << arguments[0];
    // Without this the batch of one round would satisfy the check of the next, even if that run
    // wrote nothing.
    host_.Remove(BatchPath());
  }
}

TEST_P(MakeBatchTest, AFailedWriteLeavesNoBatch) {
  host_.AddFile(ListPath(), "C:\\FILES\r\n");
  host_.AddFile(BatchPath(), "last night's batch");
  // The first write fails as on a full disk, which the program reports as 101. Last night's batch
  // must be gone too, so that no batch is left under the name to be run.
  host_.FailNth(FakeHost::Call::kWrite, 1, core::kDiskFull);
  Result result = RunMaker(host_, GetParam());
  EXPECT_EQ(result.status, 101);
  EXPECT_FALSE(host_.FileData(BatchPath()));
}

TEST(OutsideInputTest, NoLineOfTheListCanMakeTheBatchMakerChangeAnythingElse) {
  FakeHost host;
  host.working = "/bbs";
  // Maps drive C: to the root of the host's files, so that a listed C: path would reach real
  // entries if the program ever opened it. Listed lines may only end up as text in the batch.
  host.environment["DOSDRIVE_C"] = "/";
  host.AddFile("/bbs/Corvane.Dat",
               "..\\..\\etc\r\n/etc/passwd\r\nC:\\AUTOEXEC.BAT\r\n"
               "Dremis.Bat\r\n\\\r\n%COMSPEC%\r\nC:\\A & DEL *.*\r\n");
  host.AddFile("/etc/passwd", "root:x:0:0\n");
  ASSERT_EQ(RunMaker(host, kDremisNames).status, 0);
  for (const std::string& change : host.changes) {
    if (change == "settle") continue;
    // The path is taken as the last word of a change; "settle" has none and is skipped above.
    // Comparing 15 characters, the length of "/bbs/Dremis.Bat", also admits temporary names that
    // begin with the batch's name.
    std::string path = change.substr(change.rfind(' ') + 1);
    EXPECT_EQ(path.substr(0, 15), "/bbs/Dremis.Bat") << change;
  }
  EXPECT_EQ(host.FileData("/etc/passwd"), "root:x:0:0\n");
  EXPECT_EQ(host.FileData("/bbs/Dremis.Bat"),
            "Copy ..\\..\\etc\\Sffiles.bb2 ..\\..\\etc\\Sffiles.bbs\r\n"
            "Copy /etc/passwd\\Sffiles.bb2 /etc/passwd\\Sffiles.bbs\r\n"
            "Copy C:\\AUTOEXEC.BAT\\Sffiles.bb2 C:\\AUTOEXEC.BAT\\Sffiles.bbs\r\n"
            "Copy Dremis.Bat\\Sffiles.bb2 Dremis.Bat\\Sffiles.bbs\r\n"
            "Copy \\Sffiles.bb2 \\Sffiles.bbs\r\n"
            "Copy %%COMSPEC%%\\Sffiles.bb2 %%COMSPEC%%\\Sffiles.bbs\r\n"
            "Copy \"C:\\A & DEL *.*\\Sffiles.bb2\" \"C:\\A & DEL *.*\\Sffiles.bbs\"\r\n");
}

TEST(EveryFaultTest, ABatchIsCompleteOrNotThere) {
  // 3000 lines make a batch of nearly 196,000 bytes, so that faults can also strike in the middle
  // of the writing.
  std::string list;
  for (int i = 0; i < 3000; ++i) list += "C:\\FILES\\AREA" + std::to_string(i) + "\r\n";
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    std::string dir = "C:\\FILES\\AREA" + std::to_string(i) + "\\";
    expected += "Copy " + dir + "Sffiles.bb2 " + dir + "Sffiles.bbs\r\n";
  }
  const std::string old_batch = "Copy C:\\OLD\\Sffiles.bb2 C:\\OLD\\Sffiles.bbs\r\n";
  int faults = core::testing::TryEveryFault(
      [&](FakeHost& host) {
        host.working = "/bbs";
        // Stored in capitals while the program asks for "Corvane.Dat": the clean run succeeds only
        // if the name is found whatever its case.
        host.AddFile("/bbs/CORVANE.DAT", list);
        host.AddFile("/bbs/Dremis.Bat", old_batch);
      },
      [](FakeHost& host) { return RunMaker(host, kDremisNames).status; },
      [&](FakeHost& host, int status, const core::testing::Fault* fault) {
        std::string what = fault ? core::testing::Describe(*fault) : "clean run";
        EXPECT_TRUE(host.FileData("/bbs/CORVANE.DAT") == list) << what;
        std::optional<std::string> batch = host.FileData("/bbs/Dremis.Bat");
        EXPECT_EQ(host.Paths().size(), batch ? 4u : 3u) << what << ": a temporary file is left";
        // Status 0 demands the complete batch even when a fault was injected: a run may outlive a
        // fault, but not hide a loss.
        if (status == 0) {
          EXPECT_TRUE(batch == expected) << what;
          return;
        }
        ASSERT_TRUE(fault) << "the clean run failed with " << status;
        EXPECT_EQ(status, fault->error) << what;
        // Gone, untouched, or complete (when only the last output failed): never unfinished.
        EXPECT_TRUE(!batch || *batch == old_batch || *batch == expected)
            << what << ": an unfinished batch";
        // The message pads its number to three digits, so this search fits errors from 100 up,
        // such as 101; a 5 would be printed as 005.
        EXPECT_NE(host.output.find("Runtime error " + std::to_string(fault->error) + " at "),
                  std::string::npos)
            << what;
      });
  std::printf("faults tried over a dremis run: %d\n", faults);
}

INSTANTIATE_TEST_SUITE_P(BothNameSets, MakeBatchTest, ::testing::Values(kDremisNames, kTolbekNames),
                         [](const auto& info) {
                           // Test names may not hold a dot, so the first six characters are taken:
                           // "Dremis.Bat" gives "Dremis". A batch name with a shorter stem would
                           // need another cut.
                           return std::string(info.param.batch_file).substr(0, 6);
                         });

}  // namespace
}  // namespace batchmakers
