#include "core/line_file.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace core {

void OutOfMemoryStop();

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = '\x1a';
constexpr std::size_t kMessageBuffer = 512;
constexpr std::size_t kShortOutputBuffer = 128;
// The line read where there is none: empty, but pointing at something, as memcpy wants.
constexpr std::string_view kNoLine("", 0);

// The runtime whose failure stop ends the program when memory runs out.
Runtime* g_runtime = nullptr;

void OutOfMemory() {
  OutOfMemoryStop();
}

// Writes `value` as `digits` digits of `base`, upper case, with leading zeros.
void AppendDigits(std::string* text, std::uint32_t value, unsigned base, int digits) {
  char buffer[8];
  for (int i = digits - 1; i >= 0; --i) {
    buffer[i] = "0123456789ABCDEF"[value % base];
    value /= base;
  }
  text->append(buffer, static_cast<std::size_t>(digits));
}

// Whether a file's opening bytes hold an LF and no CR, looking no further than a Ctrl-Z.
bool SavedWithLf(const char* bytes, std::size_t size) {
  size = std::min(size, kLineEndWindow);
  if (const void* ctrl_z = std::memchr(bytes, kCtrlZ, size)) {
    size = static_cast<std::size_t>(static_cast<const char*>(ctrl_z) - bytes);
  }
  return std::memchr(bytes, kLf, size) != nullptr && std::memchr(bytes, kCr, size) == nullptr;
}

// The error numbers' reasons in plain words, each behind the byte of its number.
constexpr char kReasons[] =
    "\x01invalid function\0"
    "\x02"
    "file not found\0"
    "\x03path not found\0"
    "\x04too many open files\0"
    "\x05"
    "access denied\0"
    "\x06invalid handle\0"
    "\x08not enough memory\0"
    "\x0Dinvalid data\0"
    "\x0Finvalid drive\0"
    "\x11not the same device\0"
    "\x1Fgeneral failure\0"
    "\x20sharing violation: the file is in use\0"
    "\x50"
    "file exists: no free temporary name beside it\0"
    "\x57invalid parameter\0"
    "\x65"
    "disk full\0"
    "\x6D"
    "broken pipe: nothing reads the output\0"
    // The device errors that DOS reports through its critical-error hook: 150 plus the
    // device's error code.
    "\x96"
    "disk write-protected\0"
    "\x97unknown unit\0"
    "\x98"
    "drive not ready\0"
    "\x99unknown command\0"
    "\x9A"
    "data error (CRC)\0"
    "\x9B"
    "bad request length\0"
    "\x9Cseek error\0"
    "\x9Dunknown media type\0"
    "\x9Esector not found\0"
    "\x9Fprinter out of paper\0"
    "\xA0write fault\0"
    "\xA1read fault\0"
    "\xA2"
    "device failure\0";

// Where a path's file name starts: past its last "\\", "/" or ":"; 0 when it has none.
[[gnu::noinline]] std::size_t NameStartOf(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && path[start - 1] != '\\' && path[start - 1] != '/' && path[start - 1] != ':') {
    --start;
  }
  return start;
}

// One line on standard error, put together in a small buffer of its own so that it needs no
// memory: memory may be what ran out.
class ErrorLine {
 public:
  explicit ErrorLine(Host& host) : host_(host) {}
  ~ErrorLine() { Flush(); }
  // Control characters in a name from a list would break the line or drive the terminal:
  // a shown text has them as "?".
  [[gnu::noinline]] void Add(const char* text, std::size_t size, bool shown) {
    for (std::size_t i = 0; i < size; ++i) {
      char c = text[i];
      auto byte = static_cast<unsigned char>(c);
      if (shown && (byte < 0x20 || byte == 0x7F)) c = '?';
      if (size_ == sizeof buffer_) Flush();
      buffer_[size_++] = c;
    }
  }
  void Add(const char* text) { Add(text, __builtin_strlen(text), false); }
  void Show(std::string_view text) { Add(text.data(), text.size(), true); }
  [[gnu::noinline]] void AddNumber(unsigned value) {
    char digits[10];
    std::size_t n = sizeof digits;
    do {
      digits[--n] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    Add(digits + n, sizeof digits - n, false);
  }

 private:
  void Flush() {
    if (size_) host_.Write(kStandardError, buffer_, size_);
    size_ = 0;
  }

  Host& host_;
  char buffer_[128];
  std::size_t size_ = 0;
};

// "Corvane.Dat line 3 (C:\\FILES): ", an empty line as the root's list. Reached only through
// SetListedLine, so that a program that names no lines does not carry it.
void AddListed(void* line, const Runtime::Listed& listed) {
  ErrorLine& out = *static_cast<ErrorLine*>(line);
  out.Add(listed.file);
  out.Add(" line ");
  out.AddNumber(listed.number);
  if (listed.line.empty()) {
    out.Add(" (an empty line: the root's list): ");
  } else {
    out.Add(" (");
    out.Show(listed.line);
    out.Add("): ");
  }
}

}  // namespace

