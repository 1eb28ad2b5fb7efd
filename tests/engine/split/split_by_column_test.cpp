/*
 * Splits small and large inputs by column and checks the output paths, the log lines and the
 * contents of the files. The short CSV tests state their expected bytes in full and mostly go
 * through the split helper, which gathers the returned paths and the log of one call. The larger
 * tests go through split_one_file_by_mode and compare two runs that differ only in memory budget.
 * The workbook tests also take excel_read of the same input as the reference for widths, row
 * counts and header rows. Each input is written to a temporary folder, and the outputs are looked
 * for in a sibling folder named after the input with "_split" added.
 */
#include "engine/split/split_by_column.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>

#include "engine/split/dispatch.h"
#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/split_error.h"
#include "tests/engine/split/split_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_builder.h"

namespace tessaline {
namespace {

using ::testing::StrEq;
using testing::TempDir;
using ::testing::ThrowsMessage;
using Lines = std::vector<std::string>;

// Has LF line ends and no byte order mark, so the CRLF and the mark expected in the outputs must
// come from the writer. The fourth data row has an empty key, which makes the missing group.
const std::string kOrders = "城市,金额\n北京,10\n上海,20\n北京,30\n,40\n上海,50\n";
const std::string kBom = "\xEF\xBB\xBF";

struct SplitRun {
  std::vector<std::string> written;
  Lines log;
};

// The log is filled while the call runs, but it is lost with the run if the call throws. A test
// that needs the lines logged before a failure must pass its own callback.
SplitRun split(const std::string& path, const std::string& col) {
  SplitRun run;
  run.written = split_csv_by_column(path, col, [&](const std::string& line) { run.log.push_back(line); });
  return run;
}

// 北京 comes first in the input, yet 上海 is expected first: 上 is U+4E0A and 北 is U+5317. Within a
// group the rows keep their input order, so 20 stays before 50. The three selectors must give
// identical results, which shows that a position counts from 0 and may have spaces around it.
TEST(SplitCsvByColumn, WritesOneFilePerValueInCodePointOrderWithTheMissingGroupLast) {
  for (const char* selector : {"城市", "0", " 0 "}) {
    SCOPED_TRACE(selector);
    TempDir dir;
    const std::string input = dir.write("orders.csv", kOrders);
    const SplitRun run = split(input, selector);
    const std::string out = dir.file("orders_split");
    EXPECT_EQ(run.written,
              (std::vector<std::string>{join_path(out, "orders__上海.csv"), join_path(out, "orders__北京.csv"),
                                        join_path(out, "orders__空值.csv")}));
    EXPECT_EQ(run.log, (Lines{"[CSV/按列] orders.csv -> orders__上海.csv", "[CSV/按列] orders.csv -> orders__北京.csv",
                              "[CSV/按列] orders.csv -> orders__空值.csv"}));
    EXPECT_EQ(testing::read_bytes(run.written[0]), kBom + "城市,金额\r\n上海,20\r\n上海,50\r\n");
    EXPECT_EQ(testing::read_bytes(run.written[1]), kBom + "城市,金额\r\n北京,10\r\n北京,30\r\n");
    EXPECT_EQ(testing::read_bytes(run.written[2]), kBom + "城市,金额\r\n,40\r\n");
  }
}

TEST(SplitCsvByColumn, ResolvesANameBeforeAPosition) {
  TempDir dir;
  const std::string input = dir.write("t.csv", "2,0,x\na,b,c\n");
  // The selector 0 names the second column; 2 names the first.
  EXPECT_EQ(split(input, "0").log, (Lines{"[CSV/按列] t.csv -> t__b.csv"}));
  EXPECT_EQ(split(input, "2").log, (Lines{"[CSV/按列] t.csv -> t__a.csv"}));
  EXPECT_EQ(split(input, "x").log, (Lines{"[CSV/按列] t.csv -> t__c.csv"}));
}

TEST(SplitCsvByColumn, RefusesASelectorThatMatchesNothingBeforeCreatingTheFolder) {
  // The file has columns 0 and 1, so "2" is the first position past the end. "城" is only the
  // beginning of a name, and "1.0" is a number but not a plain position; neither may fall back to
  // a near match.
  for (const char* selector : {"2", "-1", "城", "", "1.0"}) {
    SCOPED_TRACE(selector);
    TempDir dir;
    const std::string input = dir.write("orders.csv", kOrders);
    EXPECT_THAT([&] { split(input, selector); },
                ThrowsMessage<SplitError>(StrEq(std::string("文件 orders.csv 未找到列：") + selector)));
    EXPECT_FALSE(is_folder(dir.file("orders_split")));
  }
}

TEST(SplitCsvByColumn, NamesOnlyGivesTheFolderAndNoFile) {
  TempDir dir;
  const SplitRun run = split(dir.write("orders.csv", "城市,金额\n"), "城市");
  EXPECT_TRUE(run.written.empty());
  EXPECT_TRUE(run.log.empty());
  // The folder is made once the column is found, even without data rows; an unknown column leaves
  // no folder at all.
  EXPECT_TRUE(is_folder(dir.file("orders_split")));
}

// Labels are made unique in group order. "/" (0x2F) sorts before "_" (0x5F), so a/b takes the name
// a_b and the real a_b gets " (2)". ABC and abc differ only in case and still count as a
// collision. The key of three spaces is a value of its own that shares the label 空值 with the
// missing group; the missing group comes last, so it gets the number.
TEST(SplitCsvByColumn, KeepsGroupsWhoseLabelsCoincideApart) {
  TempDir dir;
  const std::string input = dir.write("v.csv", "v,n\na/b,1\na_b,2\n   ,3\n,4\nABC,5\nabc,6\n");
  const SplitRun run = split(input, "v");
  EXPECT_EQ(testing::list_folder(dir.file("v_split")),
            (std::vector<std::string>{"v__ABC.csv", "v__a_b (2).csv", "v__a_b.csv", "v__abc (2).csv", "v__空值 (2).csv",
                                      "v__空值.csv"}));
  EXPECT_EQ(testing::read_bytes(dir.file("v_split/v__a_b.csv")), kBom + "v,n\r\na/b,1\r\n");
  EXPECT_EQ(testing::read_bytes(dir.file("v_split/v__a_b (2).csv")), kBom + "v,n\r\na_b,2\r\n");
  EXPECT_EQ(testing::read_bytes(dir.file("v_split/v__空值.csv")), kBom + "v,n\r\n   ,3\r\n");
  EXPECT_EQ(testing::read_bytes(dir.file("v_split/v__空值 (2).csv")), kBom + "v,n\r\n,4\r\n");
  EXPECT_EQ(run.written.size(), 6u);
}

TEST(SplitCsvByColumn, AWriteFailureKeepsTheFilesBeforeIt) {
  TempDir dir;
  // The value "b" would be written to a name that a folder occupies.
  const std::string input = dir.write("x.csv", "k\na\nb\nc\n");
  // Writing a file below x__b.csv makes that path a folder, so the output for "b" cannot be put
  // there.
  dir.write("x_split/x__b.csv/inside", "");
  Lines log;
  EXPECT_THROW(split_csv_by_column(input, "k", [&](const std::string& l) { log.push_back(l); }), SplitError);
  // Groups are written in the order a, b, c. Only a is logged, which shows that a line is logged
  // for a finished file and that the failure on b stops the run before c.
  EXPECT_EQ(log, (Lines{"[CSV/按列] x.csv -> x__a.csv"}));
  EXPECT_EQ(testing::read_bytes(dir.file("x_split/x__a.csv")), kBom + "k\r\na\r\n");
  EXPECT_FALSE(is_file(dir.file("x_split/x__c.csv")));
}

// The tabs are not taken as separators here: the header is one column named "a\tb", and position 0
// selects the whole line as the key. In the file name the tab becomes "_", while the contents keep
// it.
TEST(SplitCsvByColumn, OneColumnTabSeparatedFileSplitsByWholeLines) {
  TempDir dir;
  const SplitRun run = split(dir.write("t.tsv", "a\tb\n1\t2\n1\t2\n3\t4\n"), "0");
  EXPECT_EQ(run.log, (Lines{"[CSV/按列] t.tsv -> t__1_2.csv", "[CSV/按列] t.tsv -> t__3_4.csv"}));
  EXPECT_EQ(testing::read_bytes(run.written[0]), kBom + "a\tb\r\n1\t2\r\n1\t2\r\n");
}

// Rows that move to temporary files under a small memory budget come back as the same outputs:
// same names (collisions included), same bytes, same log, no temporary file left.
TEST(SplitCsvByColumn, RowsSpilledUnderASmallBudgetGiveTheSameOutputs) {
  // 7 and 10 share no factor, so ten successive rows use each key once and every key gets 3000
  // rows spread over the whole input. Every fifth row has a note with a comma, quotes and a line
  // break; as i = 0 and i = 5 pick keys 0 and 5, those notes all fall to "a/b" and "NA". The other
  // 24000 rows carry 300 bytes of padding, about 7 MB in all, to outgrow the small budget.
  std::string csv = "键,序号,备注\n";
  const char* keys[] = {"a/b", "a_b", "ABC", "abc", "", "NA", "  ", "北京", "上海", "z"};
  const std::string pad(300, 'y');
  for (int i = 0; i < 30000; ++i)
    csv += std::string(keys[(i * 7) % 10]) + "," + std::to_string(i) + ",\"" + (i % 5 ? pad : "x,\"\"q\"\"\n") + "\"\n";
  struct Case {
    const char* mode;
    long long rows_per_file;
    long long header_rows;
  };
  // Parts of at most 7 rows turn 30000 rows into at least 4286 files, so the last case tests many
  // short reads from the store, and a header block of no rows.
  const Case cases[] = {{"col", 1000, 1}, {"col_then_rows", 1234, 2}, {"col_then_rows", 7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.rows_per_file));
    std::vector<std::string> outputs[2];
    Lines logs[2];
    // Run 0 has the budget 1024 and is the reference; run 1 has the budget 1. Each gets a fresh
    // folder, so the names of one run cannot collide with those of the other.
    for (int spilled = 0; spilled < 2; ++spilled) {
      TempDir dir;
      SplitSettings settings{c.mode, "键", c.rows_per_file, c.header_rows, {}, spilled ? 1 : 1024};
      const auto written = split_one_file_by_mode(dir.write("in.csv", csv), settings,
                                                  [&](const std::string& line) { logs[spilled].push_back(line); });
      const auto names = testing::list_folder(dir.file("in_split"));
      // A temporary file left beside the outputs would make the listing longer than the returned
      // paths.
      ASSERT_EQ(names.size(), written.size());
      // Only the file name goes into the comparison, because the two runs have different temporary
      // folders.
      for (const auto& path : written)
        outputs[spilled].push_back(file_name_of(path) + "\n" + testing::read_bytes(path));
    }
    EXPECT_EQ(logs[1], logs[0]);
    ASSERT_EQ(outputs[1].size(), outputs[0].size());
    // Comparing inside EXPECT_TRUE prints the index on failure instead of two whole files. The
    // size check above must be an ASSERT, since both vectors are indexed here.
    for (std::size_t i = 0; i < outputs[0].size(); ++i) EXPECT_TRUE(outputs[1][i] == outputs[0][i]) << i;
  }
}

// The rows of a workbook stream to their groups, and under a small budget they wait in temporary
// files as they are stored; the row split cuts them into parts as they come. The sheet below has
// long shared strings (kept once, referred to by address), a missing key, empty rows, later rows
// wider than the header row, and CDATA in its last row, which the fast scanner leaves to expat:
// the sheet is read a second time from its start.
TEST(SplitExcel, EveryModeUnderASmallBudgetGivesTheRowsOfTheWholeSheet) {
  using testing::number_cell;
  using testing::row;
  using testing::shared_cell;
  testing::WorkbookSpec spec;
  const std::string long_text(200, 'L');
  spec.shared_strings = {"<t>键</t>", "<t>北京</t>", "<t>上海</t>", "<t>" + long_text + "</t>"};
  // Only A and B have names in the header row. Columns C and D first appear in later rows, so the
  // full width is not known when the first row is read.
  std::string data = row(1, shared_cell("A1", 0) + testing::inline_cell("B1", "序号"));
  const int last = 30000;
  for (int r = 2; r < last; ++r) {
    if (r % 4000 == 0) continue;  // an empty row
    const std::string n = std::to_string(r);
    // Every seventh row has no key cell. The others refer to shared strings 1 to 3: row 8 gives 1
    // + 8 % 3 = 3, the long text.
    std::string cells = r % 7 == 0 ? "" : shared_cell("A" + n, 1 + r % 3);
    cells += number_cell("B" + n, n) + testing::inline_cell("C" + n, std::string(40, 'c'));
    // Row 20000 is also a multiple of 4000 and was skipped above, so column D has values only in
    // rows 5000, 10000, 15000 and 25000: d2, d1, d0 and d1.
    if (r % 5000 == 0) cells += testing::inline_cell("D" + n, "d" + std::to_string(r % 3));
    data += row(r, cells);
  }
  data += "<row r=\"" + std::to_string(last) + "\"><c r=\"A" + std::to_string(last) +
          "\" t=\"inlineStr\"><is><t><![CDATA[<x>]]></t></is></c></row>";
  spec.sheets = {{"表", data, "", "worksheet"}};
  const testing::XlsxBuilder book = testing::make_workbook(spec);
  TempDir source;
  book.write(source.file("in.xlsx"));
  const Table whole = excel_read(source.file("in.xlsx"));

  struct Case {
    const char* mode;
    const char* column;
    long long rows_per_file;
    long long header_rows;
  };
  // Column 3 has a value only in later rows, so the body is read again once every name is known.
  const Case cases[] = {
      {"col", "键", 1000, 1}, {"col_then_rows", "键", 1234, 2}, {"col", "3", 1000, 1}, {"rows", "", 1234, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.column);
    std::vector<testing::Grid> outputs[2];
    Lines logs[2];
    for (int spilled = 0; spilled < 2; ++spilled) {
      TempDir dir;
      const std::string input = dir.file("in.xlsx");
      book.write(input);
      SplitSettings settings{c.mode, c.column, c.rows_per_file, c.header_rows, {}, spilled ? 1 : 1024};
      const auto written =
          split_one_file_by_mode(input, settings, [&](const std::string& line) { logs[spilled].push_back(line); });
      EXPECT_EQ(testing::list_folder(dir.file("in_split")).size(), written.size());
      std::size_t body_rows = 0;
      for (const auto& path : written) {
        outputs[spilled].push_back(testing::read_grid(path));
        const testing::Grid& grid = outputs[spilled].back();
        // Each output must have the width of the whole sheet, even when its own rows have no value
        // in the last columns.
        ASSERT_EQ(grid.front().size(), whole.column_count());
        EXPECT_EQ(grid.front().back(), whole.column_names().back().text);
        // The names row is not counted, nor is the header block that the other modes repeat in
        // each part: a grid of 10 rows with 2 header rows adds 7. Mode "col" has no such block, so
        // its header_rows setting is left out of the count.
        body_rows += grid.size() - 1 - static_cast<std::size_t>(c.mode == std::string("col") ? 0 : c.header_rows);
      }
      // Every row once: none twice from the first reading, none lost.
      EXPECT_EQ(body_rows,
                whole.row_count() - static_cast<std::size_t>(c.mode == std::string("col") ? 0 : c.header_rows));
    }
    EXPECT_EQ(logs[1], logs[0]);
    EXPECT_EQ(outputs[1], outputs[0]);
  }
}

// A legacy BIFF3 worksheet stream of text cells; a row of empty texts stands for BLANK records.
std::string biff3_sheet(const std::vector<std::vector<std::string>>& rows) {
  // Low byte first. The braces build a string of exactly two characters, so zero bytes are kept;
  // values above 65535 do not fit.
  const auto u16 = [](std::size_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  // A record is its type, the length of its body and the body. The text "k" in the first cell has
  // a body of 6 + 2 + 1 = 9 bytes, so the record takes 13.
  const auto rec = [&](std::size_t type, const std::string& body) { return u16(type) + u16(body.size()) + body; };
  std::string stream = rec(0x0209, u16(0) + u16(0x10) + u16(0));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const std::string head = u16(r) + u16(c) + u16(0);
      // A "-" leaves the cell out but still uses up its column number, so {"-", ""} gives one
      // BLANK record in the second column. An empty row vector writes nothing and leaves a gap in
      // the row numbers.
      if (rows[r][c] == "-") continue;  // no record at all
      stream += rows[r][c].empty() ? rec(0x0201, head) : rec(0x0204, head + u16(rows[r][c].size()) + rows[r][c]);
    }
  }
  return stream + rec(0x000A, "");
}

