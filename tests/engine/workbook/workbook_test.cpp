/*
 * Checks how a stream of positioned cells becomes a Table, and how a sheet is chosen from a
 * workbook's names. Cells go into a GridBuilder in sheet order and finish() turns them into a
 * table whose first row gives the column names. The tests cover the extent of the grid, the text
 * of data cells, the kinds kept for header cells, the row limit and the refusal of rows that go
 * back. The choose_sheet tests need no grid and compare indexes or exact error messages.
 */
#include "engine/workbook/sheet_grid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/split_error.h"
#include "tests/support/table_text.h"

namespace tessaline {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

using testing::M;
using testing::Names;
using testing::names_of;
using testing::Rows;
using testing::rows_of;
using Kind = ColumnName::Kind;

// The callers here pass string literals, so the viewed characters outlive the cell and the grid
// built from it.
SheetCell text(std::string_view s) { return SheetCell{SheetCell::Kind::Text, s, 0, NumberKind::Plain, {}}; }
SheetCell number(double v, NumberKind f = NumberKind::Plain) {
  return SheetCell{SheetCell::Kind::Number, {}, v, f, {}};
}
// The truth value travels in the number field as 1 or 0, which is also what a Boolean column name
// reports as its number.
SheetCell boolean(bool b) { return SheetCell{SheetCell::Kind::Boolean, {}, b ? 1.0 : 0.0, NumberKind::Plain, {}}; }
SheetCell error() { return SheetCell{SheetCell::Kind::Error, {}, 0, NumberKind::Plain, {}}; }
SheetCell empty() { return SheetCell{}; }

// Row and column count from 0, so {2, 2} is cell C3.
struct Placed {
  std::uint32_t row, column;
  SheetCell cell;
};

// Adds the cells in the order given, so their rows must not decrease, while columns within a row
// may come in any order. It never asks full(), which is why the tests of the row limit drive a
// GridBuilder themselves.
Table build(const std::vector<Placed>& cells, std::optional<std::size_t> nrows = std::nullopt, bool date1904 = false) {
  GridBuilder grid(date1904, nrows);
  for (const auto& p : cells) grid.add(p.row, p.column, p.cell);
  return grid.finish();
}

TEST(GridBuilder, SpansFromA1ToTheLastValue) {
  struct Case {
    const char* name;
    std::vector<Placed> cells;
    Names names;
    Rows rows;
  };
  // Sheet row 0 is the header even when it is empty: with values from C3 on, all four names are
  // made up and h1 and h2 become data. Made-up names use the column's index from 0. Empty text
  // does not extend the grid, so {6, 4} adds neither rows nor columns, but an error or a marker
  // such as NA does, although it reads as missing.
  const Case cases[] = {
      {"no value at all", {{0, 0, empty()}, {2, 3, text("")}}, {}, {}},
      {"header only", {{0, 0, text("a")}, {0, 1, text("b")}}, {"a", "b"}, {}},
      {"values start at C3",
       {{2, 2, text("h1")}, {2, 3, text("h2")}, {3, 2, text("x")}},
       {"Unnamed: 0", "Unnamed: 1", "Unnamed: 2", "Unnamed: 3"},
       {{M, M, M, M}, {M, M, "h1", "h2"}, {M, M, "x", M}}},
      {"empty row inside kept, trailing empty cells dropped",
       {{0, 0, text("a")}, {1, 0, text("1")}, {3, 0, text("3")}, {5, 0, empty()}, {6, 4, text("")}},
       {"a"},
       {{"1"}, {M}, {"3"}}},
      {"a later row widens every row",
       {{0, 0, text("a")}, {1, 2, text("z")}},
       {"a", "Unnamed: 1", "Unnamed: 2"},
       {{M, M, "z"}}},
      {"an error and a marker count for the grid",
       {{0, 0, text("a")}, {1, 1, error()}, {2, 2, text("NA")}},
       {"a", "Unnamed: 1", "Unnamed: 2"},
       {{M, M, M}, {M, M, M}}},
      {"an empty first row of one column", {{1, 0, text("x")}}, {"Unnamed: 0"}, {{"x"}}},
      {"cells of a row in any order, the last of a position wins",
       {{0, 1, text("b")}, {0, 0, text("a")}, {1, 1, text("2")}, {1, 0, text("1")}, {1, 1, text("two")}},
       {"a", "b"},
       {{"1", "two"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Table t = build(c.cells);
    EXPECT_EQ(names_of(t), c.names);
    EXPECT_EQ(rows_of(t), c.rows);
  }
}

TEST(GridBuilder, TurnsDataCellsIntoText) {
  struct Case {
    const char* name;
    SheetCell cell;
    bool date1904;
    std::string expected;
  };
  // The 1904 case subtracts 1462, the distance between the two date systems, so both date cases
  // must give the same day. A marker has to match in full: NA with a trailing blank stays text.
  const Case cases[] = {
      {"whole number", number(3), false, "3"},
      {"negative whole", number(-12), false, "-12"},
      {"huge whole", number(1e20), false, "100000000000000000000"},
      {"fraction", number(1234.5), false, "1234.5"},
      {"small fraction", number(0.00001), false, "1e-05"},
      {"true", boolean(true), false, "True"},
      {"false", boolean(false), false, "False"},
      {"date", number(45296, NumberKind::DateTime), false, "2024-01-05 00:00:00"},
      {"date 1904", number(45296 - 1462, NumberKind::DateTime), true, "2024-01-05 00:00:00"},
      {"time of day", number(0.3541666666666667, NumberKind::DateTime), false, "08:30:00"},
      {"duration", number(1 + (2 * 3600 + 3 * 60 + 4) / 86400.0, NumberKind::Duration), false, "1 day, 2:03:04"},
      {"text kept", text("00123"), false, "00123"},
      {"marker text", text("NA"), false, M},
      {"marker with a blank is text", text("NA "), false, "NA "},
      {"error", error(), false, M},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The x in the next column gives the row a value of its own, so the row exists whatever the
    // tested cell turns into.
    const Table t = build({{0, 0, text("h")}, {1, 0, c.cell}, {1, 1, text("x")}}, std::nullopt, c.date1904);
    // Stops before the lookup below would index an empty list of rows.
    ASSERT_EQ(t.row_count(), 1u);
    EXPECT_EQ(rows_of(t)[0][0], c.expected);
  }
}

// Column 7 is left out on purpose to get a made-up name, and the 1904 flag is set to show that it
// reaches the date name.
TEST(GridBuilder, KeepsTheKindOfHeaderCells) {
  const Table t = build({{0, 0, text("NA")},
                         {0, 1, number(2024)},
                         {0, 2, boolean(true)},
                         {0, 3, number(45296.5, NumberKind::DateTime)},
                         {0, 4, number(0.5, NumberKind::DateTime)},
                         {0, 5, number(1.5, NumberKind::Duration)},
                         {0, 6, error()},
                         {0, 8, number(2024)},
                         {0, 9, text("2024")}},
                        std::nullopt, true);
  const auto& n = t.column_names();
  // The loop below runs over n and indexes expected with the same i, so a longer n would read past
  // the array.
  ASSERT_EQ(n.size(), 10u);
  struct Expected {
    Kind kind;
    const char* text;
    double number;
  };
  // In the 1904 system 45296.5 is 46758.5 in 1900 terms, which is 2028-01-06 at noon. A date-time
  // below one day becomes a Time. NA stays a name here although it is missing in a data cell, and
  // an error gives a name of kind None with no text.
  const Expected expected[] = {
      {Kind::Text, "NA", 0},         {Kind::Number, "2024", 2024},
      {Kind::Boolean, "True", 1},    {Kind::DateTime, "2028-01-06 12:00:00", 45296.5},
      {Kind::Time, "12:00:00", 0.5}, {Kind::Duration, "1 day, 12:00:00", 1.5},
      {Kind::None, "", 0},           {Kind::Text, "Unnamed: 7", 0},
      {Kind::Text, "2024.1", 0},  // a repeated number becomes text
      {Kind::Text, "2024", 0},    // the text 2024 differs from the number 2024
  };
  for (std::size_t i = 0; i < n.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(n[i].kind, expected[i].kind);
    EXPECT_EQ(n[i].text, expected[i].text);
    if (n[i].kind != Kind::Text) {
      EXPECT_DOUBLE_EQ(n[i].number, expected[i].number);
    }
  }
  EXPECT_TRUE(n[3].date1904);
}

TEST(GridBuilder, StopsAfterNrowsDataRows) {
  struct Case {
    // Counts data rows, without the header. With a limit of 2 the value in C of sheet row 3 lies
    // outside, so it adds no third column; with 3 it is inside and widens each row.
    std::size_t nrows;
    Names names;
    Rows rows;
  };
  // Row 2 of the sheet is empty, row 3 holds a value in column C.
  const Case cases[] = {
      {0, {"a", "b"}, {}},
      {1, {"a", "b"}, {{"1", M}}},
      {2, {"a", "b"}, {{"1", M}, {M, M}}},  // a value follows the empty row: it stays, as in the whole sheet
      {3, {"a", "b", "Unnamed: 2"}, {{"1", M, M}, {M, M, M}, {M, M, "3"}}},
      {6, {"a", "b", "Unnamed: 2"}, {{"1", M, M}, {M, M, M}, {M, M, "3"}, {"4", M, M}}},  // no more rows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nrows);
    GridBuilder grid(false, c.nrows);
    const std::vector<Placed> cells = {
        {0, 0, text("a")}, {0, 1, text("b")}, {1, 0, text("1")}, {3, 2, text("3")}, {4, 0, text("4")}};
    std::size_t given = 0;
    for (const auto& p : cells) {
      // Asked before each add, as a reader would do to stop early instead of walking through the
      // rest of the sheet.
      if (grid.full()) break;
      grid.add(p.row, p.column, p.cell);
      ++given;
    }
    // The header is sheet row 0, so the last wanted row has the index nrows itself: with a limit
    // of 3, row 3 is wanted and row 4 is not. This holds too when the sheet ends earlier, as with
    // 6.
    EXPECT_EQ(grid.wants_row(static_cast<std::uint32_t>(c.nrows)), true);
    EXPECT_EQ(grid.wants_row(static_cast<std::uint32_t>(c.nrows + 1)), false);
    const Table t = grid.finish();
    EXPECT_EQ(names_of(t), c.names);
    EXPECT_EQ(rows_of(t), c.rows);
  }
}

// Only a value past the limit shows that the rows without values before it belong to the sheet.
TEST(GridBuilder, ACellWithoutValuePastTheLimitEndsNothing) {
  GridBuilder grid(false, 2);
  grid.add(0, 0, text("a"));
  grid.add(4, 0, text(""));
  grid.add(5, 1, SheetCell{});
  // Rows 4 and 5 lie past the limit of 2, but neither cell has a value. The grid must go on taking
  // cells, and the result keeps only the header.
  EXPECT_FALSE(grid.full());
  const Table t = grid.finish();
  EXPECT_EQ(names_of(t), (Names{"a"}));
  EXPECT_EQ(rows_of(t), Rows{});
}

TEST(GridBuilder, RefusesRowsThatGoBack) {
  GridBuilder grid(false, std::nullopt);
  grid.add(0, 0, text("a"));
  grid.add(3, 0, text("x"));
  // Skipping forward from row 0 to row 3 is accepted; only going back fails. The message counts
  // rows from 1, so indexes 1 and 3 appear as 2 and 4.
  EXPECT_THAT([&] { grid.add(1, 0, text("y")); },
              ThrowsMessage<SplitError>(StrEq("工作表的行顺序错乱（第 2 行出现在第 4 行之后），文件可能已损坏")));
}

TEST(ChooseSheet, FindsByPositionOrName) {
  const std::vector<std::string> names = {"一", "Sheet2", "汇总"};
  struct Case {
    SheetSelector sheet;
    std::size_t index;
  };
  // Negative positions count from the end: with three sheets -1 is index 2 and -3 is index 0.
  const Case cases[] = {
      {SheetSelector::position(0), 0},  {SheetSelector::position(2), 2},  {SheetSelector::position(-1), 2},
      {SheetSelector::position(-3), 0}, {SheetSelector::name("汇总"), 2}, {SheetSelector::name("Sheet2"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sheet.to_string());
    EXPECT_EQ(choose_sheet(names, c.sheet), c.index);
  }
}

TEST(ChooseSheet, NamesThePositionAndCountOrTheMissingName) {
  const std::vector<std::string> names = {"一", "Sheet2"};
  struct Case {
    SheetSelector sheet;
    const char* message;
  };
  // With two sheets the valid positions run from -2 to 1, and the message repeats the position as
  // it was asked for. Names must match exactly, including case and leading blanks.
  const Case cases[] = {
      {SheetSelector::position(2), "工作表位置 2 超出范围：工作簿共有 2 个工作表"},
      {SheetSelector::position(-3), "工作表位置 -3 超出范围：工作簿共有 2 个工作表"},
      {SheetSelector::name("sheet2"), "工作簿中没有名为“sheet2”的工作表"},
      {SheetSelector::name(" 一"), "工作簿中没有名为“ 一”的工作表"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_THAT([&] { choose_sheet(names, c.sheet); }, ThrowsMessage<SplitError>(StrEq(c.message)));
  }
  // A default selector means position 0, which even the first sheet cannot satisfy when there are
  // none.
  EXPECT_THAT([&] { choose_sheet({}, SheetSelector{}); },
              ThrowsMessage<SplitError>(StrEq("工作表位置 0 超出范围：工作簿共有 0 个工作表")));
}

}  // namespace
}  // namespace tessaline
