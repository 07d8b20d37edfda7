#include "hosts/dos/dos_dir_table.h"

#include <cstring>

#include "core/dos_names.h"
#include "core/host.h"
#include "hosts/dos/dos_host.h"

extern "C" {
extern volatile std::uint8_t dos_break_flag;
extern volatile std::uint16_t dos_critical_error;
}

namespace core {
namespace {

using dos::kAnyFile;  // as the presence test asks
using dos::kDevice;
using dos::kDirectoryBit;
using dos::kVolumeLabel;
constexpr std::uint32_t kForm = DosDirTable::kFormBytes;  // "NAME.EXT", blank-padded
constexpr std::uint16_t kEmpty = 0xFFFF;                  // an index slot without a record
// At most 65,536 index slots, one and a half times the names: more than DOS's conventional
// memory could hold the names of, so no real directory is left out by it.
constexpr std::uint32_t kMostNames = 43690;

// The far-memory routines: bytes at segment:offset, reached through ES (or DS for a read) with
// the string instructions; every other segment register is as it was afterwards. Inlined:
// they run for every probe of every lookup.
[[gnu::always_inline]] inline void FarRead(void* to, std::uint16_t segment, std::uint16_t offset,
                                           std::uint16_t n) {
  asm volatile("pushw %%ds\n\tmovw %w3, %%ds\n\trep movsb\n\tpopw %%ds"
               : "+D"(to), "+S"(offset), "+c"(n)
               : "r"(segment)
               : "memory");
}

[[gnu::always_inline]] inline std::uint16_t FarWord(std::uint16_t segment, std::uint16_t offset) {
  std::uint16_t value;
  asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovw %%es:(%%bx), %0\n\tpopw %%es"
               : "=r"(value)
               : "r"(segment), "b"(offset)
               : "memory");
  return value;
}

[[gnu::always_inline]] inline void FarPutWord(std::uint16_t segment, std::uint16_t offset,
                                              std::uint16_t value) {
  asm volatile("pushw %%es\n\tmovw %w0, %%es\n\tmovw %w2, %%es:(%%bx)\n\tpopw %%es"
               :
               : "r"(segment), "b"(offset), "r"(value)
               : "memory");
}

[[gnu::always_inline]] inline bool FarEqual(std::uint16_t segment, std::uint16_t offset,
                                            const char* bytes, std::uint16_t n) {
  bool equal;
  asm volatile("pushw %%es\n\tmovw %w4, %%es\n\tcmpw %%cx, %%cx\n\trepe cmpsb\n\tpopw %%es"
               : "+D"(offset), "+S"(bytes), "+c"(n), "=@ccz"(equal)
               : "r"(segment)
               : "memory");
  return equal;
}

void FarFill(std::uint16_t segment, std::uint16_t offset, std::uint8_t value, std::uint16_t n) {
  asm volatile("pushw %%es\n\tmovw %w3, %%es\n\trep stosb\n\tpopw %%es"
               : "+D"(offset), "+c"(n)
               : "a"(value), "r"(segment)
               : "memory");
}

// Find next (4Fh), called once for each name of a directory: dos::Call with no registers to
// pass but AX.
int FindNext() {
  dos_critical_error = 0;
  std::uint16_t ax = 0x4F00;
  bool carry;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry) : : "bx", "cx", "dx", "si", "di", "memory");
  if (dos_critical_error) return dos_critical_error;
  return carry ? ax : 0;
}

// A byte offset in the block as segment and offset: the offset stays below 16, so a run of up
// to 65,520 bytes from it lies in one segment.
struct Far {
  std::uint16_t segment;
  std::uint16_t offset;
};
Far At(std::uint16_t base, std::uint32_t at) {
  return Far{static_cast<std::uint16_t>(base + (at >> 4)), static_cast<std::uint16_t>(at & 15)};
}

// The hash of a name's form: its twelve bytes as three dwords, a multiply each.
[[gnu::always_inline]] inline std::uint16_t Hash(const char* form) {
  std::uint32_t a, b, c;
  std::memcpy(&a, form, 4);
  std::memcpy(&b, form + 4, 4);
  std::memcpy(&c, form + 8, 4);
  constexpr std::uint32_t kMul = 0x9E3779B1u;
  return static_cast<std::uint16_t>((((a * kMul + b) * kMul + c) * kMul) >> 16);
}

