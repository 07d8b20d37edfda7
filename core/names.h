// The name layer: how a DOS path typed by the operator or read from a list becomes a file of the
// host, and whether a file of that name is present. Hosts that keep DOS names themselves pass the
// paths through; the others resolve them against directory listings (Resolver).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// The table of an area's names that the host's name layer keeps, for the pruning's own test of
// each line's name columns: AreaTable::ColumnsKey (the key of a line's twelve columns as they
// stand, made in one pass), Prefetch and Columns (the answer from one probe, an
// AreaTable::Answer), none of them virtual. Each host family defines it in its own
// "area_table.h", which the build puts on the include path of that family's programs.
class AreaTable;

class Names {
 public:
  virtual ~Names() = default;

  // The host path of an existing name: kFileNotFound when the last component is missing,
  // kPathNotFound when a directory on the way is, kUnknownDrive for a drive that is not there.
  virtual int ResolveExisting(std::string_view dos, std::string* host_path) = 0;
  // The host path under which a file of that DOS name is created: an existing case variant
  // keeps its spelling, otherwise the name is used as given. The directory must exist.
  // `exists` tells whether a file of that name is there.
  virtual int ResolveForCreate(std::string_view dos, std::string* host_path, bool* exists) = 0;
  // Whether a non-directory entry of that name is present, opening nothing. A missing name or
  // directory is simply absent (0, false); a directory that exists but cannot be read gives an
  // error number, since as absent every entry of a list would be dropped.
  virtual int Present(std::string_view dos, bool* present) = 0;
  // Present for a name read from a list of the area given to Area(): `prefix` is that area's
  // directory prefix and `name` what the entry names behind it. The pruning asks every entry
  // this way, so that a layer can answer without a path being built for each entry line.
  virtual int PresentIn(std::string_view prefix, std::string_view name, bool* present) {
    scratch_.assign(prefix);
    scratch_.append(name);
    return Present(scratch_, present);
  }
  // Starts the lookup of a name that a PresentIn call will soon ask for.
  virtual void Prefetch(std::string_view /*prefix*/, std::string_view /*name*/) {}
  // How many lines of a list are worth reading ahead of their presence tests, so that their
  // lookups overlap: 1 where Prefetch does nothing, since every line read ahead takes memory.
  virtual std::size_t ReadAhead() const { return 1; }
  // Tells the layer that the names asked about next lie mostly in this directory (a directory
  // prefix, ending in a separator): the area being pruned, which a layer may read whole once.
  // Every name is still answered as it would be without it.
  virtual void Area(std::string_view /*dos_prefix*/) {}
  // The table of the area given to Area(), once the layer has read it (nullptr before that,
  // and where it keeps none): what its Columns answers kPresent or kAbsent, PresentIn answers
  // alike for the name those columns hold; kUnsure is PresentIn's to answer. Valid until the
  // next Area() or Forget().
  virtual AreaTable* area_table() { return nullptr; }
  // Tells the layer that the program itself made a file of this host path.
  virtual void NoteFile(const std::string& /*host_path*/) {}
  // Drops whatever the layer remembers of the disk, so that the next calls see it as it is now.
  virtual void Forget() {}

 private:
  std::string scratch_;  // PresentIn's path
};

}  // namespace core
