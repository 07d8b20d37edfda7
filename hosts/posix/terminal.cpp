#include "hosts/posix/terminal.h"

#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hosts/listing/cp437.h"
#include "hosts/posix/posix_host.h"
#include "hosts/posix/stops.h"

namespace core {
namespace {

// Whether the operator's locale speaks UTF-8. The locale is only asked, never kept: what the
// programs do with the bytes of a list must not change with it.
bool LocaleIsUtf8() {
  if (setlocale(LC_CTYPE, "")) {
    bool utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    setlocale(LC_CTYPE, "C");
    return utf8;
  }
  // A locale that is named but not installed still says what the terminal speaks.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(name);
    if (value && *value) return strcasestr(value, "UTF-8") || strcasestr(value, "UTF8");
  }
  return false;
}

}  // namespace

int WriteAll(Handle handle, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(handle, data, size);
    if (n < 0) {
      if (errno == EINTR && !StopRequested()) continue;
      return ErrorNumberFromErrno(errno);
    }
    if (n == 0) return kDiskFull;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

void Terminal::Look() {
  utf8_output_ = isatty(kStandardOutput) && LocaleIsUtf8();
  utf8_error_ = isatty(kStandardError) && LocaleIsUtf8();
}

int Terminal::Write(Handle handle, const char* data, std::size_t size) {
  if (handle == kStandardOutput ? utf8_output_ : utf8_error_) {
    std::string shown = Cp437ToUtf8Screen(std::string_view(data, size));
    return WriteAll(handle, shown.data(), shown.size());
  }
  return WriteAll(handle, data, size);
}

}  // namespace core
