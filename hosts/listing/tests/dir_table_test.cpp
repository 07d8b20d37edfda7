#include "hosts/listing/dir_table.h"

#include <cstring>

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "testing/fake_host.h"

namespace core {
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
  table.Add("ReadMe", Kind::kFile);
  EXPECT_EQ(Found(table, "ReadMe"), "ReadMe");
  EXPECT_EQ(Found(table, "READme"), "README");
}

TEST(DirTableTest, AgreesWithAPlainSearchOverRandomNames) {
  // Few letters, so that case variants and long names are common.
  std::mt19937 random(1234);
  const std::string letters = "aAbB.~\xe9";
  auto some_name = [&] {
    std::string name(1 + random() % 16, ' ');
    for (char& c : name) c = letters[random() % letters.size()];
    return name;
  };
  std::set<std::string> unique;
  while (unique.size() < 3000) unique.insert(some_name());
  std::vector<std::string> names(unique.begin(), unique.end());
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
}  // namespace core

namespace core {
namespace {

// StripBlanks (LeftPart (line, 12)) less the separators that end it: the name a line's
// columns hold.
std::string ColumnName(std::string_view line) {
  std::string name;
  for (char c : line.substr(0, 12)) {
    if (c != ' ') name += c;
  }
  while (!name.empty() && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  return name;
}

const char* AnswerText(DirTable::Answer answer) {
  switch (answer) {
    case DirTable::Answer::kPresent:
      return "present";
    case DirTable::Answer::kAbsent:
      return "absent";
    default:
      return "unsure";
  }
}

class AreaTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.AddDirectory("/AREA");
    for (const char* name : {"F1.ZIP", "readme.txt", "AB C.ZIP", "TRAIL\\", "Dup.zip", "x",
                             "TWELVEBYTES1", "THIRTEENBYTES", "caf\x82.zip", "NUL.TXT"}) {
      host_.AddFile(std::string("/AREA/") + name, "");
    }
    host_.AddDirectory("/AREA/SUBDIR");
    host_.AddDirectory("/AREA/DUP.ZIP");  // another spelling, a directory
    host_.AddFile("/ELSEWHERE/TARGET.ZIP", "");
    host_.AddLink("/AREA/LINK.ZIP", "/ELSEWHERE/TARGET.ZIP");
    host_.AddOther("/AREA/PIPE");
    names_.Forget();
    names_.Area(kPrefix);
    bool present;
    ASSERT_EQ(names_.PresentIn(kPrefix, "F1.ZIP", &present), 0);  // the area is read
    table_ = names_.area_table();
    ASSERT_NE(table_, nullptr);
  }

  // The answer of the columns, after checking it against PresentIn's for their name.
  std::string Checked(std::string_view line) {
    DirTable::Answer answer = table_->Columns(DirTable::ColumnsKey(line));
    std::string name = ColumnName(line);
    bool present = false;
    EXPECT_EQ(names_.PresentIn(kPrefix, name, &present), 0);
    if (answer != DirTable::Answer::kUnsure) {
      EXPECT_EQ(answer == DirTable::Answer::kPresent, present) << "line [" << line << "]";
    }
    return AnswerText(answer);
  }

  static constexpr const char* kPrefix = "/AREA/";
  FakeHost host_;
  Resolver& names_ = host_.resolver();
  DirTable* table_ = nullptr;
};

TEST_F(AreaTableTest, ColumnsAsTheyStandAnswerAsThePresenceTestOfTheirName) {
  const std::pair<std::string, std::string> cases[] = {
      // The usual layout, in any case: one compare.
      {"F1.ZIP        8,000 11-30-92  A file", "present"},
      {"f1.zip        8,000 11-30-92  A file", "present"},
      {"README.TXT    8,000", "present"},
      {"F1.ZIP", "present"},  // shorter than the columns
      {"x", "present"},
      {"TWELVEBYTES1and more", "present"},
      {"PIPE          1", "present"},
      {"SUBDIR        a directory is no file", "absent"},
      // Not in the table: the caller's other readings follow.
      {"F2.ZIP        8,000", "unsure"},
      {"THIRTEENBYTES", "unsure"},  // its columns name THIRTEENBYTE
      // Not as they stand: blanks before or inside the name, a separator after it.
      {" F1.ZIP", "unsure"},
      {"F1 .ZIP", "unsure"},
      {"AB C.ZIP      a name with a blank is never its columns as they stand", "unsure"},
      {"TRAIL\\       its columns name TRAIL", "unsure"},
      {"F1.ZIP\\", "unsure"},
      // The kind must be asked, or the spellings told apart.
      {"LINK.ZIP      a link", "unsure"},
      {"DUP.ZIP       a directory and a file", "unsure"},
      {"Dup.zip", "unsure"},
      // High bytes are matched as bytes; other folding is the system's to answer.
      {"caf\x82.zip", "present"},
      {"CAF\x90.ZIP", "unsure"},
  };
  for (const auto& [line, answer] : cases) EXPECT_EQ(Checked(line), answer) << line;
}

TEST_F(AreaTableTest, AgreesWithThePresenceTestOverRandomColumns) {
  std::mt19937 random(99);
  const std::string pieces[] = {"F1",   ".ZIP",   "f1",   ".zip", " ",      "\\",
                                "x",    "DUP",    "Dup",  ".",    "SUBDIR", "LINK",
                                "PIPE", "README", ".TXT", "\t",   "AB C"};
  for (int i = 0; i < 4000; ++i) {
    std::string line;
    for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) {
      line += pieces[random() % std::size(pieces)];
    }
    if (ColumnName(line).empty()) continue;  // a continuation line: no lookup
    Checked(line);
  }
}

