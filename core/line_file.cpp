#include "core/line_file.h"

#include <algorithm>
#include <cstring>

namespace core {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = '\x1a';
constexpr std::size_t kMessageBuffer = 512;
constexpr std::size_t kShortOutputBuffer = 128;
// The line read where there is none: empty, but pointing at something, as memcpy wants.
constexpr std::string_view kNoLine("", 0);

// Whether a file's opening bytes hold an LF and no CR, looking no further than a Ctrl-Z.
bool SavedWithLf(const char* bytes, std::size_t size) {
  size = std::min(size, kLineEndWindow);
  if (const void* ctrl_z = std::memchr(bytes, kCtrlZ, size)) {
    size = static_cast<std::size_t>(static_cast<const char*>(ctrl_z) - bytes);
  }
  return std::memchr(bytes, kLf, size) != nullptr && std::memchr(bytes, kCr, size) == nullptr;
}

}  // namespace

LineFile::LineFile(Runtime& runtime, std::size_t buffer_size)
    : runtime_(runtime), asked_size_(buffer_size) {}

LineFile::~LineFile() {
  ReleaseHandle();
  runtime_.ForgetFile(*this);
}

void LineFile::FailWith(int error, std::string_view reason) {
  if (reason.empty()) {
    Fail(error, false);
    return;
  }
  runtime_.About(error, this, {}, reason);
  runtime_.pending_ = error;
}

void LineFile::Fail(int error, bool writing) {
  // Access denied says why in the words of the operation: what is written needs the file and
  // its directory writable, what is read needs the file readable.
  std::string_view reason;
  if (error == kAccessDenied) {
    reason = writing ? "access denied: the file or its directory is read-only"
                     : "access denied: the file cannot be read";
  }
  // An unnamed replacement's failure is about no file (standard output is named "").
  runtime_.About(error, standard_ || !name_.empty() ? this : nullptr, {}, reason);
  runtime_.pending_ = error;
}

void LineFile::ReleaseHandle() {
  if (state_ != State::kReading && state_ != State::kWriting) return;
  if (!standard_) runtime_.host().Close(handle_);
  if (!temp_.empty()) runtime_.host().DiscardTemp(temp_);
  temp_.clear();
  state_ = name_.empty() && !standard_ ? State::kUnnamed : State::kClosed;
}

void LineFile::Name(std::string_view path) {
  ReleaseHandle();
  runtime_.ForgetFile(*this);
  name_ = path;
  state_ = State::kClosed;
  standard_ = false;
}

void LineFile::AttachStandard(Handle handle, bool writing) {
  name_.clear();
  handle_ = handle;
  standard_ = true;
  state_ = writing ? State::kWriting : State::kReading;
  device_ = writing && runtime_.host().IsCharDevice(handle);
  at_eof_ = false;
  position_ = end_ = 0;
  // Standard output carries the programs' few short messages: a small buffer leaves the memory
  // to the lists, and where memory is short (on DOS, where all of it is one segment) a smaller
  // one still.
  std::size_t size = runtime_.host().BufferSize() < 16 * 1024 ? kShortOutputBuffer : kMessageBuffer;
  MakeBuffer(writing ? size : 0);
}

void LineFile::MakeBuffer(std::size_t size) {
  if (buffer_) return;
  // At least the opening bytes that tell a file's line ends, so that every host reads as many.
  if (!size) size = asked_size_;
  buffer_size_ = size ? size : std::max(runtime_.host().BufferSize(), kLineEndWindow);
  buffer_ = std::make_unique_for_overwrite<char[]>(buffer_size_);
}

bool LineFile::Reopenable() {
  if (state_ == State::kUnnamed) {
    Fail(kNotNamed, false);
    return false;
  }
  if (state_ != State::kClosed) Close();
  return true;
}

