#include "listio/dir_table.h"

#include <cstring>

namespace listio {
namespace {

constexpr std::size_t kShortName = 12;

unsigned char Fold(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Filled to at most seven tenths: short probes, and a table of a million names in 23 MB.
std::size_t SlotCount(std::size_t entries) {
  return entries + entries * 3 / 7 + 16;
}

// ASCII letters raised in eight bytes at once.
std::uint64_t FoldWord(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::uint64_t low7 = word & ~kHigh;
  std::uint64_t above_z = low7 + (0x7F - 'z') * kOnes;        // high bit set where byte > 'z'
  std::uint64_t from_a = low7 + (0x80 - 'a') * kOnes;         // high bit set where byte >= 'a'
  std::uint64_t lower = (from_a & ~above_z) & ~word & kHigh;  // 'a' to 'z', not above 7Fh
  return word ^ (lower >> 2);                                 // 80h >> 2 is the case bit 20h
}

}  // namespace

DirTable::Key DirTable::MakeKey(std::string_view name) {
  Key key{0, 0, false};
  if (name.size() <= kShortName && std::memchr(name.data(), 0, name.size()) == nullptr) {
    // Zero-padded: unambiguous, since a name holds no NUL.
    unsigned char bytes[16] = {};
    std::memcpy(bytes, name.data(), name.size());
    std::uint32_t high;
    std::memcpy(&key.low, bytes, 8);
    std::memcpy(&high, bytes + 8, 4);
    key.low = FoldWord(key.low);
    key.high = static_cast<std::uint32_t>(FoldWord(high));
    return key;
  }
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : name) hash = (hash ^ Fold(static_cast<unsigned char>(c))) * 1099511628211ull;
  key.low = hash;
  key.high = static_cast<std::uint32_t>(name.size());
  key.is_long = true;
  return key;
}

std::size_t DirTable::Home(const Key& key) const {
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
  return static_cast<std::size_t>((static_cast<unsigned __int128>(mixed) * slots_.size()) >> 64);
#else
  // A 32-bit machine has no 128-bit product; the table has fewer than 2^32 slots.
  return static_cast<std::size_t>(((mixed >> 32) * slots_.size()) >> 32);
#endif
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

std::size_t DirTable::Probe(const Key& key, std::string_view name) const {
  for (std::size_t at = Home(key);; at = at + 1 == slots_.size() ? 0 : at + 1) {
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

DirTable::DirTable(DirListing listing) : listing_(std::move(listing)) {
  next_.assign(listing_.size(), kNoNext);
  slots_.assign(SlotCount(listing_.size()), Slot{0, 0, kEmpty});
  // Each insertion goes to a random slot; asking for the slots a few names ahead lets the
  // memory work on several at once.
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < listing_.size(); ++i) {
    if (i + kAhead < listing_.size()) Prefetch(listing_.Name(i + kAhead), true);
    Insert(static_cast<std::uint32_t>(i));
  }
}

void DirTable::Insert(std::uint32_t entry) {
  std::string_view name = Name(entry);
  Key key = MakeKey(name);
  Slot& slot = slots_[Probe(key, name)];
  if (slot.entry == kEmpty) {
    slot = Slot{key.low, key.high, Head(entry) | (key.is_long ? kLongKey : 0)};
    ++used_;
    return;
  }
  // Another spelling of a name already there: the least one heads the chain.
  std::uint32_t head = slot.entry & kIndexMask;
  if (name < Name(head)) {
    next_[entry] = head;
    slot.entry = (slot.entry & kLongKey) | kVariants | Head(entry);
  } else {
    next_[entry] = next_[head];
    next_[head] = entry;
    slot.entry |= kVariants;
  }
}

void DirTable::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(SlotCount(used_ * 2), Slot{0, 0, kEmpty});
  for (const Slot& slot : old) {
    if (slot.entry == kEmpty) continue;
    Key key{slot.key_low, slot.key_high, (slot.entry & kLongKey) != 0};
    slots_[Probe(key, Name(slot.entry & kIndexMask))] = slot;
  }
}

void DirTable::Add(std::string_view name, Kind kind) {
  if ((used_ + 1) * 10 > slots_.size() * 7) Grow();
  listing_.Add(name, kind);
  next_.push_back(kNoNext);
  Insert(static_cast<std::uint32_t>(listing_.size() - 1));
}

void DirTable::set_kind(long entry, Kind kind) {
  auto index = static_cast<std::uint32_t>(entry);
  listing_.kinds[index] = kind;
  std::string_view name = Name(index);
  Slot& slot = slots_[Probe(MakeKey(name), name)];
  if ((slot.entry & kIndexMask) == index) slot.entry = (slot.entry & ~kKindMask) | Head(index);
}

long DirTable::Find(std::string_view name, Kind* kind) const {
  const Slot& slot = slots_[Probe(MakeKey(name), name)];
  if (slot.entry == kEmpty) return kNotFound;
  std::uint32_t head = slot.entry & kIndexMask;
  // With one spelling only, it is the answer whatever the case of the name asked for.
  if (!(slot.entry & kVariants)) {
    if (kind) *kind = static_cast<Kind>((slot.entry & kKindMask) >> kKindShift);
    return head;
  }
  for (std::uint32_t i = head; i != kNoNext; i = next_[i]) {
    if (Name(i) == name) {
      if (kind) *kind = listing_.kinds[i];
      return i;
    }
  }
  if (kind) *kind = listing_.kinds[head];
  return head;
}

}  // namespace listio