// The index's slots for `names` names: a power of two at least one and a half times as many.
std::uint32_t Slots(std::uint32_t names) {
  std::uint32_t slots = 16;
  while (slots < names + names / 2) slots *= 2;
  return slots;
}

// The index starts at a paragraph, so that a slot is reached from one segment.
std::uint32_t IndexStart(std::uint32_t names) {
  return (names * kForm + 15) & ~std::uint32_t{15};
}

// Bytes DOS keeps in a name as they are, in every version and country: letters, digits and
// ! # $ % & ' ( ) - @ ^ _ ` { } ~, each as DOS writes it (lower-case letters raised); 1 for the
// dot, 0 for every other byte below 80h.
constexpr char kDot = 1;
constexpr auto kNameBytes = [] {
  struct Bytes {
    char as_kept[128] = {};
  } bytes;
  for (int c = 0; c < 128; ++c) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    for (char sign : std::string_view("!#$%&'()-@^_`{}~")) plain = plain || c == sign;
    if (plain) bytes.as_kept[c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  bytes.as_kept[static_cast<int>('.')] = kDot;
  return bytes;
}();

// A byte of a name as DOS keeps it, kDot, or 0 (a byte above 7Fh is the country's).
[[gnu::always_inline]] inline char AsKept(char c) {
  auto byte = static_cast<std::uint8_t>(c);
  return byte < 128 ? kNameBytes.as_kept[byte] : 0;
}

// A name as find next gives it, when it is a plain 8.3 name that DOS takes as it is: one to
// eight plain bytes, then either nothing or a dot and one to three plain bytes, blank-padded
// to twelve bytes ("FILE.ZIP    "), as a list's columns hold it; with the hash of that form.
// One table look a byte tells a plain byte, the dot and any other.
[[gnu::always_inline]] inline bool FormAndHash(std::string_view name, char* form,
                                               std::uint16_t* hash) {
  std::memset(form, ' ', kForm);
  const char* at = name.data();
  const char* end = at + name.size();
  char* to = form;
  for (; at != end; ++at) {
    char c = AsKept(*at);
    if (c == kDot) break;
    if (!c || to == form + 8) return false;
    *to++ = c;
  }
  if (to == form) return false;
  if (at != end) {
    *to++ = '.';
    char* ext = to;
    for (++at; at != end; ++at) {
      char c = AsKept(*at);
      if (c == 0 || c == kDot || to == ext + 3) return false;
      *to++ = c;
    }
    if (to == ext) return false;  // "FILE." is DOS's to read
  }
  *hash = Hash(form);
  return true;
}

// Whether `n` bytes at `a` and `b` are the same: a string instruction, no call.
[[gnu::always_inline]] inline bool NearEqual(const char* a, const char* b, std::uint16_t n) {
  bool equal;
  asm volatile("cmpw %%cx, %%cx\n\trepe cmpsb"
               : "+D"(a), "+S"(b), "+c"(n), "=@ccz"(equal)
               :
               : "memory");
  return equal;
}

// Each byte that a plain name's form holds as it stands (upper-case letters, digits, the
// signs DOS keeps, the dot) as itself; every other byte as a byte it is not (the NUL as 1).
constexpr auto kStored = [] {
  struct Bytes {
    unsigned char of[256] = {};
  } bytes;
  for (int c = 0; c < 128; ++c) {
    char kept = kNameBytes.as_kept[c];
    if (kept == c || kept == kDot) bytes.of[c] = static_cast<unsigned char>(c);
  }
  bytes.of[0] = 1;
  return bytes;
}();

// The form of a name as find next gives it in the transfer area ("NAME.EXT", NUL-ended, as
// DOS keeps it), stored at segment:offset, or false when no plain name's form can be it (a
// byte that is not plain as it stands: a lower-case letter, a byte above 7Fh, a blank), so
// that such a name is left out and a line's columns that hold it as they stand are never
// taken for it. This is done for every file of an area: a byte is told and stored in five
// instructions, straight into the table, and the blanks behind the name are one more.
[[gnu::always_inline]] inline bool StoreFound(const char* found, std::uint16_t segment,
                                              std::uint16_t offset) {
  if (found[0] == 0) return false;
  const char* start = found;
  const std::uint16_t start_offset = offset;
  std::uint16_t left = kForm;
  std::uint16_t last;  // AH: the byte that ended the name, 0 for its NUL
  asm volatile(
      "pushw %%es\n\t"
      "movw %w5, %%es\n"
      "1:\n\t"
      "lodsb\n\t"
      "movb %%al, %%ah\n\t"
      "xlatb\n\t"
      "cmpb %%al, %%ah\n\t"
      "jne 2f\n\t"
      "stosb\n\t"
      "loop 1b\n\t"
      "lodsb\n\t"  // twelve bytes: the thirteenth must end the name
      "movb %%al, %%ah\n"
      "2:\n\t"
      "movb $0x20, %%al\n\t"
      "rep stosb\n\t"
      "popw %%es"
      : "+S"(found), "+D"(offset), "+c"(left), "=a"(last)
      : "b"(kStored.of), "r"(segment)
      : "cc", "memory");
  if ((last >> 8) != 0) return false;
  // DOSBox's FAT code gives a name without an extension as "NAME.": the dot is no part of it.
  auto length = static_cast<std::uint16_t>(found - start - 1);
  if (length > 1 && start[length - 1] == '.') FarFill(segment, start_offset + length - 1, ' ', 1);
  return true;
}

// The same form in near memory, for the few names that may be a device's.
bool FoundForm(const char* found, char* form) {
  std::memset(form, ' ', kForm);
  std::uint16_t i = 0;
  for (; i < kForm && found[i]; ++i) form[i] = found[i];
  if (i > 1 && form[i - 1] == '.') form[i - 1] = ' ';
  return i > 0;
}

// The standard devices, whatever the device chain holds: find first answers for them in any
// directory, with any extension.
constexpr const char* kStandardDevices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                            "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};

}  // namespace

