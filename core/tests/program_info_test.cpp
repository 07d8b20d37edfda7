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
    for (const std::string& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(ReadRequest(c.arguments, c.switches), c.request)
        << shown << " switches " << static_cast<int>(c.switches);
  }
}

TEST(WriteVersionTest, TheVersionEndsTheProgramAndDosHelpBeginsWithIt) {
  struct Case {
    Request request;
    Switches switches;
    int status;  // -1: returns to the program
    std::string output;
  };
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
      runtime.output().Close();
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(host.output, c.output);
  }
  EXPECT_TRUE(std::regex_match(VersionLine("dremis"),
                               std::regex("dremis \\(SFFILES tools\\) [0-9]+\\.[0-9]+\\.[0-9]+")))
      << VersionLine("dremis");
}

}  // namespace
}  // namespace core
