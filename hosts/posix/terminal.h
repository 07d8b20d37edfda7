// Standard output and standard error as the POSIX host writes them: on a terminal whose locale
// speaks UTF-8, code page 437 text shows as the same characters in UTF-8; files and pipes get
// the bytes.
#pragma once

#include <cstddef>

#include "core/host.h"

namespace core {

// Writes all `size` bytes or fails (kDiskFull when the system takes none), going on after an
// interruption unless a stop was asked for.
int WriteAll(Handle handle, const char* data, std::size_t size);

class Terminal {
 public:
  // Looks at what the two standard handles are and what the locale speaks.
  void Look();
  // Writes to standard output or standard error.
  int Write(Handle handle, const char* data, std::size_t size);

 private:
  bool utf8_output_ = false;
  bool utf8_error_ = false;
};

}  // namespace core
