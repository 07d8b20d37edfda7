// The reading rules of a line file, read plainly, byte by byte: the oracle of the fuzz targets.
#pragma once

#include <string>
#include <vector>

namespace core::fuzz {

// Whether a file was saved with LF line ends: its first 2,048 bytes, up to a Ctrl-Z, hold an
// LF and no CR.
inline bool ReferenceLfEnds(const std::string& data) {
  bool lf = false;
  for (std::size_t i = 0; i < data.size() && i < 2048 && data[i] != '\x1a'; ++i) {
    if (data[i] == '\r') return false;
    lf = lf || data[i] == '\n';
  }
  return lf;
}

// Lines end at a CR (one LF right after it is skipped), in a file saved with LF ends at an LF
// too, and the file at a Ctrl-Z.
inline std::vector<std::string> ReferenceLines(const std::string& data) {
  const bool lf = ReferenceLfEnds(data);
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < data.size() && data[i] != '\x1a') {
    std::string line;
    while (i < data.size() && data[i] != '\r' && data[i] != '\x1a' && !(lf && data[i] == '\n')) {
      line += data[i++];
    }
    if (i < data.size() && data[i] == '\r') {
      ++i;
      if (i < data.size() && data[i] == '\n') ++i;
    } else if (i < data.size() && data[i] == '\n') {
      ++i;
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace core::fuzz
