// The built corvane program on the real file system.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "corvane/corvane.h"
#include "testing/run_program.h"

namespace {

using core::testing::Entry;
using core::testing::Join;

using core::testing::ProgramResult;
using core::testing::RunOptions;
using core::testing::TempDir;

const std::string kProgram = CORVANE_PROGRAM;

const std::regex kFailureLine("Runtime error [0-9]{3} at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");

class CorvaneProgramTest : public ::testing::Test {
 protected:
  // Drive C of a board whose lists were written under DOS, with files copied in from a
  // case-preserving host in lower case.
  void SetUp() override {
    board_.Write("c/FILES/UTIL/SFFILES.BBS",
                 Join({"Utilities", "=========", Entry("PKZIP204.EXE", "The archiver"),
                       "                                   | second line of the description",
                       Entry("GONE.ZIP", "Deleted last week"),
                       "                                   | goes with it",
                       Entry("LIST90.ZIP", "File viewer")}));
    board_.Write("c/FILES/UTIL/pkzip204.exe", "MZ");
    board_.Write("c/FILES/UTIL/List90.Zip", "PK");
    board_.Write("c/FILES/GAMES/SFFILES.BBS",
                 Join({"Games", "=====", Entry("DOOM.ZIP"), Entry("TETRIS.ZIP")}));
    board_.Write("c/FILES/GAMES/doom.zip", "PK");
    board_.Write("c/BBS/Corvane.Dat", Join({"C:\\FILES\\UTIL", "c:\\files\\games\\"}));
    options_.environment = {{"DOSDRIVE_C", board_ / "c"}};
  }

  ProgramResult Run(const std::vector<std::string>& arguments, const std::string& dir = "c/BBS") {
    return core::testing::RunProgram(kProgram, arguments, board_ / dir, options_);
  }

  TempDir board_;
  RunOptions options_;
};

TEST_F(CorvaneProgramTest, PrunesEveryListedAreaOfADosBoard) {
  ProgramResult result = Run({"CONFIG", "2"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            "Fixing C:\\FILES\\UTIL\\SFFiles.BBS\r\nFixing c:\\files\\games\\SFFiles.BBS\r\n");
  EXPECT_EQ(board_.Read("c/FILES/UTIL/Sffiles.bb2"),
            Join({"Utilities", "=========", Entry("PKZIP204.EXE", "The archiver"),
                  "                                   | second line of the description",
                  Entry("LIST90.ZIP", "File viewer")}));
  EXPECT_EQ(board_.Read("c/FILES/GAMES/Sffiles.bb2"), Join({"Games", "=====", Entry("DOOM.ZIP")}));
  // The lists themselves are untouched, and nothing else is left behind.
  EXPECT_EQ(board_.List(),
            (std::vector<std::string>{"c", "c/BBS", "c/BBS/Corvane.Dat", "c/FILES", "c/FILES/GAMES",
                                      "c/FILES/GAMES/SFFILES.BBS", "c/FILES/GAMES/Sffiles.bb2",
                                      "c/FILES/GAMES/doom.zip", "c/FILES/UTIL",
                                      "c/FILES/UTIL/List90.Zip", "c/FILES/UTIL/SFFILES.BBS",
                                      "c/FILES/UTIL/Sffiles.bb2", "c/FILES/UTIL/pkzip204.exe"}));
}

TEST_F(CorvaneProgramTest, OutputToAFileIsTheSameAsToAPipe) {
  std::string pipe_output = Run({"\\FILES\\GAMES", "2"}).output;
  options_.output = RunOptions::Output::kFile;
  options_.output_file = board_ / "out.txt";
  ProgramResult result = Run({"\\FILES\\GAMES", "2"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(pipe_output, "Fixing \\FILES\\GAMES\\SFFiles.BBS\r\n");
  EXPECT_EQ(board_.Read("out.txt"), pipe_output);
}

TEST_F(CorvaneProgramTest, TheUsageScreen) {
  std::string screen;
  for (std::string_view line : corvane::UsageLines()) screen += std::string(line) + "\r\n";
  for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"CONFIG"}, {"X", "9x"}}) {
    ProgramResult result = Run(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, screen);
  }
}

TEST_F(CorvaneProgramTest, HelpAndVersionAsTheOnlyArgument) {
  std::string screen;
  for (std::string_view line : corvane::UsageLines()) screen += std::string(line) + "\r\n";
  const std::regex version(" \\(SFFILES tools\\) [0-9]+\\.[0-9]+\\.[0-9]+\r\n");
  ProgramResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output, screen);
  for (const std::string& program : {kProgram, std::string(DREMIS_PROGRAM)}) {
    std::string name = program.substr(program.rfind('/') + 1);
    ProgramResult result =
        core::testing::RunProgram(program, {"--version"}, board_ / "c/BBS", options_);
    EXPECT_EQ(result.status, 0) << name;
    EXPECT_TRUE(std::regex_match(
        result.output, std::regex(name + " \\(SFFILES tools\\) [0-9]+\\.[0-9]+\\.[0-9]+\r\n")))
        << result.output;
    EXPECT_EQ(result.error, "");
  }
  // Dremis's help writes no batch.
  ProgramResult result =
      core::testing::RunProgram(DREMIS_PROGRAM, {"--help"}, board_ / "c/BBS", options_);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.substr(0, 36), "usage: dremis [--help | --version]\r\n");
  EXPECT_FALSE(board_.Exists("c/BBS/Dremis.Bat"));
  result = core::testing::RunProgram(DREMIS_PROGRAM, {"ignored"}, board_ / "c/BBS", options_);
  EXPECT_EQ(result.output, "Creating Dremis.Bat\r\n");
  EXPECT_TRUE(board_.Exists("c/BBS/Dremis.Bat"));
}