// Column-then-rows reads only the header block (the names row and the first h rows) before its
// body: the block must hold the rows that the whole read and the row split give, those without
// values included, whether the workbook leaves them out, stores them empty or numbers no row.
TEST(SplitExcel, TheHeaderBlockHoldsTheRowsOfTheWholeRead) {
  using testing::inline_cell;
  using testing::row;
  const std::string tail = row(4, inline_cell("A4", "x") + inline_cell("B4", "1")) +
                           row(5, inline_cell("A5", "y") + inline_cell("B5", "2")) +
                           row(6, inline_cell("A6", "x") + inline_cell("B6", "3"));
  const std::string names = row(1, inline_cell("A1", "键") + inline_cell("B1", "值"));
  // The sheet text is captured by value because the inner function runs later, when the temporary
  // string passed in the case table is gone.
  const auto xlsx = [](const std::string& sheet_data) {
    return [sheet_data](const TempDir& dir) {
      testing::WorkbookSpec spec;
      spec.sheets = {{"表", sheet_data, "", "worksheet"}};
      testing::make_workbook(spec).write(dir.file("in.xlsx"));
      return dir.file("in.xlsx");
    };
  };
  const auto xls = [](const std::vector<std::vector<std::string>>& rows) {
    return [rows](const TempDir& dir) { return dir.write("in.xls", biff3_sheet(rows)); };
  };
  struct Case {
    const char* name;
    std::function<std::string(const TempDir&)> write;  // the input's path
    const char* column;
  };
  const Case cases[] = {
      {"xlsx, rows 2 and 3 left out", xlsx(names + tail), "0"},
      {"xlsx, rows 2 and 3 stored empty",
       xlsx(names + "<row r=\"2\"/><row r=\"3\"><c r=\"A3\" s=\"0\"/>" + inline_cell("B3", "") + "</row>" + tail), "0"},
      {"xlsx, no row numbers",
       xlsx("<row><c t=\"inlineStr\"><is><t>键</t></is></c><c t=\"inlineStr\"><is><t>值</t></is></c></row><row/>"
            "<row></row><row><c t=\"inlineStr\"><is><t>x</t></is></c><c><v>1</v></c></row>"
            "<row><c t=\"inlineStr\"><is><t>y</t></is></c></row><row><c><v>7</v></c></row>"),
       "0"},
      {"xls, rows 2 and 3 left out", xls({{"k", "v"}, {}, {}, {"x", "1"}, {"y", "2"}, {"x", "3"}}), "0"},
      {"xls, rows 2 and 3 stored blank", xls({{"k", "v"}, {"", ""}, {"-", ""}, {"x", "1"}, {"y", "2"}}), "0"},
      {"xls, row 3 only blank", xls({{"k", "v"}, {"a", "b"}, {""}, {"x", "1"}, {"y", "2"}}), "0"},
      {"corpus: values from B4 of a sheet whose first rows are empty",
       // Split beside a copy: the corpus folder is never written to.
       [](const TempDir& dir) {
         // An empty path means that the corpus file is not there; it is passed on so that the loop
         // below can skip the case.
         const std::string source = testing::corpus_file("grid_offset_B4.xlsx");
         return source.empty() ? source : dir.write("grid_offset_B4.xlsx", testing::read_bytes(source));
       },
       "1"},
  };
  for (const auto& c : cases) {
    // Where rows 2 and 3 have no values, 1 and 2 end the block inside the gap, and 3 takes it to
    // the first row with values after the gap.
    for (const long long h : {1, 2, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", header rows " + std::to_string(h));
      TempDir dir;
      const std::string input = c.write(dir);
      if (input.empty()) {
        std::cout << "corpus folder absent: " << c.name << " skipped\n";
        continue;
      }
      const Table whole = excel_read(input);
      // Must stop the test here, as the loop below reads the first h rows of the table.
      ASSERT_GE(whole.row_count(), static_cast<std::size_t>(h));
      testing::Grid block;
      for (std::size_t r = 0; r < static_cast<std::size_t>(h); ++r) {
        auto& cells = block.emplace_back();
        // A missing value becomes an empty text, because a grid read back from an output holds
        // only strings.
        for (std::size_t k = 0; k < whole.column_count(); ++k) cells.emplace_back(whole.cell(r, k).value_or(""));
      }
      for (const char* mode : {"col_then_rows", "rows"}) {
        SCOPED_TRACE(mode);
        // At most 2 body rows go to a part, so even these small sheets can give several parts, and
        // each of them must repeat the block.
        SplitSettings settings{mode, c.column, 2, h, {}, DEFAULT_MEMORY_MB};
        const auto written = split_one_file_by_mode(input, settings, [](const std::string&) {});
        // Without any output the loop below would check nothing and the test would pass.
        ASSERT_FALSE(written.empty());
        for (const auto& path : written) {
          testing::Grid grid = testing::read_grid(path);
          // Reading an output back drops the empty rows at its end.
          grid.resize(std::max(grid.size(), static_cast<std::size_t>(h) + 1),
                      std::vector<std::string>(grid.front().size()));
          // Row 0 holds the names, so the block is rows 1 to h; the resize above ensures that they
          // exist.
          EXPECT_EQ(testing::Grid(grid.begin() + 1, grid.begin() + 1 + h), block) << file_name_of(path);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessaline
