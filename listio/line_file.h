// Line files: DOS text files read and written a line at a time, the program-wide pending error,
// and the three ways a program stops.
//
// A line ends with CR LF or a lone CR; a lone LF is an ordinary character of a line; a Ctrl-Z
// ends the file and nothing after it is read. A file whose opening bytes (the first 2,048, or
// the whole file when shorter, up to a Ctrl-Z) hold an LF and no CR was saved with LF line
// ends: in it an LF ends a line too (LF, CR LF and a lone CR each end one line), and a list
// of it is pruned into a file with LF ends. Lines have no length limit. A failed operation
// sets the pending error, and the I/O check that follows every operation turns it into the
// failure stop. A file created for writing is written under a temporary name beside its target
// and renamed into place only when it is closed without any error, so no stop, signal or kill
// ever leaves an unfinished file under the name the next step of the clean-up reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "listio/dos_names.h"
#include "listio/host.h"

namespace listio {

class Runtime;

// A place in the source: where a check is made, for the failure line.
struct Place {
  const char* file;
  unsigned line;
};
// The place of the caller, taken as a default argument.
#define LISTIO_HERE() (::listio::Place{__builtin_FILE(), __builtin_LINE()})

// How the lines of a file end: CR LF (DOS), or LF (a file saved on Unix).
enum class LineEnds { kCrLf, kLf };

// The opening bytes of a file that tell its line ends, the same on every host.
inline constexpr std::size_t kLineEndWindow = 2048;

class LineFile {
 public:
  // `buffer_size` 0 gives the host's size for a list; a file of short lines (a directory
  // list, a batch) may take less, down to the opening bytes that tell its line ends.
  explicit LineFile(Runtime& runtime, std::size_t buffer_size = 0);
  ~LineFile();
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;

  void Name(std::string_view path);
  void OpenRead();
  void Create();
  // Removes the named file; a file that is not there is no error.
  void Erase();
  bool AtEnd();
  void ReadLine(std::string* line);
  // ReadLine without a copy: the line as a view into the file's own memory, valid until the
  // next read of the file.
  std::string_view ReadLineView();
  // The next line when it lies whole in the buffer, its line end too, so that no read is needed
  // and nothing can fail; false (and nothing read) otherwise, and whenever ReadLineView would
  // have to read or to report. The views (the line, and its line end as it stands in the file)
  // stay valid until the file reads again.
  bool ReadBufferedLine(std::string_view* line, std::string_view* line_end);
  // The line end that EndLine writes.
  std::string_view line_end() const {
    return write_lf_ ? std::string_view("\n", 1) : std::string_view("\r\n", 2);
  }
  void WriteText(std::string_view text);
  void EndLine();
  void WriteLine(std::string_view text);
  void Close();

  // The line ends of a file open for reading, from its opening bytes (read now when they have
  // not been: a failed read leaves its error pending, and the answer is kCrLf).
  LineEnds line_ends();
  // The opening bytes of a file open for reading of which no line has been read yet (read now
  // when they have not been, as for line_ends); empty otherwise.
  std::string_view OpeningBytes();
  // The line ends EndLine writes: CR LF unless set otherwise.
  void set_line_ends(LineEnds ends) { write_lf_ = ends == LineEnds::kLf; }

  // Binds the line file to one of the handles the program starts with.
  void AttachStandard(Handle handle, bool writing);
  const std::string& name() const { return name_; }

 private:
  enum class State { kUnnamed, kClosed, kReading, kWriting };

  bool Fill();
  std::string_view SpillLine();
  // The first line end among `size` bytes from `start` (a CR, or an LF where it ends a line of
  // this file), or nullptr.
  const char* LineEnd(const char* start, std::size_t size) const;
  // The transfer buffer, of `size` bytes or, for 0, the host's size for files.
  void MakeBuffer(std::size_t size = 0);
  // A line file that is about to be opened anew is closed first; false (with 102 pending)
  // when it was never named.
  bool Reopenable();
  int WriteOut();
  void ReleaseHandle();

  Runtime& runtime_;
  std::string name_;
  State state_ = State::kUnnamed;
  Handle handle_ = -1;
  bool standard_ = false;
  bool device_ = false;
  bool at_eof_ = false;
  bool read_lf_ = false;   // an LF ends a line of the file being read
  bool sniffed_ = false;   // its opening bytes have been looked at
  bool write_lf_ = false;  // lines written end with LF rather than CR LF
  std::string spill_;      // a line that did not lie whole in the buffer
  std::string target_;     // the host path an output is renamed to when it is closed
  std::string temp_;
  std::unique_ptr<char[]> buffer_;
  std::size_t buffer_size_ = 0;
  std::size_t asked_size_ = 0;  // the size asked for when the line file was made
  std::size_t position_ = 0;
  std::size_t end_ = 0;
};

// The program's run: its host, the pending error, standard output and the stops.
class Runtime {
 public:
  // Memory that runs out ends the program as any failure does (8), through this runtime.
  explicit Runtime(Host& host);

  Host& host() { return host_; }
  Names& names() { return host_.names(); }
  LineFile& output() { return output_; }

  int pending() const { return pending_; }
  // An output was handed to the host to be finished; a normal stop waits until it is on disk.
  void NoteCommit() { committed_ = true; }
  // Everything done to the disk so far is on it: outputs, renames and removals.
  void Settle();
  void set_pending(int number) { pending_ = number; }

  // After every file operation: a break request makes the break stop, a pending error the
  // failure stop, identified by the place of the check.
  void IoCheck(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    if (pending_ != 0 || host_.BreakRequested()) [[unlikely]]
      CheckFailed(file, line);
  }

  [[noreturn]] void NormalStop(int status);
  [[noreturn]] void FailureStop(int number, Place place);
  [[noreturn]] void BreakStop();

 private:
  [[noreturn]] void CheckFailed(const char* file, unsigned line);

  Host& host_;
  int pending_ = 0;
  bool committed_ = false;
  LineFile output_;
};

// "SSSS:OOOO" for a place in the source: a hash of the file's name and the line number. The
// same place gives the same text in every build.
std::string PlaceText(Place place);

}  // namespace listio
