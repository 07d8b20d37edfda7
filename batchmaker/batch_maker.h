// The copy-batch maker: reads a directory list and writes a DOS batch file with one Copy
// command per listed directory, copying the directory's pruned list over its list. One source
// serves two programs, Dremis and Tolbek, which differ only in their names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "listio/line_file.h"

namespace batchmaker {

struct BatchNames {
  const char* directory_list;  // "Corvane.Dat"
  const char* batch_file;      // "Dremis.Bat"
  const char* start_message;   // "Creating Dremis.Bat"
};

inline constexpr BatchNames kDremisNames = {"Corvane.Dat", "Dremis.Bat", "Creating Dremis.Bat"};
inline constexpr BatchNames kTolbekNames = {"Pimola.Dat", "Tolbek.Bat", "Creating Tolbek.Bat"};

// The batch line for a directory prefix: "Copy <prefix>Sffiles.bb2 <prefix>Sffiles.bbs", each
// path written so that the command interpreter reads it back as it is: "%" doubled, and a path
// holding a blank or a character that splits or redirects a command put between double
// quotes. Empty when the prefix holds a character that no batch line can carry (a control
// character other than tab, or a double quote).
std::optional<std::string> CopyCommand(std::string_view prefix);

// The whole program.
[[noreturn]] void MakeBatch(listio::Runtime& runtime, const BatchNames& names);

}  // namespace batchmaker
