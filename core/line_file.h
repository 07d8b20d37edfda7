// Line files: DOS text files read and written a line at a time, for a program's run (runtime.h),
// which holds the error a failed operation leaves pending.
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
#include <type_traits>

#include "core/dos_names.h"
#include "core/host.h"

namespace core {

class Runtime;
// The runtime's pending error, which the inline reads look at first (defined in runtime.h).
inline int PendingError(const Runtime& runtime);

// How the lines of a file end: CR LF (DOS), or LF (a file saved on Unix).
enum class LineEnds { kCrLf, kLf };

// The opening bytes of a file that tell its line ends, the same on every host.
inline constexpr std::size_t kLineEndWindow = 2048;
// The longest line a line file holds, and what a longer one fails with.
struct LineLimit {
  std::size_t longest;
  int error;
  const char* reason;
};
inline constexpr const char* kLineTooLong = "not enough memory for a line this long";
// Lines up to 1 MB (where memory allows as much): a longer one stops the program with 8 before
// it is read whole, as memory that runs out would.
inline constexpr LineLimit kLineLimit{std::size_t{1} << 20, kNotEnoughMemory, kLineTooLong};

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
  // OpenRead for a file of an area that others may write to (a list, a pruned list): through
  // the host's OpenAreaFile, so only a regular file, never through a link the host's rule does
  // not trust; a refusal is said in the host's words.
  void OpenAreaFile();
  // What the last OpenAreaFile opened (kept until the next), and the handle of a file open for
  // reading or writing.
  FileId file_id() const { return guard_.id; }
  Handle handle() const { return handle_; }
  // The longest line this file reads (kLineLimit unless set; more than its buffer): a longer
  // one fails with the limit's error and reason before it is held whole. `limit` outlives the
  // line file.
  void LimitLines(const LineLimit& limit) { guard_.limit = &limit; }
  void Create();
  // Creates the file that is to take the place of the existing file `target` (a host path; a
  // list, for the copy of its pruned list over it): written beside it under a temporary name
  // (Host::CreateTemp), which only Replace puts in its place. The target stays as it is. The
  // line file need not be named (a name takes memory that DOS needs for long lines): a failure
  // of an unnamed one is then about no file. Replace or Discard ends it, Close does not.
  void CreateReplacement(const std::string& target);
  // What is written to a replacement so far, on the disk (Host::FlushOutput), so that Replace
  // has little left to do; nothing for any other file, or while an error is pending.
  void FlushToDisk();
  // Puts the replacement in the place of `target` (the one it was created for), provided the
  // file under the target's name is still `expected` (Host::ReplaceTemp; kFileChanged
  // otherwise), and closes it. On a failure, or with an error pending, the temporary file goes
  // and the target is left as it is.
  void Replace(const std::string& target, const FileId& expected);
  // Closes the file without a word; an output's temporary file goes, and its target stays.
  void Discard() { ReleaseHandle(); }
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
  // The lines from here on that lie whole in the buffer, open with the bytes `opening` and end
  // with the file's own line end (CR LF, or LF in a file of LF ends): one view of them all,
  // their line ends included, valid as ReadBufferedLine's. Empty, and nothing read, where the
  // next line is not such a line.
  // Inline: the pruning asks it before every line, and most lines are not such lines.
  std::string_view ReadBlankLines(std::string_view opening);
  // The line end that EndLine writes.
  std::string_view line_end() const {
    return write_lf_ ? std::string_view("\n", 1) : std::string_view("\r\n", 2);
  }
  void WriteText(std::string_view text);
  void EndLine();
  void WriteLine(std::string_view text);
  // Writes out what the buffer of a file open for writing holds, leaving the file open (a
  // failure is pending as a write's); nothing for any other file, or while an error is pending.
  void Flush();
  void Close();
  // Gives back the transfer buffer of a file that is not open (its next open makes it anew), so
  // that where memory is short the next files have it.
  void ReleaseBuffer();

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

  // A file just opened, read from its start.
  void StartReading();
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
  // Makes the error pending, about this file; `writing` for an operation that writes to it or
  // its directory (a create, a write, a removal, an output's commit).
  void Fail(int error, bool writing);
  // Fail for a read, in the words of `reason` (a constant text; empty: Fail's own).
  [[gnu::noinline]] void FailWith(int error, std::string_view reason);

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
  // What the guard of an area keeps of the file: what OpenAreaFile opened, and the line limit;
  // nothing on a host without areas.
  struct Guarded {
    FileId id;
    const LineLimit* limit = &kLineLimit;
  };
  struct Unguarded {
    static inline FileId id{};
    static inline const LineLimit* limit = &kLineLimit;
  };
  [[no_unique_address]] std::conditional_t<kGuardsAreas, Guarded, Unguarded> guard_;
};

inline const char* LineFile::LineEnd(const char* start, std::size_t size) const {
  // The line's end: its CR, or in a file of LF ends the first of its CR and its LF. One scan of
  // the buffer up to it: a file of LF ends holds few CRs or none, so its LF is found first and
  // only the line itself is then looked at for a CR.
  const char* lf =
      read_lf_ ? static_cast<const char*>(__builtin_memchr(start, '\n', size)) : nullptr;
  if (lf) size = static_cast<std::size_t>(lf - start);
  const char* cr = static_cast<const char*>(__builtin_memchr(start, '\r', size));
  return cr ? cr : lf;
}

inline bool LineFile::ReadBufferedLine(std::string_view* line, std::string_view* line_end) {
  if (PendingError(runtime_) != 0 || state_ != State::kReading || position_ == end_) return false;
  const char* start = buffer_.get() + position_;
  const char* end = buffer_.get() + end_;
  const char* stop = LineEnd(start, end_ - position_);
  if (!stop) {
    // The last line of the file, with no line end; otherwise the line goes on in the file.
    if (!at_eof_) return false;
    *line = std::string_view(start, static_cast<std::size_t>(end - start));
    *line_end = std::string_view();
    position_ = end_;
    return true;
  }
  // A CR last in the buffer may have its LF in the next fill.
  if (*stop == '\r' && stop + 1 == end && !at_eof_) return false;
  *line = std::string_view(start, static_cast<std::size_t>(stop - start));
  std::size_t end_size = (*stop == '\r' && stop + 1 < end && stop[1] == '\n') ? 2 : 1;
  *line_end = std::string_view(stop, end_size);
  position_ = static_cast<std::size_t>(stop + end_size - buffer_.get());
  return true;
}

inline std::string_view LineFile::ReadBlankLines(std::string_view opening) {
  const std::size_t columns = opening.size();
  char* const base = buffer_.get();
  const char* const start = base + position_;
  const char* const end = base + end_;
  const char* at = start;
  // Most lines that are not such lines are told by their first byte.
  if (state_ == State::kReading && position_ != end_ && *start == opening[0] &&
      PendingError(runtime_) == 0) {
    while (static_cast<std::size_t>(end - at) > columns &&
           __builtin_memcmp(at, opening.data(), columns) == 0) {
      // The file's own line end (LF, or CR LF), found by one scan; a CR alone, or one last in
      // the buffer whose LF may be in the next fill, is ReadBufferedLine's.
      const char* stop = LineEnd(at + columns, static_cast<std::size_t>(end - at) - columns);
      if (!stop) break;
      const char* lf = read_lf_ ? stop : stop + 1;
      if (lf == end || *lf != '\n') break;
      at = lf + 1;
    }
  }
  position_ = static_cast<std::size_t>(at - base);
  return std::string_view(start, static_cast<std::size_t>(at - start));
}

}  // namespace core

// Every user of a line file has the runtime it belongs to.
#include "core/runtime.h"
