// A directory's names, looked up without regard to ASCII case. Built once from a listing, it
// answers a lookup from one slot of an open-addressing table: names of up to twelve bytes with
// no blank or separator in them (every DOS name) are kept in the slot itself, folded to upper
// case and padded with blanks, so the common lookup touches no other memory, and a line whose
// twelve name columns hold such a name followed by blanks is answered by one compare with them
// as they stand. Areas of a million files stay within a few tens of megabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/host.h"

namespace core {

// A directory's entries as the host lists them: records one after another in one buffer, each
// the name with its kind and length, in the layout of Linux's getdents64, so that a host can
// read the directory into the buffer itself (Space, then Adopt) with no copy of a name.
// Cleared, it keeps its buffers for the next directory.
class DirListing {
 public:
  // The record's fields, at their offsets in Linux's struct linux_dirent64: the first eight
  // bytes (the inode there) are the listing's own, the name's length and the next spelling of
  // the same folded name.
  static constexpr std::size_t kLengthAt = 0;  // std::uint16_t
  static constexpr std::size_t kNextAt = 4;    // std::uint32_t, an entry
  static constexpr std::size_t kSizeAt = 16;   // std::uint16_t, the record's bytes
  static constexpr std::size_t kKindAt = 18;   // the d_type byte, then the Kind
  static constexpr std::size_t kNameAt = 19;   // the name, NUL-ended
  static constexpr std::uint32_t kNoNext = 0xFFFFFFFFu;

  DirListing() = default;
  DirListing(DirListing&&) = default;
  DirListing& operator=(DirListing&&) = default;

  void Add(std::string_view name, Kind kind);
  std::size_t size() const { return count_; }
  std::string_view Name(std::size_t i) const {
    const char* record = bytes_.get() + starts_[i];
    return std::string_view(record + kNameAt, Field<std::uint16_t>(record, kLengthAt));
  }
  Kind kind(std::size_t i) const { return static_cast<Kind>(bytes_[starts_[i] + kKindAt]); }
  void set_kind(std::size_t i, Kind kind) {
    bytes_[starts_[i] + kKindAt] = static_cast<char>(kind);
  }
  void Clear() {
    used_ = 0;
    count_ = 0;
  }

  // At least `bytes` bytes free behind the records, for a host to read records into.
  char* Space(std::size_t bytes);
  // Takes `bytes` bytes of records the host wrote at Space(): each record's size at kSizeAt,
  // its kind at kKindAt and its name, NUL-ended, at kNameAt. The kind byte is a Kind, or
  // with `kinds` the host's own type, which kinds[type] (256 entries) turns into a Kind;
  // kSkip leaves the entry out, and so are "." and "..". False when a record is malformed.
  static constexpr char kSkip = 0x7F;
  bool Adopt(std::size_t bytes, const char* kinds = nullptr);

 private:
  friend class DirTable;
  template <typename T>
  static T Field(const char* record, std::size_t at) {
    T value;
    __builtin_memcpy(&value, record + at, sizeof value);
    return value;
  }
  template <typename T>
  static void SetField(char* record, std::size_t at, T value) {
    __builtin_memcpy(record + at, &value, sizeof value);
  }
  const char* Record(std::size_t i) const { return bytes_.get() + starts_[i]; }
  char* Record(std::size_t i) { return bytes_.get() + starts_[i]; }
  // The buffers are the C library's, so that a large one grows in place where it can (a
  // listing of a million names is tens of megabytes, which a copy would read and write again).
  struct FreeBuffer {
    void operator()(void* buffer) const { std::free(buffer); }
  };
  template <typename T>
  using Buffer = std::unique_ptr<T[], FreeBuffer>;
  template <typename T>
  static void Grow(Buffer<T>* buffer, std::size_t* capacity, std::size_t needed);

  Buffer<char> bytes_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  Buffer<std::uint32_t> starts_;  // where each entry's record starts
  std::size_t starts_capacity_ = 0;
  std::size_t count_ = 0;
};

class DirTable {
 public:
  static constexpr long kNotFound = -1;
  static constexpr std::size_t kMaxEntries = 1u << 27;

  // A name's key, or that of a list line's twelve name columns.
  struct Key {
    std::uint64_t low;
    std::uint32_t high;
    bool is_long;
  };
  // What the twelve columns of a line answer (ColumnsKey): kPresent and kAbsent are what the
  // presence test of the name they hold (its blanks removed) would answer; kUnsure where
  // they hold something else (blanks before or inside a name, a name ending in a separator,
  // a name of the table whose kind must be asked, one with other spellings) or a name that
  // is not in the table, whose other readings the caller makes.
  enum class Answer : unsigned char { kUnsure, kAbsent, kPresent };

