// A directory's names, looked up without regard to ASCII case. Built once from a listing, it
// answers a lookup from one slot of an open-addressing table: names of up to twelve bytes (every
// DOS name) are kept in the slot itself, folded to upper case, so the common lookup touches no
// other memory. Areas of a million files stay within a few tens of megabytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace listio {

// What a name in a directory is. kUnknown: the listing did not say; ask Stat.
enum class Kind : unsigned char { kNone, kFile, kDirectory, kOther, kUnknown };

// A directory's entries as the host lists them, packed: the names one after another.
struct DirListing {
  std::string names;
  std::vector<std::uint32_t> ends;  // where each name ends in `names`
  std::vector<Kind> kinds;

  void Add(std::string_view name, Kind kind) {
    names += name;
    ends.push_back(static_cast<std::uint32_t>(names.size()));
    kinds.push_back(kind);
  }
  std::size_t size() const { return kinds.size(); }
  std::string_view Name(std::size_t i) const {
    std::uint32_t start = i == 0 ? 0 : ends[i - 1];
    return std::string_view(names).substr(start, ends[i] - start);
  }
  void Clear() {
    names.clear();
    ends.clear();
    kinds.clear();
  }
};

class DirTable {
 public:
  static constexpr long kNotFound = -1;
  static constexpr std::size_t kMaxEntries = 1u << 27;

  explicit DirTable(DirListing listing);

  // The entry of that name: the exact spelling when it is there, else the least of its case
  // variants in byte order; kNotFound when there is none. `kind`, when given, gets its kind.
  long Find(std::string_view name, Kind* kind = nullptr) const;
  // A name the program itself made.
  void Add(std::string_view name, Kind kind);
  // Starts bringing the memory a Find of this name needs closer, so that a Find soon after
  // does not wait for it.
  void Prefetch(std::string_view name, bool for_writing = false) const;

  std::string_view Name(long entry) const { return listing_.Name(static_cast<std::size_t>(entry)); }
  Kind kind(long entry) const { return listing_.kinds[static_cast<std::size_t>(entry)]; }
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
  static constexpr std::uint32_t kVariants = 1u << 30;          // more spellings follow in next_
  static constexpr int kKindShift = 27;                         // the head's kind, so that a lookup
  static constexpr std::uint32_t kKindMask = 7u << kKindShift;  // reads nothing else
  static constexpr std::uint32_t kIndexMask = (1u << kKindShift) - 1;
  static constexpr std::uint32_t kNoNext = 0xFFFFFFFFu;

  struct Key {
    std::uint64_t low;
    std::uint32_t high;
    bool is_long;
  };
  static Key MakeKey(std::string_view name);
  // Where the search for a key starts.
  std::size_t Home(const Key& key) const;
  // The slot holding the key, or the empty slot where it would go.
  std::size_t Probe(const Key& key, std::string_view name) const;
  void Insert(std::uint32_t entry);
  std::uint32_t Head(std::uint32_t entry) const {
    return entry | static_cast<std::uint32_t>(listing_.kinds[entry]) << kKindShift;
  }
  void Grow();

  DirListing listing_;
  std::vector<std::uint32_t> next_;  // the next spelling of the same folded name
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace listio
