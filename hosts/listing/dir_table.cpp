#include "hosts/listing/dir_table.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace core {
namespace {

constexpr std::size_t kShortName = 12;

unsigned char Fold(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

// Filled to at most seven tenths: short probes, and a table of a million names in 23 MB.
std::size_t SlotCount(std::size_t entries) {
  return entries + entries * 3 / 7 + 16;
}

// The high bit of each byte of `word` that is a blank or a separator, and maybe of bytes after
// one (where the word's bytes past a name are zero, which none of them is): a name that holds
// none gives 0.
std::uint64_t BlanksOrSeparators(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  std::uint64_t blank = word ^ (' ' * kOnes);
  std::uint64_t backslash = word ^ ('\\' * kOnes);
  std::uint64_t slash = word ^ ('/' * kOnes);
  return ((blank - kOnes) & ~blank) | ((backslash - kOnes) & ~backslash) |
         ((slash - kOnes) & ~slash);
}

}  // namespace

template <typename T>
void DirListing::Grow(Buffer<T>* buffer, std::size_t* capacity, std::size_t needed) {
  std::size_t grown = *capacity < 1024 ? 1024 : *capacity;
  while (grown < needed) grown *= 2;
  void* bigger = std::realloc(buffer->get(), grown * sizeof(T));
  if (!bigger) throw std::bad_alloc();  // the old buffer is still the listing's
  (void)buffer->release();
  buffer->reset(static_cast<T*>(bigger));
  *capacity = grown;
}

char* DirListing::Space(std::size_t bytes) {
  if (capacity_ - used_ < bytes) Grow(&bytes_, &capacity_, used_ + bytes);
  return bytes_.get() + used_;
}

bool DirListing::Adopt(std::size_t bytes, const char* kinds) {
  // The entries of these records, at most one for each 24 bytes (the least record).
  std::size_t most = count_ + bytes / 24 + 1;
  if (most > starts_capacity_) Grow(&starts_, &starts_capacity_, most);
  char* base = bytes_.get();
  std::size_t at = used_, end = used_ + bytes;
  while (at < end) {
    char* record = base + at;
    std::size_t size = Field<std::uint16_t>(record, kSizeAt);
    if (size <= kNameAt || size > end - at) return false;
    const char* name = record + kNameAt;
    const void* nul = std::memchr(name, 0, size - kNameAt);
    if (!nul) return false;  // not NUL-ended within its record
    std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nul) - name);
    bool dots = name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.'));
    if (kinds) record[kKindAt] = kinds[static_cast<unsigned char>(record[kKindAt])];
    if (!dots && record[kKindAt] != kSkip) {
      SetField(record, kLengthAt, static_cast<std::uint16_t>(length));
      SetField(record, kNextAt, kNoNext);
      starts_[count_++] = static_cast<std::uint32_t>(at);
    }
    at += size;
  }
  used_ = end;
  return true;
}

void DirListing::Add(std::string_view name, Kind kind) {
  // A record as Adopt takes them, eight-byte aligned as getdents64 writes them.
  std::size_t size = (kNameAt + name.size() + 1 + 7) & ~std::size_t{7};
  char* record = Space(size);
  std::memset(record, 0, size);
  SetField(record, kSizeAt, static_cast<std::uint16_t>(size));
  record[kKindAt] = static_cast<char>(kind);
  std::memcpy(record + kNameAt, name.data(), name.size());
  if (count_ == starts_capacity_) Grow(&starts_, &starts_capacity_, count_ + 1);
  // The length is the record's own, so a name may hold a NUL.
  SetField(record, kLengthAt, static_cast<std::uint16_t>(name.size()));
  SetField(record, kNextAt, kNoNext);
  starts_[count_++] = static_cast<std::uint32_t>(used_);
  used_ += size;
}

bool DirTable::SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

inline DirTable::Key DirTable::MakeKey(std::string_view name) {
  // A name of up to twelve bytes is its own key, padded with blanks, unless it holds a blank
  // (then two names could pad alike) or a separator (a line's columns never name such a file
  // as they stand).
  if (name.size() - 1 < kShortName) {
    std::uint64_t low;
    std::uint32_t high;
    Load(name.data(), name.size(), &low, &high);
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    if (((BlanksOrSeparators(low) | BlanksOrSeparators(high)) & kHigh) == 0) {
      Pad(name.size(), &low, &high);
      return Key{FoldWord(low), static_cast<std::uint32_t>(FoldWord(high)), false};
    }
  }
  return HashKey(name);
}

DirTable::Key DirTable::HashKey(std::string_view name) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : name) hash = (hash ^ Fold(static_cast<unsigned char>(c))) * 1099511628211ull;
  return Key{hash, static_cast<std::uint32_t>(name.size()), true};
}

DirTable::Key DirTable::ShortColumnsKey(std::string_view line) {
  std::uint64_t low;
  std::uint32_t high;
  Load(line.data(), line.size(), &low, &high);
  Pad(line.size(), &low, &high);
  return Key{FoldWord(low), static_cast<std::uint32_t>(FoldWord(high)), false};
}

void DirTable::Prefetch(std::string_view name, bool for_writing) const {
#if defined(__GNUC__)
  if (for_writing) {
    __builtin_prefetch(&slots_[Home(MakeKey(name))], 1);
  } else {
    __builtin_prefetch(&slots_[Home(MakeKey(name))], 0);
  }
#else
  (void)name;
  (void)for_writing;
#endif
}

