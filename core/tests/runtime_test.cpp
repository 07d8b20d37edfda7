/*
 * Runs small bodies of code on a Runtime over an in-memory FakeHost until they stop, then checks
 * what the stop left behind: the status, both output streams, the number of writes and the
 * remaining paths. A body provokes a failure through a real file operation or plants one with
 * set_pending; either way it stays pending until IoCheck turns it into the stop. Assertions about
 * the stop therefore stand after RunToStop, on the host, which outlives the runtime's work. Most
 * wordings on standard error are rows of one table, each run on a fresh host with the same small
 * board.
 */
#include "core/runtime.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <regex>

#include "testing/run_program.h"

namespace core {
namespace {

using Call = FakeHost::Call;
using testing::RunToStop;

// This host maps no drive C, so OpenRead leaves error 15 pending and the second IoCheck stops.
// regex_match must cover the whole output, so text after the failure line, or a lost "Fixing"
// line, fails the test.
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

// Site 0 stops at the first IoCheck, site 1 skips it and stops at the second. Both fail with the
// same error number, so their outputs can differ only in the place.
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
  // Two separate runs through one site must agree, so the place may not depend on anything that
  // changes from run to run.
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
    // Counted after the stop, so a write made by NormalStop is included. Three lines give three
    // writes to a device but a single one to a file.
    EXPECT_EQ(host.Calls(Call::kWrite), device ? 3 : 1);
  }
}

