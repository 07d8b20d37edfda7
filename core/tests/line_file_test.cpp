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

TEST(StopTest, TheFailureLineComesAfterAllOtherOutput) {
  FakeHost host;
  int status = RunToStop(host, [](Runtime& runtime) {
    runtime.output().WriteLine("Fixing C:\\FILES\\SFFiles.BBS");
    runtime.IoCheck();
    LineFile list(runtime);
    list.Name("C:\\FILES\\Sffiles.bbs");
    list.OpenRead();
    runtime.IoCheck();
  });
  EXPECT_EQ(status, kUnknownDrive);
  EXPECT_TRUE(std::regex_match(host.output,
                               std::regex("Fixing C:\\\\FILES\\\\SFFiles\\.BBS\r\n"
                                          "Runtime error 015 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << host.output;
}

TEST(StopTest, EachCheckSiteHasItsOwnFixedPlace) {
  auto place_of = [](int site) {
    FakeHost host;
    RunToStop(host, [site](Runtime& runtime) {
      runtime.set_pending(kFileNotFound);
      if (site == 0) runtime.IoCheck();
      runtime.IoCheck();
    });
    return host.output;
  };
  EXPECT_EQ(place_of(0), place_of(0));
  EXPECT_NE(place_of(0), place_of(1));
}

TEST(StopTest, OutputToAFileIsCollectedAndToADeviceIsPassedOnByLine) {
  for (bool device : {false, true}) {
    FakeHost host;
    host.output_is_device = device;
    int status = RunToStop(host, [](Runtime& runtime) {
      for (int i = 0; i < 3; ++i) {
        runtime.output().WriteLine("line");
        runtime.IoCheck();
      }
      runtime.NormalStop(0);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(host.output, "line\r\nline\r\nline\r\n");
    EXPECT_EQ(host.Calls(Call::kWrite), device ? 3 : 1);
  }
}

TEST(StopTest, OutputThatCannotBeWrittenOutIsAFailureNotASuccess) {
  FakeHost host;
  host.FailNth(Call::kWrite, 1, kDiskFull);
  int status = RunToStop(host, [](Runtime& runtime) {
    runtime.output().WriteLine("collected, written out at the stop");
    runtime.IoCheck();
    runtime.NormalStop(0);
  });
  EXPECT_EQ(status, kDiskFull);
}

TEST(StopTest, TheBreakStopEndsWith255AndRemovesTheUnfinishedOutput) {
  FakeHost host;
  host.AddDirectory("/area");
  host.BreakAtCall(4);
  int status = RunToStop(host, [](Runtime& runtime) {
    runtime.output().WriteLine("before the break");
    LineFile out(runtime);
    out.Name("/area/out");
    out.Create();
    runtime.IoCheck();
    for (int i = 0; i < 100000; ++i) {
      out.WriteLine("entry");
      runtime.IoCheck();
    }
    out.Close();
    runtime.IoCheck();
    runtime.NormalStop(0);
  });
  EXPECT_EQ(status, 255);
  EXPECT_EQ(host.output, "before the break\r\n");
  EXPECT_EQ(host.Paths(), (std::vector<std::string>{"/", "/area"}));
}

// A board on drive C: for the failures in words.
void MakeBoard(FakeHost& host) {
  host.environment["DOSDRIVE_C"] = "/c";
  host.working = "/c/BBS";
  host.AddDirectory("/c/BBS");
  host.AddFile("/c/FILES/Sffiles.bbs", "A\r\n");
  host.AddFile("/c/FILES/LOCKED.BBS", "A\r\n");
  host.SetUnreadable("/c/FILES/LOCKED.BBS");
  host.AddDirectory("/c/RO", true);
}

// Opens the file for reading and checks.
void OpenAndCheck(Runtime& runtime, const char* name) {
  LineFile file(runtime);
  file.Name(name);
  file.OpenRead();
  runtime.IoCheck();
}

struct WordsCase {
  const char* what;
  std::function<void(FakeHost&)> setup;  // beyond the board
  std::function<void(Runtime&)> body;
  int status;
  std::string error_output;  // the line on standard error
};

TEST(StopTest, AFailureIsSaidInWordsOnStandardError) {
  const WordsCase cases[] = {
      {"a list whose directory is missing: the directory", nullptr,
       [](Runtime& r) { OpenAndCheck(r, "C:\\FILES\\GONE\\Sffiles.bbs"); }, kPathNotFound,
       "test: C:\\FILES\\GONE: path not found (error 3)\n"},
      {"a name without a directory", nullptr, [](Runtime& r) { OpenAndCheck(r, "Corvane.Dat"); },
       kFileNotFound, "test: Corvane.Dat: file not found in the current directory (error 2)\n"},
      {"a name with a directory", nullptr,
       [](Runtime& r) { OpenAndCheck(r, "C:\\FILES\\Sffiles.bb2"); }, kFileNotFound,
       "test: C:\\FILES\\Sffiles.bb2: file not found (error 2)\n"},
      {"a drive's current directory", nullptr, [](Runtime& r) { OpenAndCheck(r, "C:GONE.DAT"); },
       kFileNotFound, "test: C:GONE.DAT: file not found (error 2)\n"},
      {"the root's directory that is missing keeps its backslash", nullptr,
       [](Runtime& r) { OpenAndCheck(r, "\\NOWHERE\\X"); }, kPathNotFound,
       "test: \\NOWHERE: path not found (error 3)\n"},
      {"a drive that no DOSDRIVE_<L> maps", nullptr,
       [](Runtime& r) { OpenAndCheck(r, "D:\\FILES\\Sffiles.bbs"); }, kUnknownDrive,
       "test: D:: drive D has no DOSDRIVE_D (error 15)\n"},
      {"a file that cannot be read", nullptr,
       [](Runtime& r) { OpenAndCheck(r, "C:\\FILES\\LOCKED.BBS"); }, kAccessDenied,
       "test: C:\\FILES\\LOCKED.BBS: access denied: the file cannot be read (error 5)\n"},
      {"an output in a read-only directory", nullptr,
       [](Runtime& r) {
         LineFile out(r);
         out.Name("C:\\RO\\Sffiles.bb2");
         out.Create();
         r.IoCheck();
       },
       kAccessDenied,
       "test: C:\\RO\\Sffiles.bb2: access denied: the file or its directory is read-only "
       "(error 5)\n"},
      {"a disk that fills while an output is written out",
       [](FakeHost& h) { h.FailNth(Call::kWrite, 1, kDiskFull); },
       [](Runtime& r) {
         LineFile out(r);
         out.Name("C:\\FILES\\Sffiles.bb2");
         out.Create();
         r.IoCheck();
         out.WriteLine("entry");
         out.Close();
         r.IoCheck();
       },
       kDiskFull, "test: C:\\FILES\\Sffiles.bb2: disk full (error 101)\n"},
      {"a subject and a reason of the caller's", nullptr,
       [](Runtime& r) {
         r.set_pending(kInvalidData, std::string("C:\\FILES\\UTIL\\SFFILES.BBS"),
                       std::string("saved as UTF-16, not as lines of text"));
         r.IoCheck();
       },
       kInvalidData,
       "test: C:\\FILES\\UTIL\\SFFILES.BBS: saved as UTF-16, not as lines of text (error 13)\n"},
      {"a subject with the number's own reason", nullptr,
       [](Runtime& r) {
         r.set_pending(kInvalidData, "Dremis.Bat line 3");
         r.IoCheck();
       },
       kInvalidData, "test: Dremis.Bat line 3: invalid data (error 13)\n"},
      {"no subject", nullptr,
       [](Runtime& r) {
         r.set_pending(kDeviceFault);
         r.IoCheck();
       },
       kDeviceFault, "test: device failure (error 162)\n"},
      {"a directory is named without its last backslash, but for a root", nullptr,
       [](Runtime& r) {
         r.set_pending(kDeviceFault, "C:\\AREA\\");
         r.IoCheck();
       },
       kDeviceFault, "test: C:\\AREA: device failure (error 162)\n"},
      {"a root", nullptr,
       [](Runtime& r) {
         r.set_pending(kDeviceFault, "C:\\");
         r.IoCheck();
       },
       kDeviceFault, "test: C:\\: device failure (error 162)\n"},
      {"a directory that is not there", nullptr,
       [](Runtime& r) {
         r.set_pending(kPathNotFound, "C:\\AREA\\");
         r.IoCheck();
       },
       kPathNotFound, "test: C:\\AREA: path not found (error 3)\n"},
      {"a drive that is not there, named by no path", nullptr,
       [](Runtime& r) {
         r.set_pending(kUnknownDrive);
         r.IoCheck();
       },
       kUnknownDrive, "test: invalid drive (error 15)\n"},
      {"a number the programs do not name", nullptr,
       [](Runtime& r) {
         r.set_pending(12, "X");
         r.IoCheck();
       },
       12, "test: X: failed (error 12)\n"},
      {"a device error past the named ones", nullptr,
       [](Runtime& r) {
         r.set_pending(170, "A:");
         r.IoCheck();
       },
       170, "test: A:: device error (error 170)\n"},
      // A name from a list may hold anything: no control character reaches the terminal.
      {"control characters in the subject", nullptr,
       [](Runtime& r) {
         r.set_pending(kInvalidParameter, std::string("A\x1b[2J\tB\nC\x7f"));
         r.IoCheck();
       },
       kInvalidParameter, "test: A?[2J?B?C?: invalid parameter (error 87)\n"},
      {"a failed removal set aside says nothing of a later failure", nullptr,
       [](Runtime& r) {
         LineFile file(r);
         file.Name("D:\\Sffiles.bb2");
         file.Erase();
         r.set_pending(0);
         r.set_pending(kDiskFull);
         r.IoCheck();
       },
       kDiskFull, "test: disk full (error 101)\n"},
      {"the file is gone before the check", nullptr,
       [](Runtime& r) {
         {
           LineFile file(r);
           file.Name("C:\\FILES\\Corvane.Dat");
           file.OpenRead();
           file.Name("C:\\FILES\\Other.Dat");
         }
         r.IoCheck();
       },
       kFileNotFound, "test: C:\\FILES\\Corvane.Dat: file not found (error 2)\n"},
      {"standard output that nothing reads",
       [](FakeHost& h) { h.FailNth(Call::kWrite, 1, kBrokenPipe); },
       [](Runtime& r) {
         r.output().WriteLine("Fixing");
         r.NormalStop(0);
       },
       kBrokenPipe, "test: standard output: broken pipe: nothing reads the output (error 109)\n"},
      // Writing out standard output at the stop fails too: the words are still the first
      // failure's.
      {"a failure whose stop cannot write standard output",
       [](FakeHost& h) { h.FailNth(Call::kWrite, 1, kBrokenPipe); },
       [](Runtime& r) {
         r.output().WriteLine("Fixing");
         OpenAndCheck(r, "C:\\FILES\\GONE\\Sffiles.bbs");
       },
       kPathNotFound, "test: C:\\FILES\\GONE: path not found (error 3)\n"},
      {"memory that runs out", nullptr, [](Runtime&) { std::get_new_handler()(); },
       kNotEnoughMemory, "test: not enough memory (error 8)\n"},
      {"memory that runs out while a file holds a long line",
       [](FakeHost& h) {
         h.buffer_size = 2048;
         h.AddFile("/c/FILES/LONG.BBS", std::string(5000, 'x') + "\r\nB\r\n");
       },
       [](Runtime& r) {
         LineFile file(r);
         file.Name("C:\\FILES\\LONG.BBS");
         file.OpenRead();
         EXPECT_EQ(file.ReadLineView().size(), 5000u);
         std::get_new_handler()();
       },
       kNotEnoughMemory,
       "test: C:\\FILES\\LONG.BBS: not enough memory for a line this long (error 8)\n"},
  };
  for (const WordsCase& c : cases) {
    FakeHost host;
    MakeBoard(host);
    if (c.setup) c.setup(host);
    int status = RunToStop(host, [&c](Runtime& runtime) {
      runtime.set_program("test");
      c.body(runtime);
    });
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(host.error_output, c.error_output) << c.what;
    // The failure line on standard output is as it always was.
    EXPECT_TRUE(std::regex_search(
        host.output, std::regex("Runtime error [0-9]{3} at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$")))
        << c.what << ": " << host.output;
  }
}

TEST(StopTest, TheNormalStopAndTheBreakStopSayNothingOnStandardError) {
  for (bool stop_by_break : {false, true}) {
    FakeHost host;
    MakeBoard(host);
    if (stop_by_break) host.BreakAtCall(1);
    int status = RunToStop(host, [](Runtime& runtime) {
      runtime.set_program("test");
      OpenAndCheck(runtime, "C:\\FILES\\Sffiles.bbs");
      runtime.NormalStop(0);
    });
    EXPECT_EQ(status, stop_by_break ? 255 : 0);
    EXPECT_EQ(host.error_output, "");
  }
}

TEST(StopTest, WithoutAProgramNameTheLineStartsWithTheSubject) {
  FakeHost host;
  RunToStop(host, [](Runtime& runtime) {
    runtime.set_pending(kDiskFull, "C:\\X");
    runtime.IoCheck();
  });
  EXPECT_EQ(host.error_output, "C:\\X: disk full (error 101)\n");
}

TEST(PlaceTextTest, FourAndFourUpperCaseHexDigits) {
  EXPECT_TRUE(std::regex_match(PlaceText(CORE_HERE()), std::regex("[0-9A-F]{4}:[0-9A-F]{4}")));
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
