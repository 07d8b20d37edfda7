#include "core/runtime.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "core/conventions.h"
#include "core/number_text.h"

namespace core {

void OutOfMemoryStop();

namespace {

// The runtime whose failure stop ends the program when memory runs out.
Runtime* g_runtime = nullptr;

// Memory that runs out again in the stop (a host that needs some to write a line to its
// terminal) ends the program at once: a stop inside the stop would never end.
void OutOfMemoryAgain() {
  std::set_new_handler(nullptr);
  g_runtime->host().Exit(kNotEnoughMemory);
}

void OutOfMemory() {
  std::set_new_handler(OutOfMemoryAgain);
  OutOfMemoryStop();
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

// One line of a stop on standard output or standard error, put together in a small buffer of
// its own so that it needs no memory: memory may be what ran out. Written out by Flush.
class StopLine {
 public:
  StopLine(Host& host, Handle handle) : host_(host), handle_(handle) {}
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
  [[gnu::noinline]] void AddNumber(unsigned long value, unsigned base = 10, unsigned width = 1) {
    const NumberText digits(value, base, width);
    Add(digits.view().data(), digits.view().size(), false);
  }
  void Flush() {
    if (size_) host_.Write(handle_, buffer_, size_);
    size_ = 0;
  }

 private:
  Host& host_;
  Handle handle_;
  char buffer_[128];
  std::size_t size_ = 0;
};

// "Corvane.Dat line 3 (C:\\FILES): ", an empty line as the root's list. Reached only through
// SetListedLine, so that a program that names no lines does not carry it.
void AddListed(void* line, const Runtime::Listed& listed) {
  StopLine& out = *static_cast<StopLine*>(line);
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

// The hash of a source file's own name, without its directory, so that the place text does not
// depend on where the source was built.
std::uint32_t FileHash(std::string_view file) {
  std::size_t slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::uint32_t hash = 2166136261u;
  for (char c : file) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return (hash ^ (hash >> 16)) & 0xFFFFu;
}

}  // namespace

// The failure stop when memory runs out: for a line of the file that was growing one, if any.
void OutOfMemoryStop() {
  Runtime& runtime = *g_runtime;
  const LineFile* growing = runtime.growing_;
  runtime.About(kNotEnoughMemory, growing, {}, growing ? kLineTooLong : std::string_view());
  runtime.FailureStop(kNotEnoughMemory, CORE_HERE());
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
  if constexpr (kUpperCaseNames) {
    for (char& c : program_) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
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
  StopLine line(host_, kStandardOutput);
  line.Add("Runtime error ");
  line.AddNumber(static_cast<std::uint32_t>(number), 10, 3);
  line.Add(" at ");
  line.AddNumber(FileHash(place.file), 16, 4);
  line.Add(":");
  line.AddNumber(place.line & 0xFFFFu, 16, 4);
  line.Add(".\r\n");
  line.Flush();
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
  StopLine out(host_, kStandardError);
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
  out.Flush();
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
  std::string text(NumberText(FileHash(place.file), 16, 4).view());
  text += ':';
  text += NumberText(place.line & 0xFFFFu, 16, 4).view();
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