void LineFile::OpenRead() {
  if (!Reopenable()) return;
  std::string path;
  int error = runtime_.names().ResolveExisting(name_, &path);
  if (!error) error = runtime_.host().OpenRead(path, &handle_);
  if (error) {
    Fail(error, false);
    return;
  }
  StartReading();
}

void LineFile::StartReading() {
  state_ = State::kReading;
  at_eof_ = false;
  read_lf_ = sniffed_ = false;
  position_ = end_ = 0;
  MakeBuffer();
}

void LineFile::OpenAreaFile() {
  // A host without areas opens the file as any other.
  if constexpr (!kGuardsAreas) {
    OpenRead();
  } else {
    if (!Reopenable()) return;
    std::string path;
    Host& host = runtime_.host();
    guard_.id = FileId{};
    int error = runtime_.names().ResolveExisting(name_, &path);
    // The host hears of the area's directory first (again for the area's next file).
    if (!error) error = host.EnterArea(HostParent(path));
    if (!error) error = host.OpenAreaFile(path, &handle_, &guard_.id);
    if (error) {
      FailWith(error, host.RefusalReason());
      return;
    }
    StartReading();
  }
}

void LineFile::Create() {
  if (!Reopenable()) return;
  Host& host = runtime_.host();
  bool exists = true;
  // An earlier output that failed on its way to the disk stops the program before it makes more.
  const int commit_error = host.CommitError();
  int error = commit_error;
  if (!error) error = runtime_.names().ResolveForCreate(name_, &target_, &exists);
  if (!error) error = host.CreateTemp(target_, &handle_, &temp_);
  if (!error && exists) {
    // Creating truncates: from here on an earlier file of this name is gone, so that a stop
    // before the close can never leave an old output to be taken for this run's.
    error = host.Remove(target_);
    if (error) {
      host.Close(handle_);
      host.DiscardTemp(temp_);
      temp_.clear();
    }
  }
  if (error) {
    if (error == commit_error) {
      // An earlier output that failed on its way to the disk: no file of this run to name.
      runtime_.About(error, nullptr, "writing to disk", {});
      runtime_.pending_ = error;
    } else {
      Fail(error, true);
    }
    return;
  }
  runtime_.names().NoteFile(target_);
  state_ = State::kWriting;
  device_ = false;
  write_lf_ = false;
  position_ = 0;
  MakeBuffer();
}

void LineFile::CreateReplacement(const std::string& target) {
  if (state_ != State::kUnnamed && !Reopenable()) return;
  standard_ = false;
  if (int error = runtime_.host().CreateTemp(target, &handle_, &temp_)) {
    temp_.clear();
    Fail(error, true);
    return;
  }
  state_ = State::kWriting;
  device_ = false;
  write_lf_ = false;
  position_ = 0;
  MakeBuffer();
}

void LineFile::FlushToDisk() {
  if (state_ != State::kWriting || temp_.empty() || runtime_.pending()) return;
  int error = WriteOut();
  if (!error) error = runtime_.host().FlushOutput(handle_);
  if (error) Fail(error, true);
}

void LineFile::Replace(const std::string& target, const FileId& expected) {
  // A replacement that missed a write while an error was pending is incomplete: it goes.
  if (runtime_.pending()) {
    ReleaseHandle();
    return;
  }
  if (state_ != State::kWriting || temp_.empty()) {
    Fail(kNotOpenForWriting, true);
    return;
  }
  Host& host = runtime_.host();
  int error = WriteOut();
  if (!error) {
    // The host removes the temporary file when the replacement fails.
    error = host.ReplaceTemp(handle_, temp_, target, expected);
  } else {
    host.Close(handle_);
    host.DiscardTemp(temp_);
  }
  temp_.clear();
  state_ = name_.empty() ? State::kUnnamed : State::kClosed;
  if (error) Fail(error, true);
}

void LineFile::Erase() {
  if (!Reopenable()) return;
  std::string path;
  int error = runtime_.names().ResolveExisting(name_, &path);
  if (error == kFileNotFound) return;
  if (!error) error = runtime_.host().Remove(path);
  if (error) Fail(error, true);
}

