/*
 * Checks the in-memory table that the readers fill and the writers consume. Cells are appended to
 * an open row and end_row closes it, while add_row does both at once; a missing cell reads as an
 * empty optional. Typed and pooled cells are added by calls of their own but must read through the
 * same text views as plain ones, also after a copy or a move. Column naming, the memory limit and
 * sequences of rows picked from a table are covered as well.
 */
#include "engine/base/table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/base/split_error.h"
#include "engine/delimited/csv_writer.h"
#include "engine/workbook/workbook.h"
#include "engine/workbook/xlsx/xlsx_writer.h"
#include "tests/support/table_text.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using ::testing::StrEq;
using testing::TempDir;
using ::testing::ThrowsMessage;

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
  // A repeat takes the first free suffix, and names given in the input count as taken: in "taken
  // suffix" the second "a" skips "a.1", which the third column holds, and becomes "a.2". An empty
  // name is built from its zero-based column, and gives way in the same manner when that name
  // exists.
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
  // The renamed repeat is text, not the number 2024.1; only the first column keeps its typed name.
  EXPECT_EQ(names[1], ColumnName::of_text("2024.1"));
  EXPECT_EQ(names[2], ColumnName::of_text("2024"));  // text and number are different names
}

TEST(Table, StoresCellsAndPadsShortRowsWithMissing) {
  Table t(make_unique_names(std::vector<std::string>{"a", "b", "c"}));
  t.add_row({Cell{"1"}, Cell{}, Cell{"3"}});
  t.add_row({Cell{"x"}});
  // A row without cells still counts as a row, and each of its columns reads as missing.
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

// A typed cell reads as its text form through every text view, wherever its row is copied, and
// gives back its value bit for bit; cells around it are untouched.
TEST(Table, TypedCellsReadAsTheirTextAndKeepEveryBitOfTheirValue) {
  using K = TypedValue::Kind;
  // These values show up inexact storage: 0.1 + 0.2 is not the double 0.3, -0.0 differs from 0.0
  // only in its sign bit, 5e-324 is the smallest subnormal double, and a NaN is unequal even to
  // itself.
  const TypedValue values[] = {
      {K::Number, 0.1 + 0.2, false},
      {K::Number, 9007199254740993.0, false},
      {K::Number, -0.0, false},
      {K::Number, 5e-324, false},
      {K::Number, -1.7976931348623157e308, false},
      {K::Number, std::numeric_limits<double>::quiet_NaN(), false},
      {K::Boolean, 1, false},
      {K::DateTime, 45296.354166666664, true},
      {K::Time, 0.5, false},
      {K::Duration, -1.5, false},
  };
  Table t(make_unique_names(std::vector<std::string>{"v", "text", "pooled"}));
  const std::string long_text(100, 'L');
  for (const auto& v : values) {
    // The text is unrelated to the number, so a view that formatted the value instead of returning
    // the given text would fail.
    t.add_typed_cell(v, "text of " + std::to_string(static_cast<int>(v.kind)));
    t.add_cell("007");
    t.add_shared_cell(7, long_text);
    t.end_row();
  }
  // The stored rows copied as they are, as the splits copy them.
  Table copy(make_unique_names(std::vector<std::string>{"v", "text", "pooled"}));
  for (std::size_t r = 0; r < t.row_count(); ++r) {
    // The cells are taken over in their stored form. The pooled text must read in the copy too,
    // although add_shared_cell is never called on it.
    copy.add_stored_cells(t.row(r).cells());
    copy.end_row();
  }
  // Comparing doubles with == would accept 0.0 for -0.0 and reject a correctly kept NaN, so the
  // bits are compared. memcpy reads them without breaking the aliasing rules.
  const auto bits = [](double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
  };
  for (const Table* table : {&t, &copy}) {
    for (std::size_t r = 0; r < std::size(values); ++r) {
      SCOPED_TRACE(r);
      const std::string text = "text of " + std::to_string(static_cast<int>(values[r].kind));
      EXPECT_EQ(table->cell(r, 0), Cell{text});
      EXPECT_EQ(table->cell(r, 1), Cell{"007"});
      EXPECT_EQ(table->cell(r, 2), Cell{long_text});
      std::vector<Cell> cells;
      std::vector<const TypedValue*> typed;
      // The value is copied inside the callback, so the checks below do not rest on how long the
      // pointer stays valid.
      std::optional<TypedValue> got;
      table->row(r).for_each_typed([&](Cell c, const TypedValue* v) {
        cells.push_back(c);
        typed.push_back(v);
        if (v) got = *v;
      });
      EXPECT_EQ(cells, (std::vector<Cell>{Cell{text}, Cell{"007"}, Cell{long_text}}));
      // Plain and pooled cells arrive with a null pointer, so a callback must test it before use.
      EXPECT_EQ(typed[1], nullptr);
      EXPECT_EQ(typed[2], nullptr);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->kind, values[r].kind);
      EXPECT_EQ(got->date1904, values[r].date1904);
      EXPECT_EQ(bits(got->number), bits(values[r].number));
    }
  }
}

