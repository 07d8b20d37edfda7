// The reading rules of a line file, read plainly, byte by byte: the oracle of the fuzz targets.
#pragma once

#include <string>
#include <vector>

namespace listio::fuzz {

// Lines end at a CR (one LF right after it is skipped) and the file at a Ctrl-Z.
inline std::vector<std::string> ReferenceLines(const std::string& data) {
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < data.size() && data[i] != '\x1a') {
    std::string line;
    while (i < data.size() && data[i] != '\r' && data[i] != '\x1a') line += data[i++];
    if (i < data.size() && data[i] == '\r') {
      ++i;
      if (i < data.size() && data[i] == '\n') ++i;
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace listio::fuzz
