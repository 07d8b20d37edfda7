/*
 * Helpers for tests, against a fake host in memory or against a real program on the real system.
 * For the fake, one clean run measures how many calls and disk changes the body makes, and the
 * body is then run again on a fresh host for each fault or power cut to be tried. For the real
 * system, a temporary directory holds the files, and, except on Windows, a program is started in a
 * child process with its streams on pipes. WaitProgram must follow StartProgram, since it closes
 * the pipes and reaps the child.
 */
#include "testing/run_program.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace core::testing {

namespace fs = std::filesystem;

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The name takes exactly 12 columns: "A.TXT" gains seven spaces, and a longer name is cut to its
// first 12 characters.
std::string Entry(const std::string& name, const std::string& description) {
  std::string line = name;
  line.resize(12, ' ');
  return line + "   8,000 11-30-92   " + description;
}

// Only Exited is caught here. A power cut (Cut) passes through to the caller, which TryEveryCut
// relies on.
int RunToStop(FakeHost& host, const std::function<void(Runtime&)>& body) {
  try {
    Runtime runtime(host);
    body(runtime);
  } catch (const FakeHost::Exited& exited) {
    return exited.status;
  }
  return -1;  // the body returned without stopping
}

// The names stand in the order of FakeHost::Call, whose value is the index. The assertion catches
// a missing name but not two in the wrong order.
std::string Describe(const Fault& fault) {
  static const char* const kNames[] = {"open",   "create",  "read",   "write",  "close",
                                       "rename", "list",    "stat",   "remove", "flush",
                                       "settle", "replace", "recover"};
  static_assert(sizeof kNames / sizeof kNames[0] == FakeHost::kCallKinds);
  return std::string(kNames[static_cast<int>(fault.call)]) + " #" + std::to_string(fault.nth) +
         " fails with " + std::to_string(fault.error);
}

// The clean run's counts bound the loops, so `run` must make the same calls each time. If it reads
// 3 times, reads alone give 6 runs: the 1st, 2nd and 3rd failing with each of the two errors.
// Returns the number of faulty runs, the clean one not counted.
int TryEveryFault(const std::function<void(FakeHost&)>& make,
                  const std::function<int(FakeHost&)>& run,
                  const std::function<void(FakeHost&, int status, const Fault* fault)>& check) {
  FakeHost clean;
  make(clean);
  int status = run(clean);
  check(clean, status, nullptr);
  int faults = 0;
  for (int kind = 0; kind < FakeHost::kCallKinds; ++kind) {
    auto call = static_cast<FakeHost::Call>(kind);
    for (int error : {kDeviceFault, kDiskFull}) {
      // Call n + 1 never comes: that run is the clean one.
      for (int nth = 1; nth <= clean.Calls(call); ++nth) {
        FakeHost host;
        make(host);
        Fault fault{call, nth, error};
        host.FailNth(call, nth, error);
        check(host, run(host), &fault);
        ++faults;
      }
    }
  }
  return faults;
}

// Cut 0 in `check` stands for the whole run without a cut, on a host that was not restarted.
int TryEveryCut(const std::function<void(FakeHost&)>& make,
                const std::function<int(FakeHost&)>& run,
                const std::function<void(FakeHost&, int cut)>& check) {
  FakeHost clean;
  make(clean);
  std::size_t before = clean.changes.size();
  run(clean);
  int changes = static_cast<int>(clean.changes.size() - before);
  check(clean, 0);
  for (int cut = 1; cut <= changes; ++cut) {
    FakeHost host;
    make(host);
    // CutAfterChange counts from the host's first change, those of `make` included. If `make`
    // leaves 2 changes and `run` adds 3, the cuts come after changes 3, 4 and 5.
    host.CutAfterChange(static_cast<int>(host.changes.size()) + cut);
    try {
      run(host);
    } catch (const FakeHost::Cut&) {
    }
    host.Restart();
    check(host, cut);
  }
  return changes;
}

