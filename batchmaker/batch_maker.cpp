#include "batchmaker/batch_maker.h"

namespace batchmaker {
namespace {

// Characters that make the command interpreter split the line, chain or redirect a command
// when they stand outside double quotes.
constexpr std::string_view kNeedsQuotes = " \t&^(),;=<>|";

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
  std::string command = "Copy ";
  std::string path(prefix);
  path += "Sffiles.bb2";
  if (!BatchPath(path, &command)) return std::nullopt;
  command += ' ';
  path.replace(path.size() - 3, 3, "bbs");
  if (!BatchPath(path, &command)) return std::nullopt;
  return command;
}

void MakeBatch(listio::Runtime& runtime, const BatchNames& names) {
  // Short lines both: the smallest buffers, which leave DOS's heap to the lines.
  listio::LineFile batch(runtime, listio::kLineEndWindow);
  listio::LineFile directory_list(runtime, listio::kLineEndWindow);
  batch.Name(names.batch_file);
  directory_list.Name(names.directory_list);
  directory_list.OpenRead();
  runtime.IoCheck();
  batch.Create();
  runtime.IoCheck();
  runtime.output().WriteLine(names.start_message);
  runtime.IoCheck();
  std::string listed_directory;
  for (;;) {
    bool end = directory_list.AtEnd();
    runtime.IoCheck();
    if (end) break;
    directory_list.ReadLine(&listed_directory);
    runtime.IoCheck();
    std::optional<std::string> command = CopyCommand(listio::DirectoryPrefix(listed_directory));
    if (!command) runtime.set_pending(listio::kInvalidParameter);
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

}  // namespace batchmaker