TEST_F(CorvaneProgramTest, FailuresEndWithTheFailureLineAndTheNumber) {
  board_.MakeDirectory("c/EMPTY");
  board_.Write("c/LOCKED/SFFILES.BBS", Join({Entry("X.ZIP")}));
  chmod((board_ / "c/LOCKED").c_str(), 0555);
  const std::vector<std::string> names_before = board_.List();
  struct Case {
    const char* dir;
    int status;
    const char* error;  // the failure in words, on standard error
  };
  const Case cases[] = {
      {"C:\\EMPTY", 2, "corvane: C:\\EMPTY\\Sffiles.bbs: file not found (error 2)\n"},
      {"C:\\FILES\\GONE", 3, "corvane: C:\\FILES\\GONE: path not found (error 3)\n"},
      {"C:\\LOCKED", 5,
       "corvane: C:\\LOCKED\\Sffiles.bb2: access denied: the file or its directory is read-only "
       "(error 5)\n"},
      {"D:\\FILES", 15, "corvane: D:: drive D has no DOSDRIVE_D (error 15)\n"}};
  for (const Case& c : cases) {
    ProgramResult result = Run({c.dir, "9"});
    EXPECT_EQ(result.status, c.status) << c.dir;
    std::string progress = std::string("Fixing ") + c.dir + "\\SFFiles.BBS\r\n";
    ASSERT_GT(result.output.size(), progress.size()) << c.dir;
    EXPECT_EQ(result.output.substr(0, progress.size()), progress);
    EXPECT_TRUE(std::regex_match(result.output.substr(progress.size()), kFailureLine));
    EXPECT_EQ(result.error, c.error);
  }
  ProgramResult result = Run({"CONFIG", "9"}, "c/EMPTY");
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(std::regex_match(result.output, kFailureLine)) << result.output;
  EXPECT_EQ(result.error,
            "corvane: Corvane.Dat: file not found in the current directory (error 2)\n");
  // A drive letter that no DOSDRIVE_<L> maps, in Corvane.Dat.
  board_.Write("c/BBS/Corvane.Dat", Join({"C:\\FILES\\GAMES", "Q:\\FILES"}));
  result = Run({"CONFIG", "9"});
  EXPECT_EQ(result.status, 15);
  EXPECT_EQ(result.error,
            "corvane: Corvane.Dat line 2 (Q:\\FILES): Q:: drive Q has no DOSDRIVE_Q (error 15)\n");
  board_.Write("c/BBS/Corvane.Dat", Join({"C:\\FILES\\UTIL", "c:\\files\\games\\"}));
  std::remove((board_ / "c/FILES/GAMES/Sffiles.bb2").c_str());
  EXPECT_EQ(board_.List(), names_before);  // nothing was created anywhere
}