std::uint32_t DosDirTableBytes(std::uint32_t names) {
  return IndexStart(names) + 2 * Slots(names);
}

void DosDirTable::Start() {
  // The program's block is already what it needs: the start-up gave the rest back to DOS.
  for (const char* name : kStandardDevices) {
    std::memset(devices_[device_count_], ' ', 8);
    std::memcpy(devices_[device_count_], name, std::strlen(name));
    ++device_count_;
  }
  // The installed character devices: DOS's chain of device headers from the NUL device at 22h
  // in the list of lists (52h), each a far pointer to the next, attributes (bit 15: character
  // device) and the name at 0Ah. Bounded: a chain that does not end is read no further.
  std::uint16_t list_segment, list_offset;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %%ax\n\tpopw %%es"
               : "=a"(list_segment), "=b"(list_offset)
               : "a"(static_cast<std::uint16_t>(0x5200))
               : "memory");
  std::uint16_t segment = list_segment, offset = static_cast<std::uint16_t>(list_offset + 0x22);
  for (int steps = 0; steps < 64 && offset != 0xFFFF; ++steps) {
    struct {
      std::uint16_t next_offset, next_segment, attributes, strategy, interrupt;
      char name[8];
    } header;
    FarRead(&header, segment, offset, sizeof header);
    if ((header.attributes & 0x8000) && device_count_ < 32) {
      std::memcpy(devices_[device_count_++], header.name, 8);
    }
    offset = header.next_offset;
    segment = header.next_segment;
  }
  for (std::size_t i = 0; i < device_count_; ++i) {
    auto first = static_cast<std::uint8_t>(devices_[i][0]);
    device_first_[first >> 3] |= static_cast<std::uint8_t>(1 << (first & 7));
  }
}

void DosDirTable::SetArea(std::string_view dos_prefix) {
  Release();
  if (dos_prefix.empty()) return;
  char last = dos_prefix.back();
  if (last != '\\' && last != '/') return;
  // A NUL would end the path DOS is given: such an area's names are all absent, as Present
  // answers without the table.
  if (dos_prefix.find('\0') != std::string_view::npos) return;
  area_ = dos_prefix;
  state_ = State::kUnread;
}

