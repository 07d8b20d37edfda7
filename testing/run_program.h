// Helpers for tests: running a program to its stop over the fake host, and running a built
// program in a temporary directory.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/line_file.h"
#include "testing/fake_host.h"

namespace core::testing {

// A DOS text: each line followed by CR LF.
std::string Join(const std::vector<std::string>& lines);
// An entry line of a list: the name in columns 1 to 12, then size, date and description.
std::string Entry(const std::string& name, const std::string& description = "A file");

// Runs `body` with a runtime over `host` and answers the exit status it stopped with.
int RunToStop(FakeHost& host, const std::function<void(Runtime&)>& body);

// One planned fault: the nth call of a kind fails with the error.
struct Fault {
  FakeHost::Call call;
  int nth;
  int error;
};
std::string Describe(const Fault& fault);

// Makes a host with `make` and runs `run` on it, once without a fault and then once for each
// call of each kind failing in turn, with a plain error and with a full disk; `check` looks at
// every outcome (`fault` is null for the clean run). Answers the number of runs with a fault.
int TryEveryFault(const std::function<void(FakeHost&)>& make,
                  const std::function<int(FakeHost&)>& run,
                  const std::function<void(FakeHost&, int status, const Fault* fault)>& check);

// Makes a host with `make` and runs `run` on it, once as it is and then once for each change of
// the disk that run made, with the power cut just after that change (FakeHost::CutAfterChange);
// `check` looks at the disk each run left, the cut one after FakeHost::Restart (`cut` is 0 for
// the run without a cut), and may run the program again there to see it recover. Answers the
// number of cuts.
int TryEveryCut(const std::function<void(FakeHost&)>& make,
                const std::function<int(FakeHost&)>& run,
                const std::function<void(FakeHost&, int cut)>& check);

// A directory that is removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
  // Writes a file, making its directories.
  void Write(const std::string& relative, const std::string& data) const;
  void MakeDirectory(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  std::string Read(const std::string& relative) const;
  // Every name below the directory, sorted, as relative paths.
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

#if !defined(_WIN32)
// Running built programs, on POSIX hosts (under wine they are run from the build machine).
struct ProgramResult {
  int status = -1;     // the exit status, or 128 + the signal that ended it
  std::string output;  // standard output
  std::string error;   // standard error
};

using Environment = std::vector<std::pair<std::string, std::string>>;

struct RunOptions {
  Environment environment;  // added to the test's own
  enum class Output { kPipe, kFile, kClosed, kBrokenPipe } output = Output::kPipe;
  std::string output_file;  // for kFile
  int open_files = 0;       // when not 0, the most files the program may have open at once
};

// A program started in the background, standard output and standard error pipes read by
// Wait().
struct StartedProgram {
  int pid = -1;
  int output_fd = -1;
  int error_fd = -1;
};

StartedProgram StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& directory, const RunOptions& options = {});
ProgramResult WaitProgram(StartedProgram started);

// Runs a program with the arguments in `directory` to its end.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory, const RunOptions& options = {});
#endif

}  // namespace core::testing