TempDir::TempDir() {
#if defined(_WIN32)
  for (unsigned n = static_cast<unsigned>(std::rand());; ++n) {
    fs::path dir = fs::temp_directory_path() / ("sffiles-test-" + std::to_string(n));
    // False means that the directory exists already, so the next number is tried; other failures
    // throw.
    if (fs::create_directory(dir)) {
      path_ = dir.string();
      return;
    }
  }
#else
  std::string pattern = (fs::temp_directory_path() / "sffiles-test-XXXXXX").string();
  // mkdtemp writes the name it chose over the X's, so `pattern` then holds the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only directories behind; make them writable so they can go.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& relative, const std::string& data) const {
  fs::path file = fs::path(path_) / relative;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << data;
}

void TempDir::MakeDirectory(const std::string& relative) const {
  fs::create_directories(fs::path(path_) / relative);
}

bool TempDir::Exists(const std::string& relative) const {
  std::error_code ignored;
  // The status of the link itself, so a link whose target is missing still exists.
  return fs::exists(fs::symlink_status(fs::path(path_) / relative, ignored));
}

// A file that cannot be opened reads as an empty string; use Exists to tell the two apart.
std::string TempDir::Read(const std::string& relative) const {
  std::ifstream in(fs::path(path_) / relative, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(path_)) {
    names.push_back(fs::relative(entry.path(), path_).string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

#if !defined(_WIN32)
// The caller owns the two read ends returned. A failure in the child before the program runs shows
// as exit status 127, not as an exception.
StartedProgram StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& directory, const RunOptions& options) {
  int pipe_fds[2];
  int error_fds[2];
  if (pipe(pipe_fds) != 0 || pipe(error_fds) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child == 0) {
    dup2(error_fds[1], 2);
    close(error_fds[0]);
    close(error_fds[1]);
    if (chdir(directory.c_str()) != 0) _exit(127);
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    if (options.open_files > 0) {
      rlimit limit{static_cast<rlim_t>(options.open_files),
                   static_cast<rlim_t>(options.open_files)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
    }
    using Output = RunOptions::Output;
    switch (options.output) {
      case Output::kPipe:
        dup2(pipe_fds[1], 1);
        break;
      case Output::kFile:
        dup2(open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        break;
      case Output::kClosed:
        close(1);
        break;
      case Output::kBrokenPipe: {
        int broken[2];
        if (pipe(broken) != 0) _exit(127);
        // With no reader left, the program's first write to standard output raises SIGPIPE.
        close(broken[0]);
        dup2(broken[1], 1);
        close(broken[1]);
        break;
      }
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    // An ignored signal stays ignored across execv, so the default is restored whatever the test
    // process had set.
    signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent's write ends must go, or the reads in WaitProgram would never see the end of the
  // output.
  close(pipe_fds[1]);
  close(error_fds[1]);
  return StartedProgram{child, pipe_fds[0], error_fds[0]};
}

ProgramResult WaitProgram(StartedProgram started) {
  ProgramResult result;
  char buffer[4096];
  // Both pipes at once, so that a program that fills one is never stuck while the other is read.
  pollfd fds[2] = {{started.output_fd, POLLIN, 0}, {started.error_fd, POLLIN, 0}};
  std::string* into[2] = {&result.output, &result.error};
  for (int open = 2; open > 0;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips a negative descriptor, which is how a finished pipe is left out. A hang-up
      // without POLLIN also sets revents, and the read then returns 0 and closes the pipe.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  // Waiting only after both pipes have ended keeps a child blocked on a full pipe from hanging the
  // test.
  waitpid(started.pid, &status, 0);
  // A death by signal is given as a shell does: SIGPIPE, number 13, becomes 141.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory, const RunOptions& options) {
  return WaitProgram(StartProgram(program, arguments, directory, options));
}

#endif  // !_WIN32

}  // namespace core::testing
