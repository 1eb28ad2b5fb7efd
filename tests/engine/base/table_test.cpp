#include "engine/base/table.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

std::vector<std::string> texts(const std::vector<ColumnName>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(n.text);
  return out;
}

TEST(UniqueNames, RenamesRepeatsAndEmptyNames) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    Names raw;
    Names expected;
  };
  const Case cases[] = {
      {"triple", {"a", "a", "a"}, {"a", "a.1", "a.2"}},
      {"taken suffix", {"a", "a", "a.1"}, {"a", "a.2", "a.1"}},
      {"empty between", {"x", "", "x"}, {"x", "Unnamed: 1", "x.1"}},
      {"empty and repeat", {"a", "", "a"}, {"a", "Unnamed: 1", "a.1"}},
      {"empty names settle last", {"", "Unnamed: 0"}, {"Unnamed: 0.1", "Unnamed: 0"}},
      {"unique stays", {"城市", "金额"}, {"城市", "金额"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts(make_unique_names(c.raw)), c.expected);
  }
}

TEST(UniqueNames, ATypedRepeatBecomesText) {
  ColumnName year{ColumnName::Kind::Number, "2024", 2024, false};
  const auto names = make_unique_names(std::vector<ColumnName>{year, year, ColumnName::of_text("2024")});
  EXPECT_EQ(names[0], year);
  EXPECT_EQ(names[1], ColumnName::of_text("2024.1"));
  EXPECT_EQ(names[2], ColumnName::of_text("2024"));  // text and number are different names
}

TEST(Table, StoresCellsAndPadsShortRowsWithMissing) {
  Table t(make_unique_names(std::vector<std::string>{"a", "b", "c"}));
  t.add_row({Cell{"1"}, Cell{}, Cell{"3"}});
  t.add_row({Cell{"x"}});
  t.add_row({});
  ASSERT_EQ(t.row_count(), 3u);
  EXPECT_EQ(t.cell(0, 0), Cell{"1"});
  EXPECT_EQ(t.cell(0, 1), std::nullopt);
  EXPECT_EQ(t.cell(0, 2), Cell{"3"});
  EXPECT_EQ(t.cell(1, 2), std::nullopt);
  EXPECT_EQ(t.cell(2, 0), std::nullopt);
  std::vector<Cell> seen;
  t.row(1).for_each([&](Cell c) { seen.push_back(c); });
  EXPECT_EQ(seen, (std::vector<Cell>{Cell{"x"}, Cell{}, Cell{}}));
}

TEST(Table, KeepsRowsAcrossBlocks) {
  Table t(make_unique_names(std::vector<std::string>{"v"}));
  const std::string big(5 << 20, 'x');  // several rows per 16 MB block, some spanning its end
  for (int i = 0; i < 10; ++i) t.add_row({Cell{big + std::to_string(i)}});
  for (int i = 0; i < 10; ++i) EXPECT_EQ(*t.cell(i, 0), big + std::to_string(i));
}

TEST(RowSequence, JoinsSlicesAndPickedRows) {
  Table t(make_unique_names(std::vector<std::string>{"v"}));
  for (const char* v : {"0", "1", "2", "3"}) t.add_row({Cell{v}});
  const std::vector<std::uint32_t> picked = {3, 1};
  RowSequence rows;
  rows.append(t, 0, 1);
  rows.append(t, picked, 0, 2);
  std::vector<std::string> seen;
  rows.for_each([&](const RowView& r) { seen.emplace_back(*r[0]); });
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "3", "1"}));
  EXPECT_EQ(rows.size(), 3u);
}

}  // namespace
}  // namespace tessaline