void DosDirTable::Release() {
  if (segment_) {
    std::uint16_t ax = 0x4900;
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es"
                 : "+a"(ax)
                 : "r"(segment_)
                 : "cc", "memory");
  }
  segment_ = 0;
  size_ = count_ = 0;
  index_segment_ = mask_ = 0;
  area_.clear();
  state_ = State::kNone;
}

// FormAndHash, in one place for every caller.
[[gnu::noinline]] static bool FormOf(std::string_view name, char* form, std::uint16_t* hash) {
  return FormAndHash(name, form, hash);
}

bool DosDirTable::PlainForm(std::string_view name, char* form) {
  std::uint16_t hash;
  return FormOf(name, form, &hash);
}

bool DosDirTable::PlainName(std::string_view name) const {
  char form[kForm];
  std::uint16_t hash;
  return NameForm(name, form, &hash);
}

bool DosDirTable::NameForm(std::string_view name, char* form, std::uint16_t* hash) const {
  return FormOf(name, form, hash) && !IsDevice(form);
}

bool DosDirTable::IsDevice(const char* form) const {
  auto first = static_cast<std::uint8_t>(form[0]);
  if ((device_first_[first >> 3] & (1 << (first & 7))) == 0) return false;
  // The name before its dot, blank-padded to eight bytes, as the devices' names are kept.
  char base[8];
  std::memset(base, ' ', 8);
  for (std::size_t i = 0; i < 8 && form[i] != '.' && form[i] != ' '; ++i) base[i] = form[i];
  for (std::size_t i = 0; i < device_count_; ++i) {
    if (devices_[i][0] == base[0] && std::memcmp(devices_[i], base, 8) == 0) return true;
  }
  return false;
}

int DosDirTable::LookupIn(std::string_view prefix, std::string_view name, const char* made,
                          Answer* answer) {
  *answer = Answer::kUnsure;
  if (state_ == State::kNone || state_ == State::kPerEntry || prefix.size() != area_.size() ||
      !NearEqual(prefix.data(), area_.data(), static_cast<std::uint16_t>(prefix.size()))) {
    return 0;
  }
  char form[kForm];
  std::uint16_t hash;
  if (!FormOf(name, form, &hash)) return 0;
  // Most names start with no device's first byte: no call for them.
  auto first = static_cast<std::uint8_t>(form[0]);
  if ((device_first_[first >> 3] & (1 << (first & 7))) && IsDevice(form)) return 0;
  if (made && made[0] == form[0] && NearEqual(form, made, kForm)) {
    *answer = Answer::kPresent;
    return 0;
  }
  if (state_ == State::kUnread) {
    if (int error = Read()) return error;
    if (state_ != State::kTable) return 0;
  }
  *answer = Holds(form, hash) ? Answer::kPresent : Answer::kAbsent;
  return 0;
}

int DosDirTable::Lookup(std::string_view dos, Answer* answer) {
  *answer = Answer::kUnsure;
  if (dos.size() <= area_.size()) return 0;
  return LookupIn(dos.substr(0, area_.size()), dos.substr(area_.size()), nullptr, answer);
}

