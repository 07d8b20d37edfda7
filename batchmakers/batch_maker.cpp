#include "batchmakers/batch_maker.h"

#include "core/program_info.h"

namespace batchmakers {
namespace {

// Characters that make the command interpreter split the line, chain or redirect a command
// when they stand outside double quotes.
constexpr std::string_view kNeedsQuotes = " \t&^(),;=<>|";

// The end of the help, the same for both programs.
constexpr const char* kHelpEnd[] = {
    "one Copy command for each directory listed, which copies the",
    "directory's pruned list Sffiles.bb2 over its list Sffiles.bbs.",
};

bool BatchPath(std::string_view path, std::string* out) {
  bool quoted = path.find_first_of(kNeedsQuotes) != std::string_view::npos;
  if (quoted) *out += '"';
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    // A line end inside a path would start a command of its own; a quote cannot be written
    // inside quotes.
    if ((byte < 0x20 && c != '\t') || c == '"') return false;
    if (c == '%') *out += '%';  // "%%" is read back as one "%"
    *out += c;
  }
  if (quoted) *out += '"';
  return true;
}

}  // namespace

std::optional<std::string> CopyCommand(std::string_view prefix) {
  // Each text is made in one allocation, not a run of doublings: on DOS the memory that
  // those take is what a long directory line needs.
  std::string path;
  path.reserve(prefix.size() + 11);
  path.append(prefix);
  path += "Sffiles.bb2";
  std::string command;
  command.reserve(2 * path.size() + 10);  // as most paths are written: no quotes, no "%"
  command = "Copy ";
  if (!BatchPath(path, &command)) return std::nullopt;
  command += ' ';
  path.replace(path.size() - 3, 3, "bbs");
  if (!BatchPath(path, &command)) return std::nullopt;
  return command;
}

void MakeBatch(core::Runtime& runtime, const BatchNames& names,
               const std::vector<std::string>& arguments) {
  const char* const help[] = {names.usage, names.reads, kHelpEnd[0], kHelpEnd[1]};
  core::StartProgram(runtime, {names.program, help, 1}, arguments);
  // Short lines both: the smallest buffers, which leave DOS's heap to the lines.
  core::LineFile batch(runtime, core::kLineEndWindow);
  core::LineFile directory_list(runtime, core::kLineEndWindow);
  batch.Name(names.batch_file);
  directory_list.Name(names.directory_list);
  directory_list.OpenRead();
  runtime.IoCheck();
  batch.Create();
  runtime.IoCheck();
  runtime.output().WriteLine(names.start_message);
  runtime.IoCheck();
  std::string listed_directory;
  for (unsigned line_number = 1;; ++line_number) {
    bool end = directory_list.AtEnd();
    runtime.IoCheck();
    if (end) break;
    directory_list.ReadLine(&listed_directory);
    runtime.IoCheck();
    std::optional<std::string> command = CopyCommand(core::DirectoryPrefix(listed_directory));
    if (!command) {
      // The line is named by its number and shown as read, its control characters as "?".
      runtime.SetListedLine(names.directory_list, line_number, listed_directory);
      runtime.set_pending(core::kInvalidParameter, {},
                          "a directory that no batch line can carry (a double quote or a "
                          "control character)");
    }
    runtime.IoCheck();
    batch.WriteLine(*command);
    runtime.IoCheck();
  }
  directory_list.Close();
  runtime.IoCheck();
  batch.Close();
  runtime.IoCheck();
  runtime.NormalStop(0);
}

}  // namespace batchmakers
