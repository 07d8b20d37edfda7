/*
 * Checks how a command line is sorted into help, version or an ordinary run, and what the program
 * then writes and returns. Functions that only compute are called directly over tables; those that
 * write or stop run inside RunToStop on a fresh FakeHost, whose recorded output is compared
 * afterwards. A status of -1 marks a body that returned instead of stopping. The switch style is
 * passed as a value, so one test binary covers the spellings of the different builds.
 */
#include "core/program_info.h"

#include <gtest/gtest.h>

#include <regex>

#include "testing/run_program.h"

namespace core {
namespace {

struct RequestCase {
  std::vector<std::string> arguments;
  Switches switches;
  Request request;
};

// The match is exact: another case, a blank at the end or a second argument makes it kRun, and so
// does an empty command line. The style decides too: "/?" asks for help under kWindows and kDos
// but not under kDashes, and "--version" is an ordinary argument under kDos.
TEST(ReadRequestTest, HelpAndVersionOnlyAsTheOneArgument) {
  const RequestCase cases[] = {
      {{"--help"}, Switches::kDashes, Request::kHelp},
      {{"-h"}, Switches::kDashes, Request::kHelp},
      {{"--version"}, Switches::kDashes, Request::kVersion},
      {{}, Switches::kDashes, Request::kRun},
      {{"--help", "9"}, Switches::kDashes, Request::kRun},
      {{"-h", "9"}, Switches::kDashes, Request::kRun},
      {{"9", "--version"}, Switches::kDashes, Request::kRun},
      {{"--HELP"}, Switches::kDashes, Request::kRun},
      {{"-H"}, Switches::kDashes, Request::kRun},
      {{"/?"}, Switches::kDashes, Request::kRun},
      {{"--help "}, Switches::kDashes, Request::kRun},
      {{"/?"}, Switches::kWindows, Request::kHelp},
      {{"-h"}, Switches::kWindows, Request::kHelp},
      {{"--help"}, Switches::kWindows, Request::kHelp},
      {{"--version"}, Switches::kWindows, Request::kVersion},
      {{"/?", "9"}, Switches::kWindows, Request::kRun},
      {{"/H"}, Switches::kWindows, Request::kRun},
      {{"/?"}, Switches::kDos, Request::kHelp},
      {{"-h"}, Switches::kDos, Request::kHelp},
      {{"--help"}, Switches::kDos, Request::kHelp},
      {{"--version"}, Switches::kDos, Request::kRun},
      {{"/?", "9"}, Switches::kDos, Request::kRun},
      {{"/H"}, Switches::kDos, Request::kRun},
  };
  for (const RequestCase& c : cases) {
    std::string shown;
    // Brackets mark where each argument ends, so a failure shows the blank in "[--help ]" and
    // tells one argument from two.
    for (const std::string& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(ReadRequest(c.arguments, c.switches), c.request)
        << shown << " switches " << static_cast<int>(c.switches);
  }
}

// A version request writes the line and stops with 0 in either style. A help request returns so
// that the caller can go on with the help text, and only under kDos has the line been written by
// then.
TEST(WriteVersionTest, TheVersionEndsTheProgramAndDosHelpBeginsWithIt) {
  struct Case {
    Request request;
    Switches switches;
    int status;  // -1: returns to the program
    std::string output;
  };
  // With an empty name, the text before the number is " (SFFILES tools) ", which is 17 characters.
  // Cutting it off leaves the bare version number, so the expected line need not change with each
  // release. A change to the wording in brackets must change this 17 and the one in the shell
  // test.
  const std::string line = "corvane (SFFILES tools) " + VersionLine("").substr(17) + "\r\n";
  const Case cases[] = {
      {Request::kVersion, Switches::kDashes, 0, line},
      {Request::kVersion, Switches::kDos, 0, line},
      {Request::kHelp, Switches::kDashes, -1, ""},
      {Request::kHelp, Switches::kDos, -1, line},
  };
  for (const Case& c : cases) {
    FakeHost host;
    int status = testing::RunToStop(host, [&c](Runtime& runtime) {
      runtime.set_program("corvane");
      WriteVersion(runtime, c.request, c.switches);
      // Reached only when WriteVersion returns. Closing passes on output that is still waiting, so
      // that host.output is complete when it is compared.
      runtime.output().Close();
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(host.output, c.output);
  }
  // The whole text must match, so nothing may follow the three numbers. This also guards the fixed
  // wording that the cut at 17 relies on.
  EXPECT_TRUE(std::regex_match(VersionLine("dremis"),
                               std::regex("dremis \\(SFFILES tools\\) [0-9]+\\.[0-9]+\\.[0-9]+")))
      << VersionLine("dremis");
}

// A program of two usage lines and one more of help.
constexpr const char* kShellHelp[] = {"usage: prog FILE", "  FILE  the file", "Reads FILE."};
// The 2 divides the array: the usage screen is its first two lines, while help writes all three.
constexpr ProgramTexts kShellTexts = {"prog", kShellHelp, 2};

// Help and version stop with 0 inside StartProgram; any other command line returns with nothing
// written. Under kDos "/?" puts the version line before the help, while "--version" is left to the
// program.
TEST(ProgramShellTest, HelpVersionUsageAndTheirStatus) {
  struct Case {
    std::vector<std::string> arguments;
    Switches switches;
    int status;  // -1: the command line is the program's own
    std::string output;
  };
  const std::string version = "prog (SFFILES tools) " + VersionLine("").substr(17) + "\r\n";
  const std::string usage = "usage: prog FILE\r\n  FILE  the file\r\n";
  const std::string help = usage + "Reads FILE.\r\n";
  const Case cases[] = {
      {{"--help"}, Switches::kDashes, 0, help},       {{"-h"}, Switches::kWindows, 0, help},
      {{"/?"}, Switches::kWindows, 0, help},          {{"/?"}, Switches::kDos, 0, version + help},
      {{"--version"}, Switches::kDashes, 0, version}, {{"--version"}, Switches::kDos, -1, ""},
      {{"LIST"}, Switches::kDashes, -1, ""},          {{}, Switches::kDashes, -1, ""},
  };
  for (const Case& c : cases) {
    FakeHost host;
    int status = testing::RunToStop(host, [&c](Runtime& runtime) {
      StartProgram(runtime, kShellTexts, c.arguments, c.switches);
      // Runs only in the rows with status -1, since the others stop inside the call above.
      EXPECT_EQ(runtime.program(), "prog");
    });
    EXPECT_EQ(status, c.status) << c.arguments.size() << " " << static_cast<int>(c.switches);
    EXPECT_EQ(host.output, c.output) << static_cast<int>(c.switches);
  }
  // A command line that is no run: the usage screen alone, and the status the program gives.
  FakeHost host;
  // ShowUsage is called without StartProgram before it, and the status passed in, here 1, is the
  // one the program ends with.
  EXPECT_EQ(testing::RunToStop(host, [](Runtime& runtime) { ShowUsage(runtime, kShellTexts, 1); }),
            1);
  EXPECT_EQ(host.output, usage);
}

TEST(ProgramShellTest, HelpThatCannotBeWrittenIsAFailure) {
  // Standard output that nothing reads: the help asked for must not end with 0.
  FakeHost host;
  // The first write to the host fails, so the stop must report the error instead of the 0 that
  // help otherwise gives. The expected message begins with "prog", so the name has to be set
  // before any help is written.
  host.FailNth(FakeHost::Call::kWrite, 1, kBrokenPipe);
  int status = testing::RunToStop(host, [](Runtime& runtime) {
    StartProgram(runtime, kShellTexts, {"--help"}, Switches::kDashes);
  });
  EXPECT_EQ(status, kBrokenPipe);
  EXPECT_EQ(host.error_output,
            "prog: standard output: broken pipe: nothing reads the output (error 109)\n");
}

// Under kDos a switch is a slash and a single character, in either case: "/n" is "/N", but "/NV"
// and "/" are no switches. With dashes the case counts: "-N" is written as a switch yet does not
// match "-n". A lone "-" is an ordinary argument in that style.
TEST(ProgramShellTest, SwitchesAsEachBuildSpellsThem) {
  struct Case {
    const char* argument;
    Switches switches;
    bool dry_run;   // "/N", or "-n" and "--dry-run"
    bool verbose;   // "/V", or "-v"
    bool a_switch;  // written as a switch
  };
  const Case cases[] = {
      {"/N", Switches::kDos, true, false, true},
      {"/n", Switches::kDos, true, false, true},
      {"/v", Switches::kDos, false, true, true},
      {"/X", Switches::kDos, false, false, true},
      {"/NV", Switches::kDos, false, false, false},
      {"/", Switches::kDos, false, false, false},
      {"-n", Switches::kDos, false, false, false},
      {"N", Switches::kDos, false, false, false},
      {"-n", Switches::kDashes, true, false, true},
      {"--dry-run", Switches::kDashes, true, false, true},
      {"-N", Switches::kDashes, false, false, true},
      {"--DRY-RUN", Switches::kDashes, false, false, true},
      {"-v", Switches::kWindows, false, true, true},
      {"-x", Switches::kWindows, false, false, true},
      {"/n", Switches::kWindows, false, false, false},
      {"-", Switches::kDashes, false, false, false},
      {"", Switches::kDashes, false, false, false},
      {"", Switches::kDos, false, false, false},
  };
  for (const Case& c : cases) {
    const char* dry_run = BySwitches("/N", "-n", c.switches);
    // BySwitches gives its first text for kDos and its second for the dash styles. Under kDos the
    // long spelling is therefore null, and IsSwitch must take that as having none.
    const char* dry_run_long = BySwitches(nullptr, "--dry-run", c.switches);
    EXPECT_EQ(IsSwitch(c.argument, dry_run, dry_run_long, c.switches), c.dry_run)
        << "[" << c.argument << "] " << static_cast<int>(c.switches);
    EXPECT_EQ(IsSwitch(c.argument, BySwitches("/V", "-v", c.switches), nullptr, c.switches),
              c.verbose)
        << "[" << c.argument << "] " << static_cast<int>(c.switches);
    EXPECT_EQ(LooksLikeSwitch(c.argument, c.switches), c.a_switch)
        << "[" << c.argument << "] " << static_cast<int>(c.switches);
  }
}

}  // namespace
}  // namespace core
