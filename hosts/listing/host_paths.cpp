/*
 * Joins with one "/": "/a/" and "b" give "/a/b", "" gives "/b".
 */
#include "hosts/listing/host_paths.h"

namespace core {

std::string JoinHostPath(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace core