TEST(StopTest, OutputThatCannotBeWrittenOutIsAFailureNotASuccess) {
  FakeHost host;
  // The output is still only collected when IoCheck runs, so that check passes and the first write
  // is the one at the stop. NormalStop(0) asks for success, yet the status has to become the
  // write's error.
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
  // The break is set by a count of host calls, not of lines, so buffering decides which line it
  // falls on.
  host.BreakAtCall(4);
  int status = RunToStop(host, [](Runtime& runtime) {
    runtime.output().WriteLine("before the break");
    LineFile out(runtime);
    out.Name("/area/out");
    out.Create();
    runtime.IoCheck();
    // The loop writes at least 500,000 bytes, enough to keep host calls coming until the break.
    // Without a break the body would close the file and end with 0, leaving /area/out among the
    // paths.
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
  // Only C is mapped; the rows that need an unknown drive use D, so mapping D here would break
  // them.
  host.environment["DOSDRIVE_C"] = "/c";
  // The working directory holds no files, which is why a bare name such as Corvane.Dat is not
  // found there.
  host.working = "/c/BBS";
  host.AddDirectory("/c/BBS");
  host.AddFile("/c/FILES/Sffiles.bbs", "A\r\n");
  host.AddFile("/c/FILES/LOCKED.BBS", "A\r\n");
  // The file exists but refuses reading, so opening it gives access denied rather than file not
  // found.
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
  // May be null; when set, it runs after MakeBoard and before the runtime starts, so it can add
  // files or arm a failing call.
  std::function<void(FakeHost&)> setup;  // beyond the board
  std::function<void(Runtime&)> body;
  // Also the number in brackets at the end of the error line, such as 3 for a path not found.
  int status;
  // Compared exactly: program, subject, reason and number, with the subject left out when there is
  // none. It ends in a bare LF, whereas the failure line on standard output ends in CR LF.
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
         // C:\RO exists and is merely read-only, so Create fails with access denied and not with
         // path not found.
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
         // No check stands between this write and Close: the failure stays pending until IoCheck,
         // whichever call meets the full disk. Only the first write fails, so the failure line can
         // still reach standard output afterwards.
         out.WriteLine("entry");
         out.Close();
         r.IoCheck();
       },
       kDiskFull, "test: C:\\FILES\\Sffiles.bb2: disk full (error 101)\n"},
      {"a subject and a reason of the caller's", nullptr,
       [](Runtime& r) {
         // The third argument replaces the number's own reason; the next row passes none and gets
         // "invalid data" for the same error 13.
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
         // Here the backslash stays, since "C:" alone would mean the drive's current directory and
         // not its root.
         r.set_pending(kDeviceFault, "C:\\");
         r.IoCheck();
       },
       kDeviceFault, "test: C:\\: device failure (error 162)\n"},
      {"a directory that is not there", nullptr,
       [](Runtime& r) {
         // For a path not found the part after the last backslash is dropped:
         // C:\FILES\GONE\Sffiles.bbs gives C:\FILES\GONE. Here that part is empty, so C:\AREA
         // itself is named and not its parent.
         r.set_pending(kPathNotFound, "C:\\AREA\\");
         r.IoCheck();
       },
       kPathNotFound, "test: C:\\AREA: path not found (error 3)\n"},
      {"a drive that is not there, named by no path", nullptr,
       [](Runtime& r) {
         // Without a subject there is no letter to put into "drive D has no DOSDRIVE_D", so the
         // general wording is used.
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
         // An unnamed number in the device range reads "device error", while 12 above reads just
         // "failed". The double colon is the subject's own followed by the separator.
         r.set_pending(170, "A:");
         r.IoCheck();
       },
       170, "test: A:: device error (error 170)\n"},
      // A name from a list may hold anything: no control character reaches the terminal.
      {"control characters in the subject", nullptr,
       [](Runtime& r) {
         // Escape, tab, newline and delete each become one question mark. The "[2J" after the
         // escape is printable and stays, harmless without it.
         r.set_pending(kInvalidParameter, std::string("A\x1b[2J\tB\nC\x7f"));
         r.IoCheck();
       },
       kInvalidParameter, "test: A?[2J?B?C?: invalid parameter (error 87)\n"},
      {"a failed removal set aside says nothing of a later failure", nullptr,
       [](Runtime& r) {
         LineFile file(r);
         file.Name("D:\\Sffiles.bb2");
         file.Erase();
         // Clearing the number must also clear the subject that Erase recorded, or the disk
         // failure below would be blamed on D:\Sffiles.bb2. Corvane sets failed removals aside in
         // the same way.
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
           // The file is renamed and then destroyed before the check, so the failure has to keep
           // the name as it was when the open failed.
           file.Name("C:\\FILES\\Other.Dat");
         }
         r.IoCheck();
       },
       kFileNotFound, "test: C:\\FILES\\Corvane.Dat: file not found (error 2)\n"},
      {"standard output that nothing reads",
       [](FakeHost& h) { h.FailNth(Call::kWrite, 1, kBrokenPipe); },
       [](Runtime& r) {
         // This line is only collected; the write that breaks is made by NormalStop, which then
         // ends as a failure in spite of its 0.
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
         // A buffer smaller than the 5000-character line forces the line to be put together from
         // several reads, in memory of its own.
         h.buffer_size = 2048;
         h.AddFile("/c/FILES/LONG.BBS", std::string(5000, 'x') + "\r\nB\r\n");
       },
       [](Runtime& r) {
         LineFile file(r);
         file.Name("C:\\FILES\\LONG.BBS");
         file.OpenRead();
         // The size leaves out the line end. The read must come first, because the words blame a
         // long line only while a file holds one.
         EXPECT_EQ(file.ReadLineView().size(), 5000u);
         // Calling the installed handler directly acts out a failed allocation without using up
         // real memory.
         std::get_new_handler()();
       },
       kNotEnoughMemory,
       "test: C:\\FILES\\LONG.BBS: not enough memory for a line this long (error 8)\n"},
  };
  for (const WordsCase& c : cases) {
    // A fresh host for each row keeps armed failures, call counts and output from leaking into the
    // next one.
    FakeHost host;
    MakeBoard(host);
    if (c.setup) c.setup(host);
    int status = RunToStop(host, [&c](Runtime& runtime) {
      // Set before the body runs, since the body does not return and its stop already needs the
      // name for the "test: " prefix.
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
    // The break comes at the very first host call. Without it the list opens and the run ends
    // normally, so both quiet kinds of stop are covered.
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
    // C:\X is plain text here: no file is opened, so the unmapped drive does not matter. With no
    // program name, its separator is left out too.
    runtime.set_pending(kDiskFull, "C:\\X");
    runtime.IoCheck();
  });
  EXPECT_EQ(host.error_output, "C:\\X: disk full (error 101)\n");
}

TEST(PlaceTextTest, FourAndFourUpperCaseHexDigits) {
  // Formats a place directly, without a stop, and the match covers the whole text, so nothing may
  // surround the digits.
  EXPECT_TRUE(std::regex_match(PlaceText(CORE_HERE()), std::regex("[0-9A-F]{4}:[0-9A-F]{4}")));
}

}  // namespace
}  // namespace core