bool LineFile::Fill() {
  if (at_eof_) return false;
  // What is left unread (the start of a line) moves to the buffer's start, and the file is read
  // on behind it, so that a line shorter than the buffer always lies whole in it.
  std::size_t kept = end_ - position_;
  if (kept > 0 && position_ > 0) std::memmove(buffer_.get(), buffer_.get() + position_, kept);
  position_ = 0;
  end_ = kept;
  char* into = buffer_.get() + kept;
  std::size_t got = 0;
  int error = runtime_.host().Read(handle_, into, buffer_size_ - kept, &got);
  if (!error && !sniffed_) {
    // The line ends are told from the opening bytes, so a read that gives fewer is followed
    // by more until they are all in or the file ends.
    for (std::size_t more = got; !error && more > 0 && got < kLineEndWindow; got += more) {
      error = runtime_.host().Read(handle_, into + got, kLineEndWindow - got, &more);
    }
  }
  if (error) Fail(error, false);
  if (!sniffed_) {
    sniffed_ = true;
    if (!error) read_lf_ = SavedWithLf(buffer_.get(), got);
  }
  if (error || got == 0) {
    at_eof_ = true;
    if (error) position_ = end_ = 0;
    return false;
  }
  end_ = kept + got;
  // Nothing from a Ctrl-Z on is part of the file: what was read ends there, and no more is.
  if (const void* ctrl_z = std::memchr(into, kCtrlZ, got)) {
    end_ = static_cast<std::size_t>(static_cast<const char*>(ctrl_z) - buffer_.get());
    at_eof_ = true;
  }
  return end_ > kept;
}

LineEnds LineFile::line_ends() {
  if (state_ != State::kReading) return LineEnds::kCrLf;
  if (!sniffed_ && !runtime_.pending() && position_ == end_) Fill();
  return read_lf_ ? LineEnds::kLf : LineEnds::kCrLf;
}

std::string_view LineFile::OpeningBytes() {
  if (state_ != State::kReading) return {};
  if (!sniffed_ && !runtime_.pending() && position_ == end_) Fill();
  if (position_ != 0) return {};
  return std::string_view(buffer_.get(), end_);
}

bool LineFile::AtEnd() {
  if (runtime_.pending()) return false;
  if (state_ != State::kReading) {
    Fail(kNotOpenForReading, false);
    return false;
  }
  return position_ == end_ && !Fill();
}

std::string_view LineFile::ReadLineView() {
  for (;;) {
    std::string_view line, line_end;
    if (ReadBufferedLine(&line, &line_end)) return line;
    if (runtime_.pending()) return kNoLine;
    if (state_ != State::kReading) {
      Fail(kNotOpenForReading, false);
      return kNoLine;
    }
    if (at_eof_) return kNoLine;  // nothing is left
    if (end_ - position_ == buffer_size_) return SpillLine();
    Fill();
  }
}

std::string_view LineFile::SpillLine() {
  // A line longer than the buffer is put together in a text of its own: memory that runs out
  // from here until the file is closed ran out for a line of this file.
  runtime_.growing_ = this;
  spill_.clear();
  // Room for twice the buffer from the start: growing from the buffer's size would need the
  // old text and the new one at once, which on DOS is memory a line of a few KB needs.
  if (spill_.capacity() < 2 * buffer_size_) spill_.reserve(2 * buffer_size_);
  for (;;) {
    if (position_ == end_ && !Fill()) return spill_;
    const char* start = buffer_.get() + position_;
    std::size_t left = end_ - position_;
    const char* stop = LineEnd(start, left);
    std::size_t span = stop ? static_cast<std::size_t>(stop - start) : left;
    if (kGuardsAreas && span > guard_.limit->longest - spill_.size()) {
      FailWith(guard_.limit->error, guard_.limit->reason);
      return spill_;
    }
    spill_.append(start, span);
    position_ += span;
    if (!stop) continue;
    ++position_;
    if (*stop == kLf) return spill_;
    // A CR, then one LF right behind it.
    if (position_ == end_ && !Fill()) return spill_;
    if (buffer_[position_] == kLf) ++position_;
    return spill_;
  }
}