int DosDirTable::Read() {
  state_ = State::kPerEntry;  // unless the whole directory comes into the table
  // All that DOS has: the largest free block, which the first request reports.
  dos::Registers r;
  r.ax = 0x4800;
  r.bx = 0xFFFF;
  if (dos::Call(r) == 0) {
    segment_ = r.ax;  // a DOS with more than a megabyte free gave it: so be it
    size_ = 0xFFFF0;
  } else {
    std::uint16_t paragraphs = r.bx;
    if (paragraphs == 0) return 0;
    r = dos::Registers{};
    r.ax = 0x4800;
    r.bx = paragraphs;
    if (dos::Call(r) != 0) return 0;  // no memory for a table: every name by find first
    segment_ = r.ax;
    size_ = std::uint32_t{paragraphs} << 4;
  }

  std::string pattern = area_ + "*.*";
  std::uint8_t* found = dos::TransferArea();
  r = dos::Registers{};
  r.ax = 0x4E00;
  r.cx = kAnyFile;
  r.dx = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pattern.c_str()));
  int error = dos::Call(r);
  std::uint32_t count = 0;
  bool fits = true;
  // The most names the block takes with their index.
  std::uint32_t most = 0;
  for (std::uint32_t step = 0x8000; step; step >>= 1) {
    if (most + step <= kMostNames && DosDirTableBytes(most + step) <= size_) most += step;
  }
  for (;;) {
    if (dos_break_flag) {  // the stop comes at the next check
      Release();
      state_ = State::kPerEntry;
      return 0;
    }
    if (error) break;
    // Only names a plain name's form can be, and no device (find first answers for those
    // itself): every other name is asked of find first, one at a time. The name goes
    // into the next record; it counts once it is known to be such a name.
    const char* name = reinterpret_cast<const char*>(found + 0x1E);
    if ((found[0x15] & (kDirectoryBit | kVolumeLabel | kDevice)) == 0) {
      if (count == most) {  // no record left: the names do not fit
        fits = false;
        break;
      }
      char form[kForm];
      Far at = At(segment_, count * kForm);
      auto first = static_cast<std::uint8_t>(name[0]);
      if (StoreFound(name, at.segment, at.offset) &&
          !((device_first_[first >> 3] & (1 << (first & 7))) && FoundForm(name, form) &&
            IsDevice(form))) {
        ++count;
      }
    }
    error = FindNext();
  }
  // A device error is no answer; no more files (18, or 2 for an empty directory) is the end;
  // any other error (a path too long for the pattern) leaves every name to find first.
  if (dos::IsCriticalError(error)) {
    Release();
    return error;
  }
  if (!fits || (error != 0 && error != 18 && error != kFileNotFound)) {
    Release();
    state_ = State::kPerEntry;
    return 0;
  }
  count_ = count;
  std::uint32_t index = IndexStart(count);
  index_segment_ = static_cast<std::uint16_t>(segment_ + (index >> 4));
  mask_ = static_cast<std::uint16_t>(Slots(count) - 1);
  // The index: every slot empty (FFh bytes), then each record in its slot.
  for (std::uint32_t done = 0, total = 2 * (std::uint32_t{mask_} + 1); done < total;) {
    std::uint32_t n = total - done < 0x8000 ? total - done : 0x8000;
    Far at = At(segment_, index + done);
    FarFill(at.segment, at.offset, 0xFF, static_cast<std::uint16_t>(n));
    done += n;
  }
  for (std::uint32_t record = 0; record < count; ++record) {
    Insert(static_cast<std::uint16_t>(record));
  }
  state_ = State::kTable;
  return 0;
}

// The segment and offset of an index slot: the index's first 32,768 slots in its first
// segment, the rest in the next 64 KB.
[[gnu::always_inline]] inline Far Slot(std::uint16_t index_segment, std::uint16_t slot) {
  return Far{static_cast<std::uint16_t>(index_segment + ((slot >> 3) & 0x1000)),
             static_cast<std::uint16_t>(slot << 1)};
}

bool DosDirTable::Insert(std::uint16_t record) {
  char form[kForm];
  Far name = At(segment_, std::uint32_t{record} * kForm);
  FarRead(form, name.segment, name.offset, kForm);
  for (std::uint16_t slot = Hash(form) & mask_;; slot = (slot + 1) & mask_) {
    Far at = Slot(index_segment_, slot);
    std::uint16_t held = FarWord(at.segment, at.offset);
    if (held == kEmpty) {
      FarPutWord(at.segment, at.offset, record);
      return true;
    }
    Far other = At(segment_, std::uint32_t{held} * kForm);
    if (FarEqual(other.segment, other.offset, form, kForm)) return false;  // DOS lists it once
  }
}

DosDirTable::Key DosDirTable::ColumnsKey(std::string_view line) {
  Key key;
  std::memset(key.form, ' ', kForm);
  std::memcpy(key.form, line.data(), line.size() < kForm ? line.size() : kForm);
  key.hash = Hash(key.form);
  return key;
}

bool DosDirTable::Holds(const char* form, std::uint16_t hash) const {
  for (std::uint16_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
    Far at = Slot(index_segment_, slot);
    std::uint16_t held = FarWord(at.segment, at.offset);
    if (held == kEmpty) return false;
    Far name = At(segment_, std::uint32_t{held} * kForm);
    if (FarEqual(name.segment, name.offset, form, kForm)) return true;
  }
}

}  // namespace core
