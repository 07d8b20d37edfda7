// The DOS host's table of one directory: the area being pruned is read once with find first
// and find next, and each name in it is then answered from the table instead of by a find
// first of its own, which DOS answers by reading the directory from its start. The names are
// kept in DOS's own form (the 11 bytes of name and extension, upper case as DOS writes them)
// in a block of conventional memory outside the program's segments, which the table takes
// from DOS when it reads the directory and gives back when the area is done and at every stop.
//
// The table answers only where it is sure to answer as find first would: a plain 8.3 name of
// letters, digits and the signs DOS keeps as they are, directly in the area, and not a device.
// For anything else (a byte above 7Fh, whose upper case is the country table's, a directory in
// the name, a name DOS would read otherwise or reject), and for a whole area whose names do not
// fit the memory DOS has, the caller asks find first for each name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

class DosDirTable {
 public:
  enum class Answer { kUnsure, kAbsent, kPresent };
  static constexpr std::size_t kFormBytes = 12;  // a name's form: "NAME.EXT", blank-padded

  // A list line's twelve name columns as they stand (blank-padded when the line is shorter),
  // with their hash: made once, for Prefetch and Columns.
  struct Key {
    char form[kFormBytes];
    std::uint16_t hash;
  };
  static Key ColumnsKey(std::string_view line);
  // Nothing to start on DOS, whose memory has no caches to wait for.
  void Prefetch(const Key&) const {}
  // kPresent when the columns are, as they stand, the form of a name the area's table holds:
  // the presence test of the name they hold answers the same. kUnsure for everything else,
  // and until the area has been read (the first LookupIn reads it).
  Answer Columns(const Key& key) const {
    return state_ == State::kTable && Holds(key.form, key.hash) ? Answer::kPresent
                                                                : Answer::kUnsure;
  }

  // Notes the names of the installed character devices. (DOS has memory to give: the start-up
  // shrank the program's block to its code and data segments.)
  void Start();
  // The directory prefix (ending in a separator) whose names are asked about next; "" for
  // none. The table of the one before is given back.
  void SetArea(std::string_view dos_prefix);
  // Gives the memory back and forgets the area.
  void Release();
  // Whether a file of the path is present, from the table where it can be sure. The area is
  // read on the first call that can be answered from it. A device error while it is read is
  // the error number (0 otherwise); a Ctrl-Break stops the reading and leaves the answer unsure.
  int Lookup(std::string_view dos, Answer* answer);
  // Lookup for a name behind a directory prefix, as the pruning asks for each entry, with no
  // path built: unsure unless `prefix` is the area's own (as given to SetArea, byte for byte)
  // and `name` a plain name. `made` is the form of a file of the area that counts as
  // present whatever the directory holds (nullptr for none); it is answered before the area
  // is read.
  int LookupIn(std::string_view prefix, std::string_view name, const char* made, Answer* answer);
  // The area's prefix, "" for none.
  std::string_view area() const { return area_; }
  // The form of a plain 8.3 name (devices not excluded), or false.
  static bool PlainForm(std::string_view name, char* form);

  // Whether a name (no directory) is a plain 8.3 name that DOS takes as it is and no device:
  // find first answers for it exactly as any other call that looks the name up.
  bool PlainName(std::string_view name) const;

  // For the tests: the names the table holds (0 when it holds none) and whether the area is
  // answered one name at a time, because its names did not fit or could not be read.
  std::size_t Names() const { return state_ == State::kTable ? count_ : 0; }
  bool PerEntry() const { return state_ == State::kPerEntry; }

 private:
  enum class State { kNone, kUnread, kTable, kPerEntry };

  bool NameForm(std::string_view name, char* form, std::uint16_t* hash) const;
  bool IsDevice(const char* form) const;
  int Read();
  bool Insert(std::uint16_t record);
  bool Holds(const char* form, std::uint16_t hash) const;

  std::string area_;
  State state_ = State::kNone;
  std::uint16_t segment_ = 0;  // the memory block, 0 for none
  std::uint32_t size_ = 0;     // its bytes
  std::uint32_t count_ = 0;    // names in it, kFormBytes each from its start
  // The hash index, 16-bit record numbers from the start of a paragraph of the block: its
  // segment, and its slots less one (a power of two less one, at most FFFFh).
  std::uint16_t index_segment_ = 0;
  std::uint16_t mask_ = 0;
  char devices_[32][8] = {};  // names of the character devices, blank-padded
  std::size_t device_count_ = 0;
  // The first bytes of the devices' names, a bit each: most names start with none of them
  // and are no device without a look at the list.
  std::uint8_t device_first_[32] = {};
};

// The bytes a table of `names` names takes, for the figures in doc/dos.md and the tests.
std::uint32_t DosDirTableBytes(std::uint32_t names);

}  // namespace core
