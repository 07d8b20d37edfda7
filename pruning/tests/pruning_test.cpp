// The pruning's text routines over plain texts, and the pass over an area over the in-memory
// host.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/dos_names.h"
#include "pruning/area_pass.h"
#include "testing/run_program.h"

namespace pruning {
namespace {

using core::FakeHost;
using core::UpperText;

// The first n characters of the text (all of a shorter text); n of 0 or less gives "".
std::string LeftPart(std::string_view text, int n) {
  if (n <= 0) return std::string();
  return std::string(text.substr(0, static_cast<std::size_t>(n)));
}

// The text without its blanks (20h); tabs and every other character stay.
std::string StripBlanks(std::string_view text) {
  std::string result;
  for (char c : text) {
    if (c != ' ') result += c;
  }
  return result;
}

TEST(HelpersTest, TextRoutines) {
  EXPECT_EQ(LeftPart("PIMOLA.ARJ   8,000", 12), "PIMOLA.ARJ  ");
  EXPECT_EQ(LeftPart("SHORT", 12), "SHORT");
  EXPECT_EQ(LeftPart("TEXT", 0), "");
  EXPECT_EQ(LeftPart("TEXT", -3), "");
  EXPECT_EQ(StripBlanks(" MY FILE.ZIP "), "MYFILE.ZIP");
  EXPECT_EQ(StripBlanks("\tTAB\t"), "\tTAB\t");
  EXPECT_EQ(UpperText("Config\x84z{"), "CONFIG\x84Z{");
}

class AreaPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.environment["DOSDRIVE_C"] = "/bbs/c";
    host_.AddDirectory("/bbs/c/AREA");
  }
  FakeHost host_;
  const std::string prefix_ = "C:\\AREA\\";
};

TEST_F(AreaPassTest, OnlyAListSavedAsUtf16IsRefused) {
  const std::pair<std::string, bool> cases[] = {
      {std::string("\xFF\xFEP\0I\0", 6), true},
      {std::string("\xFE\xFF\0P\0I", 6), true},
      {"\xEF\xBB\xBFPIMOLA.ARJ\r\n", false},  // UTF-8's mark: the readings pass over it
      {"\xFF\xFF\r\n", false},
      {"\xFF", false},
      {"", false},
  };
  for (const auto& [bytes, refused] : cases) {
    host_.AddFile("/bbs/c/AREA/SFFILES.BBS", bytes);
    core::Runtime runtime(host_);
    AreaPass pass(runtime, 0);
    pass.Enter(prefix_);
    pass.OpenList();
    ASSERT_EQ(runtime.pending(), 0);
    EXPECT_EQ(pass.Utf16Refusal(),
              refused ? "saved as UTF-16, not as lines of text" : std::string_view())
        << testing::PrintToString(bytes);
    EXPECT_EQ(runtime.pending(), 0);
    // The look at the opening bytes leaves the list's lines to be read from the start.
    std::string_view line;
    if (!refused && !bytes.empty()) {
      ASSERT_TRUE(pass.NextLine(pass.list(), &line));
      EXPECT_EQ(line, bytes.substr(0, bytes.find('\r')));
    }
  }
}

TEST_F(AreaPassTest, AFailedReadOfTheOpeningBytesIsPendingAndRefusesNothing) {
  host_.AddFile("/bbs/c/AREA/SFFILES.BBS", std::string("\xFF\xFEP\0", 4));
  host_.FailNth(FakeHost::Call::kRead, 1, core::kDeviceFault);
  core::Runtime runtime(host_);
  AreaPass pass(runtime, 0);
  pass.Enter(prefix_);
  pass.OpenList();
  EXPECT_EQ(pass.Utf16Refusal(), std::string_view());
  EXPECT_EQ(runtime.pending(), core::kDeviceFault);
}

TEST_F(AreaPassTest, NextLineReadsEveryLineHoweverTheFileComesInAndStopsAtAFailure) {
  // Lines shorter and longer than the buffer, a last one without a line end.
  const std::vector<std::string> lines = {"one",   std::string(5000, 'x'), "",
                                          "three", std::string(2047, 'y'), "last"};
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  bytes.resize(bytes.size() - 2);
  for (std::size_t read_limit : {0, 1, 7, 2048}) {
    SCOPED_TRACE(read_limit);
    FakeHost host;
    host.environment["DOSDRIVE_C"] = "/bbs/c";
    host.read_limit = read_limit;
    host.AddFile("/bbs/c/AREA/Sffiles.bb2", bytes);
    core::Runtime runtime(host);
    AreaPass pass(runtime, core::kLineEndWindow);
    pass.Enter(prefix_);
    pass.pruned_list().OpenAreaFile();
    std::vector<std::string> read;
    std::string_view line;
    while (pass.NextLine(pass.pruned_list(), &line)) read.emplace_back(line);
    EXPECT_EQ(runtime.pending(), 0);
    EXPECT_EQ(read, lines);
  }
  host_.AddFile("/bbs/c/AREA/SFFILES.BBS", bytes);
  host_.FailNth(FakeHost::Call::kRead, 2, core::kDeviceFault);
  core::Runtime runtime(host_);
  AreaPass pass(runtime, core::kLineEndWindow);
  pass.Enter(prefix_);
  pass.OpenList();
  int count = 0;
  std::string_view line;
  while (pass.NextLine(pass.list(), &line)) ++count;
  EXPECT_EQ(count, 1);  // the line of 5,000 bytes needs the read that fails
  EXPECT_EQ(runtime.pending(), core::kDeviceFault);
}

}  // namespace
}  // namespace pruning