// Out of line: GCC 12 drops the prefetch of this form where it is inlined.
void DirTable::Prefetch(const Key& key) const {
#if defined(__GNUC__)
  __builtin_prefetch(&slots_[Home(key)], 0);
#else
  (void)key;
#endif
}

void DirTable::Reslot(std::size_t count) {
  slot_count_ = SlotCount(count);
  if (slot_count_ > slot_capacity_) {
    slots_.reset(new Slot[slot_count_]);
    slot_capacity_ = slot_count_;
  }
  for (std::size_t i = 0; i < slot_count_; ++i) slots_[i] = Slot{0, 0, kEmpty};
}

DirListing DirTable::TakeListing() {
  DirListing listing = std::move(listing_);
  listing.Clear();
  listing_ = DirListing();
  temp_like_.clear();
  used_ = 0;
  slot_count_ = 0;
  return listing;
}

inline void DirTable::Insert(std::uint32_t entry, const Key& key) {
  // Only a hashed key needs the name to tell it from another.
  Slot& slot = slots_[Probe(key, key.is_long ? Name(entry) : std::string_view())];
  if (slot.entry == kEmpty) {
    slot = Slot{key.low, key.high, Head(entry) | (key.is_long ? kLongKey : 0)};
    ++used_;
    return;
  }
  AddSpelling(entry, &slot);
}

void DirTable::AddSpelling(std::uint32_t entry, Slot* slot) {
  // Another spelling of a name already there: the least one heads the chain.
  std::string_view name = Name(entry);
  std::uint32_t head = slot->entry & kIndexMask;
  if (name < Name(head)) {
    SetNext(entry, head);
    slot->entry = (slot->entry & kLongKey) | kVariants | Head(entry);
  } else {
    SetNext(entry, Next(head));
    SetNext(head, entry);
    slot->entry |= kVariants;
  }
}

void DirTable::Fill(DirListing listing) {
  listing_ = std::move(listing);
  temp_like_.clear();
  used_ = 0;
  std::size_t count = listing_.size();
  Reslot(count);
  // Each insertion goes to a random slot: the slots of the next names are asked for while
  // earlier ones go in, so that the memory works on several at once. Each name's key is made
  // once, kept in a ring until its insertion. Below a quarter of a million names the slots are
  // at hand anyway: a ring of one, no prefetch.
  constexpr std::size_t kAhead = 16;
  const std::size_t ahead = count < (1u << 18) ? 1 : kAhead;
  Key ring[kAhead];
  for (std::size_t i = 0; i < count + ahead; ++i) {
    if (i >= ahead) Insert(static_cast<std::uint32_t>(i - ahead), ring[(i - ahead) % kAhead]);
    if (i < count) {
      std::string_view name = listing_.Name(i);
      if (name.size() > kShortName && name.ends_with(".tmp")) {
        temp_like_.push_back(static_cast<std::uint32_t>(i));
      }
      ring[i % kAhead] = MakeKey(name);
#if defined(__GNUC__)
      if (ahead > 1) __builtin_prefetch(&slots_[Home(ring[i % kAhead])], 1);
#endif
    }
  }
}

void DirTable::Grow() {
  std::unique_ptr<Slot[]> old = std::move(slots_);
  std::size_t old_count = slot_count_;
  slot_capacity_ = 0;
  Reslot(used_ * 2);
  for (std::size_t i = 0; i < old_count; ++i) {
    const Slot& slot = old[i];
    if (slot.entry == kEmpty) continue;
    Key key{slot.key_low, slot.key_high, (slot.entry & kLongKey) != 0};
    slots_[Probe(key, Name(slot.entry & kIndexMask))] = slot;
  }
}

void DirTable::Add(std::string_view name, Kind kind) {
  if ((used_ + 1) * 10 > slot_count_ * 7) Grow();
  listing_.Add(name, kind);
  Insert(static_cast<std::uint32_t>(listing_.size() - 1), MakeKey(name));
}

void DirTable::set_kind(long entry, Kind kind) {
  auto index = static_cast<std::uint32_t>(entry);
  listing_.set_kind(index, kind);
  std::string_view name = Name(index);
  Slot& slot = slots_[Probe(MakeKey(name), name)];
  if ((slot.entry & kIndexMask) == index) slot.entry = (slot.entry & ~kKindMask) | Head(index);
}

long DirTable::Find(std::string_view name, Kind* kind) const {
  if (slot_count_ == 0) return kNotFound;
  const Slot& slot = slots_[Probe(MakeKey(name), name)];
  if (slot.entry == kEmpty) return kNotFound;
  std::uint32_t head = slot.entry & kIndexMask;
  // With one spelling only, it is the answer whatever the case of the name asked for.
  if (!(slot.entry & kVariants)) {
    if (kind) *kind = static_cast<Kind>((slot.entry & kKindMask) >> kKindShift);
    return head;
  }
  for (std::uint32_t i = head; i != DirListing::kNoNext; i = Next(i)) {
    if (Name(i) == name) {
      if (kind) *kind = listing_.kind(i);
      return i;
    }
  }
  if (kind) *kind = listing_.kind(head);
  return head;
}

}  // namespace core
