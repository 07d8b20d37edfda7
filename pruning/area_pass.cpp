#include "pruning/area_pass.h"

namespace pruning {
namespace {

constexpr char kListName[] = "Sffiles.bbs";
constexpr char kShownListName[] = "SFFILES.BBS";

// One routine for the joining: on DOS each joining inline takes room that the heap needs.
std::string Joined(const std::string& prefix, const char* name) {
  std::string path = prefix;
  path.append(name);
  return path;
}

}  // namespace

std::string ListName(const std::string& prefix) {
  return Joined(prefix, kListName);
}

std::string PrunedListName(const std::string& prefix) {
  return Joined(prefix, kPrunedListName);
}

std::string ShownListName(const std::string& prefix) {
  return Joined(prefix, kShownListName);
}

AreaPass::AreaPass(core::Runtime& runtime, std::size_t buffer_size)
    : runtime_(runtime),
      list_(runtime, buffer_size),
      pruned_list_(runtime, buffer_size),
      rule_(runtime) {}

void AreaPass::Enter(const std::string& prefix) {
  runtime_.names().Area(prefix);
  list_.Name(ListName(prefix));
  pruned_list_.Name(PrunedListName(prefix));
}

std::string_view AreaPass::Utf16Refusal() {
  // Such a list has no lines that any reading could name a file by: pruned, it would lose its
  // entries and be no UTF-16 file any more.
  if (runtime_.pending()) return {};
  std::string_view opening = list_.OpeningBytes();
  if (!opening.starts_with("\xFF\xFE") && !opening.starts_with("\xFE\xFF")) return {};
  return "saved as UTF-16, not as lines of text";
}

void AreaPass::RemoveStaleTemps(std::vector<std::string>* removed) {
  if constexpr (core::kRemovesStaleTemps) {
    core::Names& names = runtime_.names();
    for (const core::LineFile* file : {&list_, &pruned_list_}) {
      std::string target;
      bool exists = false;
      if (names.ResolveForCreate(file->name(), &target, &exists) == 0) {
        runtime_.host().RemoveStaleTemps(target, names.area_table(), removed);
      }
    }
  }
}

void AreaPass::Leave() {
  if (core::kGuardsAreas) runtime_.host().LeaveArea();
  runtime_.names().Forget();
}

bool AreaPass::ReadOn(core::LineFile& file, std::string_view* line) {
  if (runtime_.pending()) return false;
  bool end = file.AtEnd();
  if (end || runtime_.pending()) return false;
  *line = file.ReadLineView();
  return runtime_.pending() == 0;
}

}  // namespace pruning