// Run as a DOS machine with FILES=20 would: the number of areas is not limited by open files,
// however many outputs wait for their flush.
TEST_F(CorvaneProgramTest, ADirectoryListOfHundredsOfAreasWithTwentyOpenFiles) {
  std::vector<std::string> dirs;
  for (int i = 0; i < 300; ++i) {
    std::string area = "AREA" + std::to_string(i);
    board_.Write("c/MANY/" + area + "/SFFILES.BBS",
                 Join({"Header", Entry("KEEP.ZIP"), Entry("GONE.ZIP")}));
    board_.Write("c/MANY/" + area + "/keep.zip", "");
    dirs.push_back("C:\\MANY\\" + area);
  }
  board_.Write("c/BBS/Corvane.Dat", Join(dirs));
  options_.open_files = 20;
  ProgramResult result = Run({"Config", "1"});
  ASSERT_EQ(result.status, 0) << result.output;
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(board_.Read("c/MANY/AREA" + std::to_string(i) + "/Sffiles.bb2"),
              Join({"Header", Entry("KEEP.ZIP")}));
  }
}

TEST_F(CorvaneProgramTest, BrokenStandardOutputIsAFailureAndNeverACrash) {
  using Output = RunOptions::Output;
  const std::pair<Output, int> cases[] = {{Output::kClosed, core::kInvalidHandle},
                                          {Output::kBrokenPipe, core::kBrokenPipe}};
  for (const auto& [output, status] : cases) {
    options_.output = output;
    EXPECT_EQ(Run({"C:\\FILES\\GAMES", "2"}).status, status);
  }
  // The words reach standard error when standard output cannot take the failure line.
  EXPECT_EQ(Run({"C:\\FILES\\GAMES", "2"}).error,
            "corvane: standard output: broken pipe: nothing reads the output (error 109)\n");
  options_.output = Output::kFile;
  options_.output_file = "/dev/full";
  ProgramResult full = Run({"C:\\FILES\\GAMES", "2"});
  EXPECT_EQ(full.status, core::kDiskFull);
  EXPECT_EQ(full.error, "corvane: standard output: disk full (error 101)\n");
  EXPECT_EQ(board_.Read("c/FILES/GAMES/SFFILES.BBS"),
            Join({"Games", "=====", Entry("DOOM.ZIP"), Entry("TETRIS.ZIP")}));
}

TEST_F(CorvaneProgramTest, CtrlCMakesTheBreakStop) {
  // A long list, and the program stopped (SIGSTOP) once its progress line is out: the signal
  // comes while it is stopped, before the list is opened or while it is read, so it always
  // arrives while the program runs. A run found past that is tried again. (A named pipe as the
  // list is refused: only a regular file is read.)
  board_.MakeDirectory("c/SLOW");
  {
    std::ofstream list(board_ / "c/SLOW/SFFILES.BBS", std::ios::binary);
    const std::string line = Entry("GONE.ZIP", "A file that is no longer there") + "\r\n";
    for (int i = 0; i < 400000; ++i) list << line;
  }
  const std::vector<std::string> names_before = board_.List();
  const std::filesystem::path list_path = std::filesystem::canonical(board_ / "c/SLOW/SFFILES.BBS");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    bool caught = false;
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
      auto started =
          core::testing::StartProgram(kProgram, {"C:\\SLOW", "9"}, board_ / "c/BBS", options_);
      // The progress line comes at once through the pipe, after the program's handlers are in
      // place and before it opens the list.
      std::string progress;
      char c;
      while (progress.find('\n') == std::string::npos && read(started.output_fd, &c, 1) == 1) {
        progress += c;
      }
      kill(started.pid, SIGSTOP);
      // Before the list is opened, or while it is open: nothing is handed to the disk yet.
      bool reading = false;
      std::error_code error;
      for (const auto& fd : std::filesystem::directory_iterator(
               "/proc/" + std::to_string(started.pid) + "/fd", error)) {
        reading = reading || std::filesystem::read_symlink(fd.path(), error) == list_path;
      }
      caught = reading || board_.List() == names_before;
      if (caught) kill(started.pid, sig);
      kill(started.pid, SIGCONT);
      ProgramResult result = core::testing::WaitProgram(started);
      if (!caught) {
        std::filesystem::remove(board_ / "c/SLOW/Sffiles.bb2");
        continue;
      }
      EXPECT_EQ(result.status, 255) << sig;
      EXPECT_EQ(progress + result.output, "Fixing C:\\SLOW\\SFFiles.BBS\r\n");
      EXPECT_EQ(board_.List(), names_before);  // no pruned list, no temporary file
    }
    EXPECT_TRUE(caught) << sig;
  }
}

}  // namespace
