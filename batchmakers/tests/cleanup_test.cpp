// The whole clean-up as a sysop runs it: corvane prunes, dremis or tolbek writes the batch, and
// a real DOS command interpreter (DOSBox) runs the batch, after which every list is its pruned
// list. Skipped, visibly, where DOSBox is not installed.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "testing/run_program.h"

namespace {

using core::testing::Entry;
using core::testing::Join;

using core::testing::ProgramResult;
using core::testing::RunOptions;
using core::testing::TempDir;

// The first path that can be executed wins; an empty answer makes the test skip itself.
std::string FindDosbox() {
  for (const char* path : {"/usr/bin/dosbox", "/usr/local/bin/dosbox", "/usr/games/dosbox"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// The maker is the path of the program to run. The batch file is named in capitals, as the DOS
// side calls it, which finds it whatever case the maker wrote.
struct CleanupCase {
  const char* maker;
  const char* directory_list;
  const char* batch_file;
};

void PrintTo(const CleanupCase& c, std::ostream* out) {
  *out << c.batch_file;
}

class CleanupTest : public ::testing::TestWithParam<CleanupCase> {
 protected:
  // Drive C: three areas with stale entries, files whose names differ in case from their
  // entries, a multi-line description, and a directory whose name holds "%".
  void MakeDrive() {
    const std::vector<std::string> header = {"Area header", "===========", ""};
    // GONE.ZIP gets no file, so its entry and the line that continues it must both go, while
    // pkzip.exe and List.Zip must still match their entries in capitals.
    drive_.Write("FILES/UTIL/SFFILES.BBS",
                 Join({header[0], header[1], header[2], Entry("PKZIP.EXE"), Entry("GONE.ZIP"),
                       "                                   | gone as well", Entry("LIST.ZIP")}));
    drive_.Write("FILES/UTIL/pkzip.exe", "");
    drive_.Write("FILES/UTIL/List.Zip", "");
    // The counterpart of UTIL: DOOM.ZIP has its file, so its continuation line has to stay, and
    // only OLD.ZIP is stale.
    drive_.Write("FILES/GAMES/SFFILES.BBS",
                 Join({header[0], header[1], header[2], Entry("DOOM.ZIP", "Shareware"),
                       "                                   | needs a 386", Entry("OLD.ZIP")}));
    drive_.Write("FILES/GAMES/DOOM.ZIP", "");
    drive_.Write("100%/SFFILES.BBS",
                 Join({header[0], header[1], header[2], Entry("FULL.ZIP"), Entry("EMPTY.ZIP")}));
    drive_.Write("100%/full.zip", "");
    // The listed forms differ on purpose: without and with a closing backslash, in small letters,
    // and with a "%" that the maker has to double for the interpreter to find the directory.
    drive_.Write(GetParam().directory_list,
                 Join({"C:\\FILES\\UTIL", "c:\\files\\games\\", "C:\\100%"}));
  }

  TempDir drive_;
  TempDir scratch_;
};

// The order is fixed: the maker only writes commands, so the pruned lists must exist before DOSBox
// runs the batch that copies them.
TEST_P(CleanupTest, TheBatchCopiesEveryPrunedListOverItsList) {
  std::string dosbox = FindDosbox();
  if (dosbox.empty()) GTEST_SKIP() << "dosbox is not installed (apt-get install dosbox)";
  MakeDrive();
  RunOptions options;
  options.environment = {{"DOSDRIVE_C", drive_.path()}};
  if (std::string(GetParam().directory_list) != "Corvane.Dat") {
    // corvane reads Corvane.Dat; give it the same areas.
    drive_.Write("Corvane.Dat", drive_.Read(GetParam().directory_list));
  }
  ProgramResult pruned =
      core::testing::RunProgram(CORVANE_PROGRAM, {"CONFIG", "3"}, drive_.path(), options);
  ASSERT_EQ(pruned.status, 0) << pruned.output;
  const std::string areas[] = {"FILES/UTIL", "FILES/GAMES", "100%"};
  std::map<std::string, std::string> expected;
  // Read before the batch runs, so that the expected texts cannot be affected by what it does.
  for (const std::string& area : areas) expected[area] = drive_.Read(area + "/Sffiles.bb2");
  // Shows that the pruning really took something out; if the pruned lists equalled the lists, the
  // last check would pass without any copy.
  EXPECT_EQ(expected["FILES/UTIL"],
            Join({"Area header", "===========", "", Entry("PKZIP.EXE"), Entry("LIST.ZIP")}));

  ProgramResult made = core::testing::RunProgram(GetParam().maker, {}, drive_.path(), options);
  ASSERT_EQ(made.status, 0) << made.output;

  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before DOSBox reads it. The closing "exit" ends DOSBox, which would otherwise wait at its
  // prompt.
  std::ofstream(scratch_ / "dosbox.conf") << "[sdl]\noutput=surface\n"
                                          << "[cpu]\ncycles=max\n"
                                          << "[mixer]\nnosound=true\n"
                                          << "[midi]\nmpu401=none\nmididevice=none\n"
                                          << "[autoexec]\n"
                                          << "mount c \"" << drive_.path() << "\"\n"
                                          << "c:\n"
                                          << "call " << GetParam().batch_file << "\n"
                                          << "exit\n";
  // The dummy drivers let DOSBox run without a screen or sound device, and HOME in the scratch
  // directory keeps the user's own settings out of the run.
  RunOptions headless;
  headless.environment = {
      {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}, {"HOME", scratch_.path()}};
  ProgramResult ran = core::testing::RunProgram(
      dosbox, {"-conf", scratch_ / "dosbox.conf", "-noconsole"}, scratch_.path(), headless);
  ASSERT_EQ(ran.status, 0) << ran.output;
  for (const std::string& area : areas) {
    // The status above is DOSBox's own, so this comparison is what shows that the copies were
    // made, over the lists under the names they were created with.
    EXPECT_EQ(drive_.Read(area + "/SFFILES.BBS"), expected[area]) << area;
  }
}

INSTANTIATE_TEST_SUITE_P(BothMakers, CleanupTest,
                         ::testing::Values(CleanupCase{DREMIS_PROGRAM, "Corvane.Dat", "DREMIS.BAT"},
                                           CleanupCase{TOLBEK_PROGRAM, "Pimola.Dat", "TOLBEK.BAT"}),
                         [](const auto& info) {
                           // The first six characters drop ".BAT", since a test name may not hold
                           // a dot.
                           return std::string(info.param.batch_file).substr(0, 6);
                         });

}  // namespace