  // An empty table; Fill gives it a directory.
  DirTable() = default;
  explicit DirTable(DirListing listing) { Fill(std::move(listing)); }
  // The table of a listing, whose buffers it takes; its own slots are reused where they are
  // enough.
  void Fill(DirListing listing);
  // Gives back the listing's buffers, emptied, for the next directory's listing (the table
  // is then empty until Fill).
  DirListing TakeListing();

  // The entry of that name: the exact spelling when it is there, else the least of its case
  // variants in byte order; kNotFound when there is none. `kind`, when given, gets its kind.
  long Find(std::string_view name, Kind* kind = nullptr) const;
  // A name the program itself made.
  void Add(std::string_view name, Kind kind);
  // Starts bringing the memory a Find of this name needs closer, so that a Find soon after
  // does not wait for it.
  void Prefetch(std::string_view name, bool for_writing = false) const;

  // The key of a line's first twelve bytes as they stand (blank-padded when the line is
  // shorter), folded: one pass over the columns, for both Prefetch and Columns.
  static Key ColumnsKey(std::string_view line) {
    if (line.size() < 12) return ShortColumnsKey(line);
    std::uint64_t low;
    std::uint32_t high;
    __builtin_memcpy(&low, line.data(), 8);
    __builtin_memcpy(&high, line.data() + 8, 4);
    return Key{FoldWord(low), static_cast<std::uint32_t>(FoldWord(high)), false};
  }
  void Prefetch(const Key& key) const;
  // The presence of the name a line's columns hold as they stand (see Answer).
  Answer Columns(const Key& key) const {
    const Slot& slot = slots_[Probe(key, {})];
    if (slot.entry == kEmpty || (slot.entry & (kVariants | kLongKey))) return Answer::kUnsure;
    switch (static_cast<Kind>((slot.entry & kKindMask) >> kKindShift)) {
      case Kind::kFile:
      case Kind::kOther:
        return Answer::kPresent;
      case Kind::kUnknown:
        return Answer::kUnsure;
      default:
        return Answer::kAbsent;
    }
  }

  // The entries whose name is longer than twelve bytes and ends in ".tmp": where a temporary
  // file left by a run cut short would be (TempName), found without a second pass.
  const std::vector<std::uint32_t>& temp_like() const { return temp_like_; }

  std::string_view Name(long entry) const { return listing_.Name(static_cast<std::size_t>(entry)); }
  Kind kind(long entry) const { return listing_.kind(static_cast<std::size_t>(entry)); }
  void set_kind(long entry, Kind kind);
  std::size_t size() const { return listing_.size(); }

 private:
  // A slot holds a folded name of up to twelve bytes itself, or the hash and length of a
  // longer one, and the entry that heads the name's case variants, with its kind.
  struct Slot {
    std::uint64_t key_low;
    std::uint32_t key_high;
    std::uint32_t entry;  // kEmpty, or an entry index with the flags below
  };
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr std::uint32_t kLongKey = 1u << 31;           // the key is a hash
  static constexpr std::uint32_t kVariants = 1u << 30;          // more spellings follow
  static constexpr int kKindShift = 27;                         // the head's kind, so that a lookup
  static constexpr std::uint32_t kKindMask = 7u << kKindShift;  // reads nothing else
  static constexpr std::uint32_t kIndexMask = (1u << kKindShift) - 1;