TEST_F(AreaTableTest, FilesTheProgramMakesCountAndForgetDropsTheTable) {
  host_.AddFile("/AREA/Sffiles.bb2", "");
  names_.NoteFile("/AREA/Sffiles.bb2");
  EXPECT_EQ(Checked("SFFILES.BB2"), "present");
  names_.Forget();
  EXPECT_EQ(names_.area_table(), nullptr);
}

TEST(DirListingTest, RecordsAsAHostReadsThemAreTakenInPlace) {
  // Records in getdents64's layout, "." and ".." among them, and one to leave out.
  auto record = [](std::string_view name, char type) {
    std::string bytes(DirListing::kNameAt, '\0');
    bytes += name;
    bytes += '\0';
    bytes.resize((bytes.size() + 7) & ~std::size_t{7}, '\0');
    bytes[DirListing::kSizeAt] = static_cast<char>(bytes.size());
    bytes[DirListing::kKindAt] = type;
    return bytes;
  };
  char kinds[256];
  for (char& kind : kinds) kind = static_cast<char>(Kind::kOther);
  kinds[1] = static_cast<char>(Kind::kFile);
  kinds[2] = static_cast<char>(Kind::kDirectory);
  kinds[3] = DirListing::kSkip;
  std::string bytes = record(".", 2) + record("..", 2) + record("A.ZIP", 1) + record("skipped", 3) +
                      record("A Long Name Of Some Length.zip", 9) + record("SUB", 2);
  DirListing listing;
  listing.Add("made", Kind::kFile);
  std::memcpy(listing.Space(bytes.size()), bytes.data(), bytes.size());
  ASSERT_TRUE(listing.Adopt(bytes.size(), kinds));
  ASSERT_EQ(listing.size(), 4u);
  EXPECT_EQ(listing.Name(0), "made");
  EXPECT_EQ(listing.Name(1), "A.ZIP");
  EXPECT_EQ(listing.kind(1), Kind::kFile);
  EXPECT_EQ(listing.Name(2), "A Long Name Of Some Length.zip");
  EXPECT_EQ(listing.kind(2), Kind::kOther);
  EXPECT_EQ(listing.Name(3), "SUB");
  EXPECT_EQ(listing.kind(3), Kind::kDirectory);
  DirTable table(std::move(listing));
  EXPECT_EQ(table.Name(table.Find("a long name of some length.ZIP")),
            "A Long Name Of Some Length.zip");

  // Read in many rounds, with names the program made between them, the listing grows far past
  // its first buffers (and past the size the C library maps on its own) and keeps every record;
  // given back and filled again, it holds only the new directory's.
  DirListing grown;
  for (int round = 0; round < 2; ++round) {
    const int count = round == 0 ? 30000 : 50;
    for (int i = 0; i < count; i += 100) {
      std::string batch;
      for (int j = i; j < i + 100 && j < count; ++j) {
        batch += record("F" + std::to_string(j) + ".ZIP", 1);
      }
      std::memcpy(grown.Space(batch.size()), batch.data(), batch.size());
      ASSERT_TRUE(grown.Adopt(batch.size(), kinds));
      grown.Add("MADE" + std::to_string(i) + ".TMP", Kind::kFile);
    }
    const std::size_t made = static_cast<std::size_t>((count + 99) / 100);
    ASSERT_EQ(grown.size(), static_cast<std::size_t>(count) + made);
    DirTable big(std::move(grown));
    for (int j = 0; j < count; j += 7) {
      std::string name = "f" + std::to_string(j) + ".zip";
      ASSERT_NE(big.Find(name), DirTable::kNotFound) << name;
      EXPECT_EQ(big.kind(big.Find(name)), Kind::kFile);
    }
    EXPECT_NE(big.Find("MADE0.TMP"), DirTable::kNotFound);
    EXPECT_EQ(big.Find(round == 0 ? "F30000.ZIP" : "F50.ZIP"), DirTable::kNotFound);
    grown = big.TakeListing();
    EXPECT_EQ(grown.size(), 0u);
  }

  // A record that runs past the bytes read, or whose name has no end, is refused.
  DirListing broken;
  std::string cut = record("A.ZIP", 1);
  std::memcpy(broken.Space(cut.size()), cut.data(), cut.size() - 8);
  EXPECT_FALSE(broken.Adopt(cut.size() - 8, kinds));
  DirListing unended;
  std::string full = record("ABCDE", 1);  // 19 + 5 + NUL: 32 bytes with its padding
  full.replace(DirListing::kNameAt, full.size() - DirListing::kNameAt,
               std::string(full.size() - DirListing::kNameAt, 'x'));
  std::memcpy(unended.Space(full.size()), full.data(), full.size());
  EXPECT_FALSE(unended.Adopt(full.size(), kinds));
}

}  // namespace
}  // namespace core
