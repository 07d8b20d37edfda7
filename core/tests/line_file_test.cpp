#include "core/line_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <regex>

#include "testing/run_program.h"

namespace core {
namespace {

using Call = FakeHost::Call;
using testing::RunToStop;

// Reads a file to its end the way the programs do, an end test before each line.
std::vector<std::string> ReadAll(const std::string& data, int* pending = nullptr,
                                 std::size_t buffer_size = 64 * 1024, std::size_t read_limit = 0) {
  FakeHost host;
  host.buffer_size = buffer_size;
  host.read_limit = read_limit;
  host.AddFile("/list", data);
  Runtime runtime(host);
  LineFile file(runtime);
  file.Name("/list");
  file.OpenRead();
  std::vector<std::string> lines;
  std::string line;
  while (!file.AtEnd() && runtime.pending() == 0) {
    file.ReadLine(&line);
    lines.push_back(line);
  }
  // Reading on after the end gives empty texts and no error.
  file.ReadLine(&line);
  EXPECT_EQ(line, "");
  EXPECT_TRUE(file.AtEnd());
  if (pending) *pending = runtime.pending();
  return lines;
}

struct ReadCase {
  std::string data;
  std::vector<std::string> lines;
};

TEST(LineFileReadTest, LinesEndAtCrLfOrALoneCrAndTheFileAtCtrlZ) {
  const std::string long_line(300, 'x');
  // The 2,048 opening bytes of a file with LF ends: 205 lines of nine letters.
  std::string lf_window;
  for (int i = 0; i < 205; ++i) lf_window += "abcdefghi\n";
  auto lf_window_then = [](std::vector<std::string> rest) {
    std::vector<std::string> lines(205, "abcdefghi");
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
  };
  const ReadCase cases[] = {
      {"", {}},
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\r\nB", {"A", "B"}},  // no line end after the last line
      {"A\rB\r", {"A", "B"}},
      {"\r\n\r\n", {"", ""}},
      {"A\nB\r\nC", {"A\nB", "C"}},  // a lone LF belongs to the line
      {"A\r\n\nB", {"A", "\nB"}},    // only one LF is skipped after a CR
      {"A\r\nB\x1a"
       "C\r\nD\r\n",
       {"A", "B"}},  // nothing after a Ctrl-Z
      {"\x1a", {}},
      {"A\r\n\x1a\r\n", {"A"}},
      {long_line + "\r\nB", {long_line, "B"}},  // no line is cut
      // A file whose opening bytes hold an LF and no CR was saved with LF ends.
      {"A\nB\nC\n", {"A", "B", "C"}},
      {"A\n\nB\n\n", {"A", "", "B", ""}},  // empty lines
      {"A\nB", {"A", "B"}},                // no line end after the last line
      {"A\nB\x1a"
       "C\rD\n",
       {"A", "B"}},  // a CR behind the Ctrl-Z is not looked at
      {"A\x1a\nB", {"A"}},
      {"A\nB\rC\n", {"A\nB", "C\n"}},  // a CR in the opening bytes: a lone LF is a character
      // LF ends told by the opening bytes: further on, LF, CR LF and a lone CR each end a line.
      {lf_window + "B\r\nC\rD\n\rE", lf_window_then({"B", "C", "D", "", "E"})},
      // No LF in the opening bytes: one further on is a character.
      {std::string(2048, 'x') + "\nB\r\nC", {std::string(2048, 'x') + "\nB", "C"}},
      {std::string(2047, 'x') + "\nB\nC", {std::string(2047, 'x'), "B", "C"}},
  };
  for (const ReadCase& c : cases) {
    int pending = -1;
    EXPECT_EQ(ReadAll(c.data, &pending), c.lines) << c.data;
    EXPECT_EQ(pending, 0);
  }
}

TEST(LineFileReadTest, LinesAndLineEndsThatStraddleTheBuffer) {
  // 64 KiB buffers: a CR as the last byte of one fill and its LF first in the next, and a line
  // longer than three fills.
  const std::string first(64 * 1024 - 1, 'a');
  const std::string huge(200 * 1024, 'b');
  EXPECT_EQ(ReadAll(first + "\r\n" + huge + "\r\nend"),
            (std::vector<std::string>{first, huge, "end"}));
  EXPECT_EQ(ReadAll(first + "\r" + "\x1a"), (std::vector<std::string>{first}));
}

TEST(LineFileReadTest, TheLineEndsAreToldFromTheOpeningBytesWhateverTheReadsGive) {
  // The first LF late in the opening bytes, and the first CR just beyond them: reads that give
  // a few bytes at a time, and the DOS build's 2 KB buffers, tell the same.
  const std::string late_lf = std::string(2000, 'x') + "\nB\nC" + std::string(60, 'y') + "\rD";
  const std::vector<std::string> lines = {std::string(2000, 'x'), "B", "C" + std::string(60, 'y'),
                                          "D"};
  for (std::size_t buffer : {std::size_t{2048}, std::size_t{64 * 1024}}) {
    for (std::size_t limit : {std::size_t{0}, std::size_t{100}, std::size_t{1}}) {
      EXPECT_EQ(ReadAll(late_lf, nullptr, buffer, limit), lines) << buffer << " " << limit;
    }
  }
}

TEST(LineFileReadTest, AFailedReadSetsThePendingErrorAndEndsTheFile) {
  FakeHost host;
  host.AddFile("/list", "A\r\nB\r\n");
  host.FailNth(Call::kRead, 1, kDeviceFault);
  Runtime runtime(host);
  LineFile file(runtime);
  file.Name("/list");
  file.OpenRead();
  std::string line = "stale";
  file.ReadLine(&line);
  EXPECT_EQ(line, "");
  EXPECT_EQ(runtime.pending(), kDeviceFault);
  // While an error is pending, reading, the end test and writing do nothing.
  EXPECT_FALSE(file.AtEnd());
  runtime.output().WriteLine("lost");
  EXPECT_EQ(host.Calls(Call::kRead), 1);
}

TEST(LineFileReadTest, ALineOverTheLimitStopsBeforeItIsHeldWhole) {
  // 1 MB is read; a byte more is 8 in the words of memory run out, read no further than the
  // limit (with the buffer that holds the rest of the line).
  for (std::size_t size : {kLineLimit.longest, kLineLimit.longest + 1}) {
    SCOPED_TRACE(size);
    FakeHost host;
    host.AddFile("/list", std::string(size, 'x') + "\r\nnext\r\n");
    int status = RunToStop(host, [](Runtime& runtime) {
      runtime.set_program("test");
      LineFile file(runtime);
      file.Name("/list");
      file.OpenRead();
      std::string_view line = file.ReadLineView();
      runtime.IoCheck();
      file.ReadLineView();
      runtime.IoCheck();
      runtime.NormalStop(line.size() == kLineLimit.longest ? 0 : 1);
    });
    const bool over = size > kLineLimit.longest;
    EXPECT_EQ(status, over ? kNotEnoughMemory : 0);
    EXPECT_EQ(host.error_output,
              over ? "test: /list: not enough memory for a line this long (error 8)\n" : "");
    if (over) {
      EXPECT_LT(host.Calls(Call::kRead), 2 + static_cast<int>(size / host.buffer_size));
    }
  }
  // A file may have a limit of its own, and a failure of its own for it.
  FakeHost host;
  host.AddFile("/batch", std::string(5000, 'x') + "\r\n");
  static constexpr LineLimit kShort{4096, kInvalidData, "a line too long for this file"};
  int status = RunToStop(host, [](Runtime& runtime) {
    LineFile file(runtime, kLineEndWindow);
    file.LimitLines(kShort);
    file.Name("/batch");
    file.OpenRead();
    file.ReadLineView();
    runtime.IoCheck();
    runtime.NormalStop(0);
  });
  EXPECT_EQ(status, kInvalidData);
  EXPECT_EQ(host.error_output, "/batch: a line too long for this file (error 13)\n");
}

TEST(LineFileTest, MisusedLineFilesGiveTheirOwnNumbers) {
  FakeHost host;
  host.AddFile("/list", "A\r\n");
  Runtime runtime(host);
  LineFile file(runtime);
  std::string line;
  file.OpenRead();
  EXPECT_EQ(runtime.pending(), kNotNamed);
  runtime.set_pending(0);
  file.Close();
  EXPECT_EQ(runtime.pending(), kNotOpen);
  runtime.set_pending(0);
  file.Name("/list");
  file.ReadLine(&line);
  EXPECT_EQ(runtime.pending(), kNotOpenForReading);
  runtime.set_pending(0);
  file.OpenRead();
  file.WriteLine("x");
  EXPECT_EQ(runtime.pending(), kNotOpenForWriting);
  runtime.set_pending(0);
  file.Name("/missing");
  file.OpenRead();
  EXPECT_EQ(runtime.pending(), kFileNotFound);
}

class LineFileWriteTest : public ::testing::Test {
 protected:
  void SetUp() override { host_.AddDirectory("/area"); }
  FakeHost host_;
};

TEST_F(LineFileWriteTest, AnOutputAppearsUnderItsNameOnlyWhenClosed) {
  host_.AddFile("/area/Sffiles.bb2", "earlier run\r\n");
  Runtime runtime(host_);
  LineFile file(runtime);
  file.Name("/area/Sffiles.bb2");
  file.Create();
  ASSERT_EQ(runtime.pending(), 0);
  // Created means truncated: the earlier file is gone at once.
  EXPECT_FALSE(host_.FileData("/area/Sffiles.bb2"));
  file.WriteLine("one");
  file.WriteText("two ");
  file.WriteText("halves");
  file.EndLine();
  EXPECT_FALSE(host_.FileData("/area/Sffiles.bb2"));
  file.Close();
  ASSERT_EQ(runtime.pending(), 0);
  EXPECT_EQ(host_.FileData("/area/Sffiles.bb2"), "one\r\ntwo halves\r\n");
  EXPECT_EQ(host_.Paths(), (std::vector<std::string>{"/", "/area", "/area/Sffiles.bb2"}));
}

struct CloseFault {
  Call call;
  int error;
  int expected;
};

TEST_F(LineFileWriteTest, AFailedWriteOutCloseOrRenameLeavesNoOutput) {
  const CloseFault faults[] = {
      {Call::kWrite, kDiskFull, kDiskFull},
      {Call::kWrite, kWriteProtected, kWriteProtected},
      {Call::kClose, kDeviceFault, kDeviceFault},
      {Call::kRename, kAccessDenied, kAccessDenied},
  };
  for (const CloseFault& fault : faults) {
    FakeHost host;
    host.AddFile("/area/Sffiles.bb2", "earlier run\r\n");
    host.FailNth(fault.call, 1, fault.error);
    Runtime runtime(host);
    LineFile file(runtime);
    file.Name("/area/Sffiles.bb2");
    file.Create();
    file.WriteLine("entry");
    file.Close();
    EXPECT_EQ(runtime.pending(), fault.expected);
    EXPECT_EQ(host.Paths(), (std::vector<std::string>{"/", "/area"}));
  }
}

TEST_F(LineFileWriteTest, WhenWriteOutAndCloseBothFailTheCloseGivesTheNumber) {
  host_.FailNth(Call::kWrite, 1, kDiskFull);
  host_.FailNth(Call::kClose, 1, kDeviceFault);
  Runtime runtime(host_);
  LineFile file(runtime);
  file.Name("/area/out");
  file.Create();
  file.WriteLine("entry");
  file.Close();
  EXPECT_EQ(runtime.pending(), kDeviceFault);
}

TEST_F(LineFileWriteTest, AnOutputThatMissedALineIsNeverCommitted) {
  Runtime runtime(host_);
  LineFile file(runtime);
  file.Name("/area/out");
  file.Create();
  runtime.set_pending(kDeviceFault);
  file.WriteLine("skipped while the error is pending");
  file.Close();
  EXPECT_FALSE(host_.FileData("/area/out"));
}

TEST_F(LineFileWriteTest, CreateFailures) {
  host_.AddFile("/area/readonly.bb2", "", true);
  host_.AddDirectory("/area/Sffiles.bb2");
  host_.AddDirectory("/locked", true);
  const std::pair<const char*, int> cases[] = {
      {"/area/readonly.bb2", kAccessDenied},  {"/area/Sffiles.bb2", kAccessDenied},
      {"/locked/Sffiles.bb2", kAccessDenied}, {"/nowhere/Sffiles.bb2", kPathNotFound},
      {"Q:\\Sffiles.bb2", kUnknownDrive},
  };
  for (const auto& [path, error] : cases) {
    Runtime runtime(host_);
    LineFile file(runtime);
    file.Name(path);
    file.Create();
    EXPECT_EQ(runtime.pending(), error) << path;
  }
  EXPECT_EQ(host_.FileData("/area/readonly.bb2"), "");
}

// The fake host that notes what the temporary file of an output holds when it is flushed.
class FlushNotingHost : public FakeHost {
 public:
  int FlushOutput(Handle /*handle*/) override {
    for (const std::string& path : Paths()) {
      if (path.ends_with(".tmp")) flushed.push_back(*FileData(path));
    }
    return 0;
  }
  std::vector<std::string> flushed;
};

// The identity of the file under the list's name now, as a reading of it takes it.
FileId ListId(Runtime& runtime) {
  LineFile list(runtime);
  list.Name("/area/SFFILES.BBS");
  list.OpenAreaFile();
  return list.file_id();
}

TEST(LineFileReplaceTest, TheTargetKeepsItsBytesUntilTheReplacementIsPutInPlace) {
  FlushNotingHost host;
  host.AddFile("/area/SFFILES.BBS", "old\r\n");
  Runtime runtime(host);
  const FileId id = ListId(runtime);
  // A buffer smaller than a line: that line goes to the file as it stands.
  LineFile replacement(runtime, 256);
  replacement.Name("/area/SFFILES.BBS");
  replacement.CreateReplacement("/area/SFFILES.BBS");
  replacement.set_line_ends(LineEnds::kLf);
  const std::string long_line(300, 'x');
  replacement.WriteLine("new");
  replacement.WriteLine(long_line);
  replacement.WriteLine("last");
  EXPECT_EQ(host.FileData("/area/SFFILES.BBS"), "old\r\n");
  replacement.FlushToDisk();
  const std::string written = "new\n" + long_line + "\nlast\n";
  // All of it is in the file when it goes to the disk, and the target is still the old one.
  EXPECT_EQ(host.flushed, std::vector<std::string>{written});
  EXPECT_EQ(host.FileData("/area/SFFILES.BBS"), "old\r\n");
  replacement.Replace("/area/SFFILES.BBS", id);
  ASSERT_EQ(runtime.pending(), 0);
  EXPECT_EQ(host.FileData("/area/SFFILES.BBS"), written);
  EXPECT_EQ(host.Paths(), (std::vector<std::string>{"/", "/area", "/area/SFFILES.BBS"}));
}

TEST(LineFileReplaceTest, AReplacementThatFailsOrIsDiscardedLeavesTheTargetAndNoTemporaryFile) {
  struct Case {
    const char* what;
    Call call;  // the first call of this kind fails with `error`; 0: none
    int error;
    std::function<void(FakeHost&, Runtime&)> before_replace;
    bool discard;  // Discard rather than Replace
    int pending;   // what is pending at the end
    const char* target;
  };
  const Case cases[] = {
      {"no temporary file can be made", Call::kCreate, kAccessDenied, nullptr, false, kAccessDenied,
       "old\r\n"},
      {"a write fails", Call::kWrite, kDiskFull, nullptr, false, kDiskFull, "old\r\n"},
      {"the flush before the rename fails", Call::kFlush, kDeviceFault, nullptr, false,
       kDeviceFault, "old\r\n"},
      {"another file is under the target's name", Call::kOpen, 0,
       [](FakeHost& host, Runtime&) { host.AddFile("/area/SFFILES.BBS", "swapped\r\n"); }, false,
       kFileChanged, "swapped\r\n"},
      {"an error is pending", Call::kOpen, 0,
       [](FakeHost&, Runtime& runtime) { runtime.set_pending(kDeviceFault); }, false, kDeviceFault,
       "old\r\n"},
      {"it is discarded", Call::kOpen, 0, nullptr, true, 0, "old\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    host.AddFile("/area/SFFILES.BBS", "old\r\n");
    Runtime runtime(host);
    const FileId id = ListId(runtime);
    if (c.error) host.FailNth(c.call, 1, c.error);
    // Unnamed, as sfapply's is.
    LineFile replacement(runtime, 256);
    replacement.CreateReplacement("/area/SFFILES.BBS");
    replacement.WriteLine(std::string(300, 'x'));
    replacement.WriteLine("new");
    replacement.FlushToDisk();
    if (c.before_replace) c.before_replace(host, runtime);
    if (c.discard) {
      replacement.Discard();
    } else {
      replacement.Replace("/area/SFFILES.BBS", id);
    }
    EXPECT_EQ(runtime.pending(), c.pending);
    EXPECT_EQ(host.FileData("/area/SFFILES.BBS"), c.target);
    EXPECT_EQ(host.Paths(), (std::vector<std::string>{"/", "/area", "/area/SFFILES.BBS"}));
  }
}

// A failure of an unnamed replacement that reaches the failure stop names no file: not the
// standard output that an unnamed line file otherwise is.
TEST(LineFileReplaceTest, TheFailureOfAnUnnamedReplacementIsAboutNoFile) {
  FakeHost host;
  host.AddFile("/area/SFFILES.BBS", "old\r\n");
  host.FailNth(Call::kCreate, 1, kAccessDenied);
  int status = RunToStop(host, [](Runtime& runtime) {
    runtime.set_program("test");
    LineFile replacement(runtime);
    replacement.CreateReplacement("/area/SFFILES.BBS");
    runtime.IoCheck();
  });
  EXPECT_EQ(status, kAccessDenied);
  EXPECT_EQ(host.error_output,
            "test: access denied: the file or its directory is read-only (error 5)\n");
}
}  // namespace
}  // namespace core