  // ASCII letters raised in eight bytes at once.
  static std::uint64_t FoldWord(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::uint64_t low7 = word & ~kHigh;
    std::uint64_t above_z = low7 + (0x7F - 'z') * kOnes;        // high bit set where byte > 'z'
    std::uint64_t from_a = low7 + (0x80 - 'a') * kOnes;         // high bit set where byte >= 'a'
    std::uint64_t lower = (from_a & ~above_z) & ~word & kHigh;  // 'a' to 'z', not above 7Fh
    return word ^ (lower >> 2);                                 // 80h >> 2 is the case bit 20h
  }
  static Key MakeKey(std::string_view name);
  // The key of a name that is not its own key: a hash of the folded name, with its length.
  static Key HashKey(std::string_view name);
  // ColumnsKey of a line shorter than its columns (out of line: the common line is longer).
  static Key ShortColumnsKey(std::string_view line);
  // The first `n` bytes (at most twelve) of `p` in two words, zeros behind them, reading no
  // byte past them.
  static void Load(const char* p, std::size_t n, std::uint64_t* low, std::uint32_t* high) {
    auto byte = [p](std::size_t i) {
      return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i]));
    };
    std::uint32_t a, b;
    *high = 0;
    if (n >= 8) {
      __builtin_memcpy(low, p, 8);
      if (n > 8) {
        __builtin_memcpy(&b, p + n - 4, 4);  // bytes n-4 to n-1, of which 8 to n-1 are wanted
        *high = b >> (8 * (12 - n));
      }
    } else if (n >= 4) {
      // Two loads that overlap: the bytes they share are the same.
      __builtin_memcpy(&a, p, 4);
      __builtin_memcpy(&b, p + n - 4, 4);
      *low = a | static_cast<std::uint64_t>(b) << (8 * (n - 4));
    } else if (n > 0) {
      *low = byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
    } else {
      *low = 0;
    }
  }
  // Blanks in the bytes from the `n`th on.
  static void Pad(std::size_t n, std::uint64_t* low, std::uint32_t* high) {
    constexpr std::uint64_t kBlanks = 0x2020202020202020ull;
    if (n < 8) {
      *low |= kBlanks << (8 * n);
      *high = static_cast<std::uint32_t>(kBlanks);
    } else if (n < 12) {
      *high |= static_cast<std::uint32_t>(kBlanks) << (8 * (n - 8));
    }
  }
  // Where the search for a key starts.
  std::size_t Home(const Key& key) const {
    // Names of one directory often differ in a few bytes only; a full mix spreads them.
    std::uint64_t mixed =
        key.low ^ (static_cast<std::uint64_t>(key.high) << 32 | key.high) * 0x9E3779B97F4A7C15ull;
    if (key.is_long) mixed = ~mixed;
    mixed ^= mixed >> 33;
    mixed *= 0xFF51AFD7ED558CCDull;
    mixed ^= mixed >> 33;
    mixed *= 0xC4CEB9FE1A85EC53ull;
    mixed ^= mixed >> 33;
    // The slot: the high bits of the mix scaled to the table, without a division.
#if defined(__SIZEOF_INT128__)
    return static_cast<std::size_t>((static_cast<unsigned __int128>(mixed) * slot_count_) >> 64);
#else
    // A 32-bit machine has no 128-bit product; the table has fewer than 2^32 slots.
    return static_cast<std::size_t>(((mixed >> 32) * slot_count_) >> 32);
#endif
  }
  // The slot holding the key, or the empty slot where it would go.
  std::size_t Probe(const Key& key, std::string_view name) const {
    for (std::size_t at = Home(key);; at = at + 1 == slot_count_ ? 0 : at + 1) {
      const Slot& slot = slots_[at];
      if (slot.entry == kEmpty) return at;
      if (slot.key_low != key.low || slot.key_high != key.high ||
          ((slot.entry & kLongKey) != 0) != key.is_long) {
        continue;
      }
      // A hashed key is only a likely match; a short key is the folded name itself.
      if (!key.is_long || SameFolded(Name(slot.entry & kIndexMask), name)) return at;
    }
  }
  static bool SameFolded(std::string_view a, std::string_view b);
  void Insert(std::uint32_t entry, const Key& key);
  // Inserts a spelling of a name whose slot (`slot`) another spelling holds.
  void AddSpelling(std::uint32_t entry, Slot* slot);
  std::uint32_t Head(std::uint32_t entry) const {
    return entry | static_cast<std::uint32_t>(listing_.kind(entry)) << kKindShift;
  }
  std::uint32_t Next(std::uint32_t entry) const {
    return DirListing::Field<std::uint32_t>(listing_.Record(entry), DirListing::kNextAt);
  }
  void SetNext(std::uint32_t entry, std::uint32_t next) {
    DirListing::SetField(listing_.Record(entry), DirListing::kNextAt, next);
  }
  void Reslot(std::size_t count);
  void Grow();

  DirListing listing_;
  std::vector<std::uint32_t> temp_like_;
  std::unique_ptr<Slot[]> slots_;
  std::size_t slot_count_ = 0;
  std::size_t slot_capacity_ = 0;
  std::size_t used_ = 0;
};

}  // namespace core