TEST(Table, KeepsRowsAcrossBlocks) {
  Table t(make_unique_names(std::vector<std::string>{"v"}));
  const std::string big(5 << 20, 'x');  // several rows per 16 MB block, some spanning its end
  // Ten rows of 5 MB need more than three blocks. The digit at the end of each text shows both
  // that its tail survived and that it belongs to this row.
  for (int i = 0; i < 10; ++i) t.add_row({Cell{big + std::to_string(i)}});
  for (int i = 0; i < 10; ++i) EXPECT_EQ(*t.cell(i, 0), big + std::to_string(i));
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Texts that rows repeat: pooled ones (64 bytes and more), one that stays in the cells, one that
// CSV must quote, one past the characters a workbook cell keeps.
const std::vector<std::string> kRepeated = {
    std::string(64, 'a'),
    std::string(63, 'b'),
    "逗号, \"引号\"\r\n换行" + std::string(100, 'c'),
    repeat("长", 40000),
};

// Rows of kRepeated entries (-1: a missing cell), the entries stored in the cells or pooled.
Table repeating_table(bool pooled) {
  // The rows include a text twice in one row, missing cells before and between texts, short rows
  // and a row with nothing in it.
  const std::vector<std::vector<int>> rows = {{0, 1, 2, 3}, {3, -1, 0}, {-1, -1, 2}, {2}, {}, {1, 3, -1, 3}};
  Table t(make_unique_names(std::vector<std::string>{"a", "b", "c", "d"}));
  for (const auto& row : rows) {
    for (const int entry : row) {
      // The index into kRepeated doubles as the pool key, so one key always goes with one text.
      if (entry < 0) t.add_missing();
      else if (pooled) t.add_shared_cell(static_cast<std::size_t>(entry), kRepeated[static_cast<std::size_t>(entry)]);
      else t.add_cell(kRepeated[static_cast<std::size_t>(entry)]);
    }
    t.end_row();
  }
  return t;  // moved: pooled cells keep reading through the move
}

TEST(Table, PooledTextsReadAndWriteLikeTextsInTheCells) {
  const Table plain = repeating_table(false);
  const Table pooled = repeating_table(true);
  EXPECT_EQ(testing::rows_of(pooled), testing::rows_of(plain));
  for (std::size_t r = 0; r < plain.row_count(); ++r) {
    // The loop runs one column past the last, where both tables must still give the same answer.
    for (std::size_t c = 0; c <= plain.column_count(); ++c) {
      SCOPED_TRACE("row " + std::to_string(r) + ", column " + std::to_string(c));
      EXPECT_EQ(pooled.cell(r, c), plain.cell(r, c));
    }
  }
  TempDir dir;
  csv_write(plain, dir.file("plain.csv"));
  csv_write(pooled, dir.file("pooled.csv"));
  EXPECT_EQ(testing::read_bytes(dir.file("pooled.csv")), testing::read_bytes(dir.file("plain.csv")));
  // The CSV files must match byte for byte, but the workbooks are compared by the rows read back,
  // so their bytes may differ as long as the cells agree.
  excel_write(plain, dir.file("plain.xlsx"), SheetSelector{});
  excel_write(pooled, dir.file("pooled.xlsx"), SheetSelector{});
  EXPECT_EQ(testing::rows_of(excel_read(dir.file("pooled.xlsx"))),
            testing::rows_of(excel_read(dir.file("plain.xlsx"))));
}

TEST(Table, KeepsOnePooledCopyOfATextAndStopsAtItsMemoryLimit) {
  const std::string text(std::size_t{1} << 20, 'x');
  Table t(make_unique_names(std::vector<std::string>{"v"}));
  t.set_memory_limit(std::size_t{2} << 20, "超出");
  // Stored in full, these rows would need nearly 10 GB. Under the 2 MB limit they fit only if key
  // 7 keeps a single copy of the text.
  for (int i = 0; i < 10000; ++i) {
    t.add_shared_cell(7, text);
    t.end_row();
  }
  ASSERT_EQ(t.row_count(), 10000u);
  EXPECT_EQ(t.cell(0, 0), text);
  EXPECT_EQ(t.cell(9999, 0), text);
  // One copy takes 1 MB, which leaves the 10,000 rows about 104 bytes each at most.
  EXPECT_LT(t.stored_bytes(), 2 * text.size());
  // Another entry, or the text stored in the cells, counts in full.
  EXPECT_THAT([&] { t.add_shared_cell(8, text); }, ThrowsMessage<SplitError>(StrEq("超出")));
  // The pooled copy already holds 1 MB, so two more copies in the cells must pass 2 MB, whichever
  // of the two calls throws.
  EXPECT_THAT(
      [&] {
        for (int i = 0; i < 2; ++i) {
          t.add_cell(text);
          t.end_row();
        }
      },
      ThrowsMessage<SplitError>(StrEq("超出")));
}

TEST(RowSequence, JoinsSlicesAndPickedRows) {
  Table t(make_unique_names(std::vector<std::string>{"v"}));
  for (const char* v : {"0", "1", "2", "3"}) t.add_row({Cell{v}});
  const std::vector<std::uint32_t> picked = {3, 1};
  RowSequence rows;
  rows.append(t, 0, 1);
  // The range counts entries of picked, not rows of the table: entries 0 and 1 are rows 3 and 1,
  // and they keep that order.
  rows.append(t, picked, 0, 2);
  std::vector<std::string> seen;
  rows.for_each([&](const RowView& r) { seen.emplace_back(*r[0]); });
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "3", "1"}));
  EXPECT_EQ(rows.size(), 3u);
}

}  // namespace
}  // namespace tessaline
