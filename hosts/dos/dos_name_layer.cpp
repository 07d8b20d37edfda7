// The DOS host's name layer: DOS resolves DOS names itself, so a name is its own host path, and
// presence is find first or the area's table.
#include <cstdint>
#include <optional>

#include "core/dos_names.h"
#include "hosts/dos/dos_calls.h"
#include "hosts/dos/dos_host.h"

namespace core {
namespace {

using dos::GetAttributes;
using dos::IsCriticalError;
using dos::kAnyFile;
using dos::kDevice;
using dos::kDirectoryBit;
using dos::kVolumeLabel;
using dos::Nameable;
using dos::Offset;
using dos::Registers;
using dos::SameText;
using dos::Upper;

int Dos(Registers& r) {
  return dos::Call(r);
}

}  // namespace

int DosNames::ResolveExisting(std::string_view dos, std::string* host_path) {
  if (!Nameable(dos)) return kPathNotFound;
  *host_path = dos;
  return 0;
}

int DosNames::ResolveForCreate(std::string_view dos, std::string* host_path, bool* exists) {
  if (!Nameable(dos)) return kPathNotFound;
  *host_path = dos;
  std::uint16_t attributes;
  int error = GetAttributes(table_, *host_path, &attributes);
  *exists = error == 0;
  return error == kFileNotFound ? 0 : error;
}

int DosNames::Present(std::string_view dos, bool* present) {
  *present = false;
  // In the name, find first would take * and ? as wildcards and answer for some other file.
  // The directory is DOS's to read, as it was when the list in it was opened.
  if (!Nameable(dos) || HasWildcard(dos.substr(NameStart(dos)))) return 0;
  if (Made(dos)) {
    *present = true;
    return 0;
  }
  DosDirTable::Answer answer;
  if (int error = table_.Lookup(dos, &answer)) return error;
  if (answer != DosDirTable::Answer::kUnsure) {
    *present = answer == DosDirTable::Answer::kPresent;
    return 0;
  }
  std::string path(dos);
  Registers r;
  r.ax = 0x4E00;
  r.cx = kAnyFile;
  r.dx = Offset(path.c_str());
  int error = Dos(r);
  // A device error is no answer: taken as absent, it would drop every entry of the list.
  if (IsCriticalError(error)) return error;
  *present =
      error == 0 && (dos::TransferArea()[0x15] & (kDirectoryBit | kVolumeLabel | kDevice)) == 0;
  return 0;
}

int DosNames::PresentIn(std::string_view prefix, std::string_view name, bool* present) {
  // A plain name in the area holds no NUL, wildcard or separator, so the path that Present
  // would take apart is the area's prefix and this name. The reading DOS gives a plain name
  // is the name itself, and two plain names are the same name when their forms are: the
  // output being written is present when its form is the name's.
  *present = false;
  DosDirTable::Answer answer;
  if (int error = table_.LookupIn(prefix, name, made_in_area_ ? made_form_ : nullptr, &answer)) {
    return error;
  }
  if (answer != DosDirTable::Answer::kUnsure) {
    *present = answer == DosDirTable::Answer::kPresent;
    return 0;
  }
  std::string path(prefix);
  path += name;
  return Present(path, present);
}

void DosNames::Area(std::string_view dos_prefix) {
  table_.SetArea(dos_prefix);
  NoteMadeInArea();
}

void DosNames::NoteFile(const std::string& host_path) {
  made_ = host_path;
  made_start_ = NameStart(made_);
  NoteMadeInArea();
}

void DosNames::NoteMadeInArea() {
  // Made's test of the directory, made once.
  std::string_view made(made_);
  made_in_area_ = !made_.empty() && SameText(table_.area(), made.substr(0, made_start_)) &&
                  DosDirTable::PlainForm(made.substr(made_start_), made_form_);
}

bool DosNames::Made(std::string_view dos) const {
  if (made_.empty()) return false;
  std::size_t start = NameStart(dos);
  std::string_view name = dos.substr(start), made(made_);
  std::string_view made_name = made.substr(made_start_);
  // The reading DOS gives a name keeps its first byte and never makes it longer, so most names
  // (asked once for each entry of a list) are told apart at once.
  if (made_name.empty() || name.size() < made_name.size() ||
      Upper(name[0]) != Upper(made_name[0])) {
    return false;
  }
  if (!SameText(dos.substr(0, start), made.substr(0, made_start_))) return false;
  if (SameText(name, made_name)) return true;
  std::optional<std::string> reading = DosReading(name);
  return reading && SameText(*reading, made_name);
}

}  // namespace core
