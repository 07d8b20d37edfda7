// The copy-batch maker: reads a directory list and writes a DOS batch file with one Copy
// command per listed directory, copying the directory's pruned list over its list. One source
// serves two programs, Dremis and Tolbek, which differ only in their names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_file.h"
#include "core/program_info.h"

namespace batchmakers {

struct BatchNames {
  const char* directory_list;  // "Corvane.Dat"
  const char* batch_file;      // "Dremis.Bat"
  const char* start_message;   // "Creating Dremis.Bat"
  const char* program;         // "dremis"
  // The help's first lines: "usage: dremis [--help | --version]" and what the program reads
  // and writes.
  const char* usage;
  const char* reads;
};

inline constexpr BatchNames kDremisNames = {
    "Corvane.Dat",
    "Dremis.Bat",
    "Creating Dremis.Bat",
    "dremis",
    core::BySwitches("usage: DREMIS [/?]", "usage: dremis [--help | --version]"),
    "Reads Corvane.Dat in the current directory and writes Dremis.Bat beside it:"};
inline constexpr BatchNames kTolbekNames = {
    "Pimola.Dat",
    "Tolbek.Bat",
    "Creating Tolbek.Bat",
    "tolbek",
    core::BySwitches("usage: TOLBEK [/?]", "usage: tolbek [--help | --version]"),
    "Reads Pimola.Dat in the current directory and writes Tolbek.Bat beside it:"};

// The batch line for a directory prefix: "Copy <prefix>Sffiles.bb2 <prefix>Sffiles.bbs", each
// path written so that the command interpreter reads it back as it is: "%" doubled, and a path
// holding a blank or a character that splits or redirects a command put between double
// quotes. Empty when the prefix holds a character that no batch line can carry (a control
// character other than tab, or a double quote).
std::optional<std::string> CopyCommand(std::string_view prefix);

// The whole program. The arguments are ignored, but for the one that asks for help or the
// version.
[[noreturn]] void MakeBatch(core::Runtime& runtime, const BatchNames& names,
                            const std::vector<std::string>& arguments = {});

}  // namespace batchmakers
