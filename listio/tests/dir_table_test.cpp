/*
 * Checks that a DirTable finds a name by its exact spelling first, and otherwise by the spelling
 * least in byte order among those that differ only in ASCII case. One test uses chosen names and
 * adds more once the table is built; the other compares 6000 lookups with a linear search. Both go
 * through MakeTable and Found, which turns a miss into "(none)".
 */
#include "listio/dir_table.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace listio {
namespace {

DirTable MakeTable(const std::vector<std::string>& names) {
  DirListing listing;
  for (const std::string& name : names) listing.Add(name, Kind::kFile);
  return DirTable(std::move(listing));
}

std::string Found(const DirTable& table, std::string_view name) {
  long entry = table.Find(name);
  return entry == DirTable::kNotFound ? "(none)" : std::string(table.Name(entry));
}

TEST(DirTableTest, CaseVariantsLongNamesAndNamesAddedLater) {
  const std::string long_name = "A Rather Long Directory Name.Zip";
  DirTable table = MakeTable(
      {"readme", "README", "Readme", "pimola.arj", long_name, std::string("NUL\0IN", 6), "x"});
  // "ReadMe" matches none of the three stored spellings exactly and gives "README", as capitals
  // sort lower. The explicit lengths keep a NUL in the name: "X" plus NUL is two bytes and must
  // not find "x".
  const std::pair<std::string, std::string> cases[] = {
      {"readme", "readme"},
      {"Readme", "Readme"},
      {"ReadMe", "README"},
      {"PIMOLA.ARJ", "pimola.arj"},
      {"Pimola.Arj", "pimola.arj"},
      {"PIMOLA.AR", "(none)"},
      {"a rather long directory name.zip", long_name},
      {"A RATHER LONG DIRECTORY NAME.ZI", "(none)"},
      {std::string("nul\0in", 6), std::string("NUL\0IN", 6)},
      {std::string("X\0", 2), "(none)"},
      {"X", "x"},
      {"", "(none)"},
  };
  for (const auto& [name, found] : cases) EXPECT_EQ(Found(table, name), found) << name;
  // Enough names added to make the table grow; the earlier ones are still found.
  for (int i = 0; i < 100; ++i) table.Add("made" + std::to_string(i), Kind::kFile);
  EXPECT_EQ(Found(table, "MADE42"), "made42");
  EXPECT_EQ(Found(table, "ReadMe"), "README");
  // The exact spelling now wins although "README" is still the lesser; "READme" has no exact match
  // and falls back.
  table.Add("ReadMe", Kind::kFile);
  EXPECT_EQ(Found(table, "ReadMe"), "ReadMe");
  EXPECT_EQ(Found(table, "READme"), "README");
}

TEST(DirTableTest, AgreesWithAPlainSearchOverRandomNames) {
  // Few letters, so that case variants and long names are common.
  std::mt19937 random(1234);
  // E9h stays as it is in fold, so only a and b have case variants.
  const std::string letters = "aAbB.~\xe9";
  auto some_name = [&] {
    std::string name(1 + random() % 16, ' ');
    for (char& c : name) c = letters[random() % letters.size()];
    return name;
  };
  std::set<std::string> unique;
  while (unique.size() < 3000) unique.insert(some_name());
  std::vector<std::string> names(unique.begin(), unique.end());
  // The set yields sorted names; shuffled, they cannot give the table the right order by accident.
  std::shuffle(names.begin(), names.end(), random);
  DirTable table = MakeTable(names);
  auto fold = [](std::string text) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return text;
  };
  for (int i = 0; i < 6000; ++i) {
    std::string query = some_name();
    std::string expected = "(none)";
    if (unique.count(query)) {
      expected = query;
    } else {
      for (const std::string& name : unique) {  // in byte order: the first match is the least
        if (fold(name) == fold(query)) {
          expected = name;
          break;
        }
      }
    }
    ASSERT_EQ(Found(table, query), expected) << query;
  }
}

}  // namespace
}  // namespace listio
