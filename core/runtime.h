// The program's run: its host, the pending error with what it is about, standard output, and
// the three ways a program stops.
//
// A failure stop prints the failure line "Runtime error NNN at SSSS:OOOO." on standard output,
// after everything else, and then one line on standard error that says in words what failed:
// "PROGRAM: SUBJECT: REASON (error N)". The subject is the DOS path the failure is about, as
// the user or a directory list gave it (a directory without its last backslash): for a path
// that is not found (3) the directory the file should be in, for a drive that is not there
// (15) the drive. Without a subject the line is "PROGRAM: REASON (error N)". Control
// characters in the subject are shown as "?". Both lines are put together without memory from
// the heap, so that memory that runs out stops the program as any failure does.
#pragma once

#include <string>
#include <string_view>

#include "core/host.h"
#include "core/line_file.h"

namespace core {

// A place in the source: where a check is made, for the failure line.
struct Place {
  const char* file;
  unsigned line;
};
// The place of the caller, taken as a default argument.
#define CORE_HERE() (::core::Place{__builtin_FILE(), __builtin_LINE()})

class Runtime {
 public:
  // Memory that runs out ends the program as any failure does (8), through this runtime.
  explicit Runtime(Host& host);

  Host& host() { return host_; }
  Names& names() { return host_.names(); }
  LineFile& output() { return output_; }

  // The program's name for the lines on standard error ("corvane"; upper case where the host
  // shows names so).
  void set_program(std::string_view name);
  const std::string& program() const { return program_; }

  int pending() const { return pending_; }
  // An output was handed to the host to be finished; a normal stop waits until it is on disk.
  void NoteCommit() { committed_ = true; }
  // Everything done to the disk so far is on it: outputs, renames and removals.
  void Settle();
  // The pending error, with nothing said of what it is about (0: none pending).
  void set_pending(int number);
  // The pending error and what it is about: the subject (a DOS path, or a place such as
  // "Dremis.Bat line 3") and the reason, empty for the standard reason of the number.
  void set_pending(int number, std::string_view subject, std::string_view reason = {});

  // After every file operation: a break request makes the break stop, a pending error the
  // failure stop, identified by the place of the check.
  void IoCheck(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    if (pending_ != 0 || host_.BreakRequested()) [[unlikely]]
      CheckFailed(file, line);
  }

  [[noreturn]] void NormalStop(int status);
  // The failure stop for `number`: its line on standard error is about what the pending error
  // was said to be about when it was set to that number, else about nothing named.
  [[noreturn]] void FailureStop(int number, Place place);
  [[noreturn]] void BreakStop();

  // The line on standard error for the failure `number` (reason empty: the number's own), also
  // for a failure that is no stop, such as one area of several that a program leaves (which
  // writes out standard output first, LineFile::Flush, so that a log of both streams has every
  // line in its order; a stop has written it out already).
  void WriteReason(int number, std::string_view subject, std::string_view reason);

  // The line of a directory list that the program works on, until ClearListedLine: a failure
  // meanwhile names it first, "PROGRAM: Corvane.Dat line 3 (C:\\FILES\\A): ...", the line as
  // read (its control characters as "?"), an empty line as the root's list. `file` is a
  // constant text and `line` must live until it is cleared: the failure copies neither.
  void SetListedLine(const char* file, unsigned number, std::string_view line);
  void ClearListedLine() { listed_.file = nullptr; }
  struct Listed {
    const char* file;  // nullptr: none
    unsigned number;
    std::string_view line;
  };

  // For the line files: one that goes, or takes another name, leaves its name to a failure
  // that is about it.
  void ForgetFile(const LineFile& file);

 private:
  friend class LineFile;
  friend void OutOfMemoryStop();
  // Says what the error is about, without copying anything: `reason` is a constant text.
  void About(int number, const LineFile* file, std::string_view subject, std::string_view reason) {
    about_ = number;
    pending_file_ = file;
    subject_ = subject;
    reason_ = reason;
  }
  [[noreturn]] void CheckFailed(const char* file, unsigned line);

  Host& host_;
  int pending_ = 0;
  bool committed_ = false;
  // What the error `about_` is about: a line file, or a subject and a reason of their own
  // (views into text_, or into constant texts). Kept as a pointer to the line file,
  // so that recording a failure never needs memory, which may be what ran out.
  int about_ = 0;
  const LineFile* pending_file_ = nullptr;
  std::string_view subject_;
  std::string_view reason_;
  std::string text_;  // a subject and a reason given, one after the other
  // The line file that holds a long line, from its reading until its close: what memory
  // that runs out ran out for.
  const LineFile* growing_ = nullptr;
  std::string program_;
  // What a failure says first of the directory list's line being worked on (SetListedLine).
  Listed listed_ = {};
  // What says it, on a line on standard error being put together (runtime.cpp).
  void (*listed_writer_)(void* line, const Listed& listed) = nullptr;
  LineFile output_;
};

inline int PendingError(const Runtime& runtime) {
  return runtime.pending();
}

// "SSSS:OOOO" for a place in the source: a hash of the file's name and the line number. The
// same place gives the same text in every build.
std::string PlaceText(Place place);

// The plain words for an error number ("path not found"), as the line on standard error says it.
std::string_view StandardReason(int number);

}  // namespace core