void LineFile::ReadLine(std::string* line) {
  std::string_view view = ReadLineView();
  if (view.size() > kMessageBuffer) runtime_.growing_ = this;
  line->assign(view);
}

int LineFile::WriteOut() {
  if (position_ == 0) return 0;
  int error = runtime_.host().Write(handle_, buffer_.get(), position_);
  position_ = 0;
  return error;
}

void LineFile::WriteText(std::string_view text) {
  if (runtime_.pending()) return;
  if (state_ != State::kWriting) {
    Fail(kNotOpenForWriting, true);
    return;
  }
  if (text.size() >= buffer_size_ / 2 && !device_) {
    // A long text (a run of lines straight from another file's buffer) goes to the file as it
    // is, behind what the buffer holds, rather than through it.
    int error = WriteOut();
    if (!error) error = runtime_.host().Write(handle_, text.data(), text.size());
    if (error) Fail(error, true);
    return;
  }
  while (!text.empty()) {
    if (position_ == buffer_size_) {
      if (int error = WriteOut()) {
        Fail(error, true);
        return;
      }
    }
    std::size_t n = std::min(text.size(), buffer_size_ - position_);
    std::memcpy(buffer_.get() + position_, text.data(), n);
    position_ += n;
    text.remove_prefix(n);
  }
}

void LineFile::EndLine() {
  WriteText(line_end());
  if (device_ && !runtime_.pending()) {
    if (int error = WriteOut()) Fail(error, true);
  }
}

void LineFile::WriteLine(std::string_view text) {
  std::size_t line_end = write_lf_ ? 1 : 2;
  if (runtime_.pending() == 0 && state_ == State::kWriting && !device_ &&
      text.size() + line_end <= buffer_size_ - position_) {
    // A line that fits the buffer whole, as most do: one copy.
    char* at = buffer_.get() + position_;
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
    if (!write_lf_) *at++ = kCr;
    *at = kLf;
    position_ += text.size() + line_end;
    return;
  }
  WriteText(text);
  EndLine();
}

[[gnu::noinline]] void LineFile::Flush() {
  if (state_ != State::kWriting || runtime_.pending()) return;
  if (int error = WriteOut()) Fail(error, true);
}

void LineFile::Close() {
  if (state_ != State::kReading && state_ != State::kWriting) {
    Fail(kNotOpen, false);
    return;
  }
  Host& host = runtime_.host();
  // An output that missed a write while an error was pending is incomplete: never commit it.
  bool complete = runtime_.pending() == 0;
  const bool writing = state_ == State::kWriting;
  int error = state_ == State::kWriting ? WriteOut() : 0;
  if (!temp_.empty() && complete && !error) {
    // The host flushes, closes and renames; on a failure it removes the temporary file itself.
    error = host.CommitTemp(handle_, temp_, target_);
    runtime_.NoteCommit();
  } else {
    int close_error = standard_ ? 0 : host.Close(handle_);
    if (close_error) error = close_error;
    if (!temp_.empty()) host.DiscardTemp(temp_);
  }
  temp_.clear();
  if (!standard_) state_ = State::kClosed;
  // A long line's text goes with its file, so that the next file has the memory (on DOS, a
  // few kilobytes are all there is).
  if (spill_.capacity() > 256) std::string().swap(spill_);
  if (runtime_.growing_ == this) runtime_.growing_ = nullptr;
  if (error) Fail(error, writing);
}

void LineFile::ReleaseBuffer() {
  if (state_ == State::kReading || state_ == State::kWriting) return;
  buffer_.reset();
  position_ = end_ = 0;
}

}  // namespace core