// The failure stop when memory runs out: for a line of the file that was growing one, if any.
void OutOfMemoryStop() {
  Runtime& runtime = *g_runtime;
  const LineFile* growing = runtime.growing_;
  runtime.About(kNotEnoughMemory, growing, {},
                growing ? "not enough memory for a line this long" : std::string_view());
  runtime.FailureStop(kNotEnoughMemory, CORE_HERE());
}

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
  runtime_.About(error, this, {}, reason);
  runtime_.pending_ = error;
}

void LineFile::ReleaseHandle() {
  if (state_ != State::kReading && state_ != State::kWriting) return;
  if (!standard_) runtime_.host().Close(handle_);
  if (!temp_.empty()) runtime_.host().DiscardTemp(temp_);
  temp_.clear();
  state_ = State::kClosed;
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
  buffer_ = std::make_unique<char[]>(buffer_size_);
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

Runtime::Runtime(Host& host) : host_(host), output_(*this) {
  g_runtime = this;
  std::set_new_handler(OutOfMemory);
  host_.names().Forget();  // a run sees the disk as it is when it starts
  output_.AttachStandard(kStandardOutput, true);
}

void Runtime::CheckFailed(const char* file, unsigned line) {
  if (host_.BreakRequested()) BreakStop();
  FailureStop(pending_, Place{file, line});
}

void Runtime::Settle() {
  if (int error = host_.Settle()) {
    set_pending(error);
    About(error, nullptr, "writing to disk", {});
  }
}

void Runtime::set_program(std::string_view name) {
  program_.assign(name);
  // DOS shows its programs' names in upper case.
  if constexpr (kHostFamily == HostFamily::kDos) {
    for (char& c : program_) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
}

void Runtime::About(int number, const LineFile* file, std::string_view subject,
                    std::string_view reason) {
  about_ = number;
  pending_file_ = file;
  subject_ = subject;
  reason_ = reason;
}

void Runtime::set_pending(int number) {
  pending_ = number;
  About(number, nullptr, {}, {});
}

void Runtime::set_pending(int number, std::string_view subject, std::string_view reason) {
  text_.assign(subject);
  text_.append(reason);
  pending_ = number;
  About(number, nullptr, std::string_view(text_.data(), subject.size()),
        std::string_view(text_.data() + subject.size(), reason.size()));
}

void Runtime::ForgetFile(const LineFile& file) {
  if (growing_ == &file) growing_ = nullptr;
  if (pending_file_ != &file) return;
  // The failure outlives the file's name: it keeps a copy (standard output's line file goes
  // only with the runtime).
  text_ = file.name();
  subject_ = text_;
  pending_file_ = nullptr;
}

void Runtime::NormalStop(int status) {
  // A normal end promises that what the program wrote is on disk under its final names.
  if (committed_) {
    if (int error = host_.Settle()) {
      About(error, nullptr, "writing to disk", {});
      FailureStop(error, CORE_HERE());
    }
  }
  pending_ = 0;
  output_.Close();
  // Output that could not be written out is a failure, not a normal end.
  if (pending_) FailureStop(pending_, CORE_HERE());
  host_.Exit(status);
  __builtin_trap();  // Exit does not return
}

void Runtime::FailureStop(int number, Place place) {
  // What the failure is about is taken first: writing out standard output may fail as well.
  const bool known = about_ == number;
  const LineFile* file = pending_file_;
  std::string_view subject = subject_;
  std::string_view reason = reason_;
  // Standard output is written out first, so the failure line comes after everything else.
  pending_ = 0;
  output_.Close();
  std::string line = "Runtime error ";
  AppendDigits(&line, static_cast<std::uint32_t>(number), 10, 3);
  line += " at ";
  line += PlaceText(place);
  line += ".\r\n";
  host_.Write(kStandardOutput, line.data(), line.size());
  if (!known) {
    file = nullptr;
    subject = reason = {};
  }
  if (file) {
    subject = file->name();
    if (subject.empty()) subject = "standard output";
  }
  WriteReason(number, subject, reason);
  host_.Exit(number);
  __builtin_trap();
}

void Runtime::WriteReason(int number, std::string_view subject, std::string_view reason) {
  ErrorLine out(host_);
  if (!program_.empty()) {
    out.Show(program_);
    out.Add(": ");
  }
  if (listed_.file) listed_writer_(&out, listed_);
  bool drive = false;
  if (reason.empty()) {
    reason = StandardReason(number);
    std::size_t name = NameStartOf(subject);
    if (number == kPathNotFound && name > 0) {
      // The directory that is not there: before the last separator; a root or a drive's
      // current directory ("C:\\", "\\", "C:") keeps it.
      bool whole = name == 1 || subject[name - 1] == ':' || (name == 3 && subject[1] == ':');
      subject = std::string_view(subject.data(), whole ? name : name - 1);
    } else if (name == subject.size() && name > 1 && subject[name - 1] != ':' &&
               !(name == 3 && subject[1] == ':')) {
      subject.remove_suffix(1);  // a directory, named without its last backslash
    } else if (number == kFileNotFound && !subject.empty() && name == 0) {
      reason = "file not found in the current directory";
    } else if (number == kUnknownDrive && subject.size() >= 2 && subject[1] == ':') {
      subject = std::string_view(subject.data(), 2);
      drive = true;
    }
  }
  if (!subject.empty()) {
    out.Show(subject);
    out.Add(": ");
  }
  if (drive) {
    // Where drive letters are the system's own, the drive is not there; elsewhere no
    // DOSDRIVE_<L> maps the letter to a directory.
    out.Add("drive ");
    out.Add(subject.data(), 1, true);
    if (host_.NativeDosPaths()) {
      out.Add(" is not there");
    } else {
      out.Add(" has no DOSDRIVE_");
      out.Add(subject.data(), 1, true);
    }
  } else {
    out.Show(reason);
  }
  out.Add(" (error ");
  out.AddNumber(static_cast<unsigned>(number));
  out.Add(host_.NativeDosPaths() ? ")\r\n" : ")\n");
}

void Runtime::SetListedLine(const char* file, unsigned number, std::string_view line) {
  listed_ = Listed{file, number, line};
  listed_writer_ = AddListed;
}

void Runtime::BreakStop() {
  pending_ = 0;
  output_.Close();
  host_.Exit(255);
  __builtin_trap();
}

std::string PlaceText(Place place) {
  // The file's own name, without its directory, so that the text does not depend on where
  // the source was built.
  std::string_view file = place.file;
  std::size_t slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::uint32_t hash = 2166136261u;
  for (char c : file) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  std::string text;
  AppendDigits(&text, (hash ^ (hash >> 16)) & 0xFFFFu, 16, 4);
  text += ':';
  AppendDigits(&text, place.line & 0xFFFFu, 16, 4);
  return text;
}

// For a number that the table has no words for, "device error" or "failed".
std::string_view StandardReason(int number) {
  for (const char* entry = kReasons; *entry; entry += std::strlen(entry) + 1) {
    if (static_cast<unsigned char>(*entry) == number) return entry + 1;
  }
  if (number >= kNotNamed && number <= kNotOpenForWriting) {
    return "a file used wrongly (a fault of the program)";
  }
  return number > kDeviceFault && number < kWriteProtected + 32 ? "device error" : "failed";
}

}  // namespace core
