/*
 * Checks a split that cuts a table's body into consecutive parts of at most n rows, each topped by
 * the column names and the first h data rows. Tests build numbered rows, run the split for
 * delimited text or Excel through one helper, and compare paths, log lines and rows read back.
 * Since part names carry the total, the text split needs a count of the records, and several tests
 * cover how that count and the reading of parts work together. A read failure must leave no output
 * folder, while a write failure keeps the parts already written.
 */
#include "engine/split/split_by_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "engine/delimited/csv_reader.h"
#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/split_error.h"
#include "tests/engine/split/split_fixtures.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::FamilyCase;
using testing::Grid;
using testing::kBom;
using testing::kFamilies;
using testing::Lines;
using testing::pick_rows;
using testing::read_grid;
using testing::span;
using ::testing::StrEq;
using testing::TempDir;
using ::testing::ThrowsMessage;
using testing::write_grid;

// Column names 编号 and 值 and n data rows r1,v1 … rn,vn; every fourth 值 is missing.
Grid numbered(std::size_t n) {
  // The names take index 0, so grid[i] is data row i. With n = 0 the result is a table of names
  // only, which the tests of an empty body use.
  Grid grid{{"编号", "值"}};
  for (std::size_t i = 1; i <= n; ++i)
    grid.push_back({"r" + std::to_string(i), i % 4 == 0 ? "" : "v" + std::to_string(i)});
  return grid;
}

// The whole input read as a grid, in the given encoding.
Grid read_grid_as(const std::string& path, const std::string& encoding) {
  // Reads through csv_read directly, so the result can serve as a reference for the split. A
  // missing cell becomes an empty string, which makes missing and empty look the same in the
  // comparison.
  const Table table = csv_read(path, encoding);
  Grid grid(1);
  for (const auto& name : table.column_names()) grid[0].push_back(name.text);
  for (std::size_t r = 0; r < table.row_count(); ++r) {
    // The reference stays valid because grid does not grow again until this row is filled.
    auto& row = grid.emplace_back();
    for (std::size_t c = 0; c < table.column_count(); ++c) row.emplace_back(table.cell(r, c).value_or(""));
  }
  return grid;
}

// Paths and log lines of one call, both in part order, so entry k of each belongs to part k + 1.
struct SplitRun {
  std::vector<std::string> written;
  Lines log;
};

// Runs the split that fits the family; sheet matters for Excel only. An exception takes the
// collected log with it, so tests that inspect the log of a failed run pass their own sink.
SplitRun split_rows(const FamilyCase& family, const std::string& path, long long n, long long h,
                    const SheetSelector& sheet = {}) {
  SplitRun run;
  const LogSink log = [&](const std::string& line) { run.log.push_back(line); };
  run.written = family.text() ? split_csv_rows(path, n, h, log) : split_excel_rows(path, n, h, sheet, log);
  return run;
}

TEST(SplitRows, CutsTheBodyIntoPartsEachToppedByTheHeaderBlock) {
  struct Part {
    std::string name;               // without extension
    std::vector<std::size_t> body;  // data rows, counted from 1
  };
  struct Case {
    const char* name;
    std::size_t data_rows;
    long long h;
    long long n;
    std::vector<Part> parts;
  };
  // The body has data_rows - h rows, and the number of parts is that over N, rounded up. With 25
  // rows, h 2 and N 10, 23 rows remain and give 10, 10 and 3. A body of 30 must give exactly three
  // parts with no empty fourth, while 31 leaves row 32 alone in part 4.
  const Case cases[] = {
      {"25 rows, h 2, N 10",
       25,
       2,
       10,
       {{"orders_part1_of3", span(3, 12)}, {"orders_part2_of3", span(13, 22)}, {"orders_part3_of3", span(23, 25)}}},
      {"body of 3N",
       31,
       1,
       10,
       {{"orders_part1_of3", span(2, 11)}, {"orders_part2_of3", span(12, 21)}, {"orders_part3_of3", span(22, 31)}}},
      {"body of 3N + 1",
       32,
       1,
       10,
       {{"orders_part1_of4", span(2, 11)},
        {"orders_part2_of4", span(12, 21)},
        {"orders_part3_of4", span(22, 31)},
        {"orders_part4_of4", {32}}}},
      {"N beyond the body", 5, 1, 10, {{"orders_part1_of1", span(2, 5)}}},
      {"h 0", 5, 0, 2, {{"orders_part1_of3", span(1, 2)}, {"orders_part2_of3", span(3, 4)}, {"orders_part3_of3", {5}}}},
      {"one row, h 0, N 1", 1, 0, 1, {{"orders_part1_of1", {1}}}},
  };
  for (const auto& family : kFamilies) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(family.name) + ": " + c.name);
      TempDir dir;
      const Grid input = numbered(c.data_rows);
      const std::string path = write_grid(dir, std::string("orders.") + family.ext, input);
      const SplitRun run = split_rows(family, path, c.n, c.h);

      const std::string folder = dir.file("orders_split");
      std::vector<std::string> paths, names;
      Lines log;
      for (const auto& part : c.parts) {
        const std::string file = part.name + "." + family.ext;
        paths.push_back(join_path(folder, file));
        names.push_back(file);
        log.push_back(std::string(family.rows_tag) + " orders." + family.ext + " -> " + file);
      }
      EXPECT_EQ(run.written, paths);
      EXPECT_EQ(run.log, log);
      std::sort(names.begin(), names.end());
      // Looking into the folder as well as at the returned paths shows that no temporary or
      // surplus file is left beside the parts.
      EXPECT_EQ(testing::list_folder(folder), names);
      for (std::size_t k = 0; k < c.parts.size() && k < run.written.size(); ++k) {
        SCOPED_TRACE(c.parts[k].name);
        // The header block is rows 1 to h. With h = 0 this asks for span(1, 0), which has to be
        // empty, so that a part holds just the names and its body.
        std::vector<std::size_t> rows = span(1, static_cast<std::size_t>(c.h));
        rows.insert(rows.end(), c.parts[k].body.begin(), c.parts[k].body.end());
        EXPECT_EQ(read_grid(run.written[k]), pick_rows(input, rows));
      }
    }
  }
}

TEST(SplitRows, AnEmptyBodyGivesOneHeaderOnlyPart) {
  struct Case {
    const char* name;
    std::size_t data_rows;
    long long h;
  };
  // When h reaches or exceeds the number of data rows, the header block shrinks to what is there.
  // With 2 rows and h 5, both rows are header and the body is empty.
  const Case cases[] = {
      {"as many data rows as h", 3, 3},
      {"fewer data rows than h", 2, 5},
      {"names only, h 1", 0, 1},
      {"names only, h 0", 0, 0},
  };
  for (const auto& family : kFamilies) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(family.name) + ": " + c.name);
      TempDir dir;
      const Grid input = numbered(c.data_rows);
      const std::string path = write_grid(dir, std::string("orders.") + family.ext, input);
      const SplitRun run = split_rows(family, path, 10, c.h);
      const std::string file = std::string("orders_part1_of1.") + family.ext;
      EXPECT_EQ(run.written, (std::vector<std::string>{join_path(dir.file("orders_split"), file)}));
      // The ending (仅表头) marks a part without body rows; the file still counts as part 1 of 1.
      EXPECT_EQ(run.log, (Lines{std::string(family.rows_tag) + " orders." + family.ext + " -> " + file + " (仅表头)"}));
      ASSERT_EQ(run.written.size(), 1u);
      // All data rows belong to the header block, so the single part equals the input.
      EXPECT_EQ(read_grid(run.written[0]), input);
    }
  }
}

TEST(SplitCsvRows, WritesTheFirstPartByteForByte) {
  TempDir dir;
  const std::string path = write_grid(dir, "orders.csv", numbered(25));
  const SplitRun run = split_rows(kFamilies[0], path, 10, 2);
  ASSERT_EQ(run.written.size(), 3u);
  EXPECT_EQ(run.log, (Lines{"[CSV] orders.csv -> orders_part1_of3.csv", "[CSV] orders.csv -> orders_part2_of3.csv",
                            "[CSV] orders.csv -> orders_part3_of3.csv"}));
  // Of 25 rows with h 2, part 1 takes r3 to r12 after the two header rows. A missing value is
  // written as nothing after the comma, as in r4 and r8, and each record ends in CRLF.
  EXPECT_EQ(testing::read_bytes(run.written[0]),
            kBom +
                "编号,值\r\nr1,v1\r\nr2,v2\r\n"
                "r3,v3\r\nr4,\r\nr5,v5\r\nr6,v6\r\nr7,v7\r\nr8,\r\nr9,v9\r\nr10,v10\r\nr11,v11\r\nr12,\r\n");
  EXPECT_EQ(testing::read_bytes(run.written[2]), kBom + "编号,值\r\nr1,v1\r\nr2,v2\r\nr23,v23\r\nr24,\r\nr25,v25\r\n");
}

TEST(SplitCsvRows, CountsRecordsNotLines) {
  // Blank lines are no records, and a quoted field may span lines: three body rows, two parts.
  TempDir dir;
  // The input mixes LF and CRLF, starts with a blank line and has no line end after its last
  // record. Counting lines instead of records would give a wrong total in the part names.
  const std::string path = dir.write("q.csv", "\na,b\n\n1,\"x\ny\"\n\n2,z\r\n3,\"w,v\"");
  const SplitRun run = split_rows(kFamilies[0], path, 2, 0);
  EXPECT_EQ(run.log, (Lines{"[CSV] q.csv -> q_part1_of2.csv", "[CSV] q.csv -> q_part2_of2.csv"}));
  ASSERT_EQ(run.written.size(), 2u);
  // The line break inside the quoted field stays a bare LF, while the ends of the records become
  // CRLF. The quotes have to stay, or that field would be read back as two records.
  EXPECT_EQ(testing::read_bytes(run.written[0]), kBom + "a,b\r\n1,\"x\ny\"\r\n2,z\r\n");
  EXPECT_EQ(testing::read_bytes(run.written[1]), kBom + "a,b\r\n3,\"w,v\"\r\n");
}

// The streamed split (a counting pass, then chunks) must hold exactly the rows that a whole read
// gives, on real files with quotes, blank lines, other encodings and odd headers.
TEST(SplitCsvRows, StreamedPartsHoldTheRowsOfAWholeRead) {
  const char* names[] = {"blank_before_quote.csv",
                         "blank_lines_in_middle.txt",
                         "cr_line_ends_multiline_ragged.csv",
                         "crlf_and_lf_inside_quotes_bom.csv",
                         "duplicate_header_names.csv",
                         "empty_header_name.csv",
                         "gbk_chinese_crlf.csv",
                         "quoted_multiline_doubled_quotes.csv",
                         "rows_of_commas_only.csv",
                         "utf8_bom_chinese.csv",
                         "comment_line_and_unterminated_quote.csv",
                         "ragged_short_and_long_rows.csv"};
  constexpr long long kRows = 3, kHeader = 1;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string source = testing::corpus_file(name);
    // An absent file ends the whole test as skipped, not just this round of the loop.
    if (source.empty()) GTEST_SKIP() << "corpus folder absent";
    TempDir dir;
    // The output folder is created beside the input, so the split works on a copy and the corpus
    // folder stays unchanged.
    const std::string path = dir.write(name, testing::read_bytes(source));
    Grid whole;
    try {
      // Reads with the encoding that pick_csv_encoding chooses. Only this read is inside the try
      // block, so an error thrown later by the split itself still fails the test.
      whole = read_grid_as(path, pick_csv_encoding(path));
    } catch (const SplitError&) {
      // A file that cannot be read whole cannot be split either, and leaves no folder.
      EXPECT_THROW(split_rows(kFamilies[0], path, kRows, kHeader), SplitError);
      EXPECT_FALSE(is_folder(dir.file(stem_of(name) + "_split")));
      continue;
    }
    const SplitRun run = split_rows(kFamilies[0], path, kRows, kHeader);
    const std::size_t data_rows = whole.size() - 1;
    // A file may have fewer data rows than kHeader. The header block is then the names alone, and
    // the slices below stay in range.
    const std::size_t header_rows = std::min<std::size_t>(kHeader, data_rows);
    const Grid header_block(whole.begin(), whole.begin() + 1 + static_cast<long>(header_rows));
    Grid body{whole.front()};
    for (const auto& part : run.written) {
      const Grid rows = read_grid(part);
      // Must stop here: on a shorter part the iterators below would run past the end of rows.
      ASSERT_GE(rows.size(), header_block.size());
      EXPECT_EQ(Grid(rows.begin(), rows.begin() + static_cast<long>(header_block.size())), header_block);
      EXPECT_LE(rows.size() - header_block.size(), static_cast<std::size_t>(kRows));
      // Strips the repeated header and joins the bodies in the order written. Comparing the result
      // with the body of the whole read reveals lost, doubled or reordered rows at the borders
      // between parts.
      body.insert(body.end(), rows.begin() + static_cast<long>(header_block.size()), rows.end());
    }
    Grid expected_body{whole.front()};
    expected_body.insert(expected_body.end(), whole.begin() + 1 + static_cast<long>(header_rows), whole.end());
    EXPECT_EQ(body, expected_body);
  }
}

TEST(SplitRows, PadsPartNumbersToTheWidthOfTheTotal) {
  struct Case {
    std::size_t parts;
    const char* first;
    const char* last;
  };
  // The part number is padded to as many digits as the total has: 9 parts need none, while 10 turn
  // 1 into 01. Names then sort in part order.
  const Case cases[] = {
      {9, "orders_part1_of9", "orders_part9_of9"},
      {10, "orders_part01_of10", "orders_part10_of10"},
      {12, "orders_part01_of12", "orders_part12_of12"},
  };
  for (const auto& family : kFamilies) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(family.name) + ": " + std::to_string(c.parts) + " parts");
      TempDir dir;
      const SplitRun run =
          split_rows(family, write_grid(dir, std::string("orders.") + family.ext, numbered(c.parts)), 1, 0);
      ASSERT_EQ(run.written.size(), c.parts);
      EXPECT_EQ(file_name_of(run.written.front()), std::string(c.first) + "." + family.ext);
      EXPECT_EQ(file_name_of(run.written.back()), std::string(c.last) + "." + family.ext);
      if (c.parts == 12) {
        EXPECT_EQ(file_name_of(run.written[2]), std::string("orders_part03_of12.") + family.ext);
      }
    }
  }
}

TEST(SplitRows, OutputsTakeTheExtensionOfTheirFamily) {
  struct Case {
    const char* input;
    const char* part;
  };
  // Each family has one output extension, whatever the input's extension or its letter case, while
  // the stem keeps its case: LIST.TXT gives LIST_part1_of1.csv.
  const Case cases[] = {
      {"list.tsv", "list_part1_of1.csv"},   {"list.txt", "list_part1_of1.csv"},   {"LIST.TXT", "LIST_part1_of1.csv"},
      {"book.xlsm", "book_part1_of1.xlsx"}, {"Book.XLSX", "Book_part1_of1.xlsx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    const bool text = family_of(c.input) == Family::DelimitedText;
    const Grid input = numbered(3);
    // With h 1 the body is 2 rows, below N = 5, so one part holds the whole input.
    const SplitRun run = split_rows(kFamilies[text ? 0 : 1], write_grid(dir, c.input, input), 5, 1);
    ASSERT_EQ(run.written.size(), 1u);
    EXPECT_EQ(file_name_of(run.written[0]), c.part);
    EXPECT_EQ(parent_of(run.written[0]), dir.file(stem_of(c.input) + "_split"));
    EXPECT_EQ(read_grid(run.written[0]), input);
  }
}

TEST(SplitExcelRows, NamesTheOutputSheetAfterTheChosenSheetName) {
  TempDir dir;
  const SheetSelector sheet = SheetSelector::name("汇总");
  const Grid input = numbered(4);
  const SplitRun run = split_rows(kFamilies[1], write_grid(dir, "sales.xlsx", input, sheet), 2, 0, sheet);
  ASSERT_EQ(run.written.size(), 2u);
  // The part is read by sheet name, so this works only if the split gave the output sheet the
  // chosen name. With h 0 and N 2, part 2 holds rows 3 and 4.
  EXPECT_EQ(read_grid(run.written[1], sheet), pick_rows(input, {3, 4}));
}

TEST(SplitRows, RefusesBadCountsBeforeReadingAnything) {
  struct Case {
    long long n;
    long long h;
    const char* message;
  };
  // Zero and negative part sizes are refused, while for h only negative values are: h = 0 is a
  // valid request used by other tests. The message repeats the number received.
  const Case cases[] = {
      {0, 1, "每份行数必须大于 0（收到 0）"},
      {-3, 1, "每份行数必须大于 0（收到 -3）"},
      {10, -1, "表头行数不能小于 0（收到 -1）"},
  };
  for (const auto& family : kFamilies) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(family.name) + ": " + c.message);
      TempDir dir;
      // The input does not exist: a read would fail with another text.
      const std::string path = dir.file(std::string("missing.") + family.ext);
      EXPECT_THAT([&] { split_rows(family, path, c.n, c.h); }, ThrowsMessage<SplitError>(StrEq(c.message)));
      EXPECT_FALSE(is_folder(dir.file("missing_split")));
    }
  }
}

TEST(SplitRows, AReadFailureComesBeforeTheOutputFolder) {
  TempDir dir;
  // The 30th data record has more fields than the names and the first data record: the counting
  // pass fails before any part is written.
  Grid grid = numbered(40);
  // Index 0 holds the names, so this is data row 30. With N 10 and h 1 it falls into the third
  // part, rows 22 to 31, so two full parts precede it.
  grid[30].push_back("extra");
  const std::string csv = write_grid(dir, "bad.csv", grid);
  EXPECT_THROW(split_rows(kFamilies[0], csv, 10, 1), SplitError);
  EXPECT_FALSE(is_folder(dir.file("bad_split")));

  const std::string xlsx = write_grid(dir, "book.xlsx", numbered(3));
  // For Excel the read failure is a sheet name that the workbook does not have.
  EXPECT_THROW(split_rows(kFamilies[1], xlsx, 10, 1, SheetSelector::name("没有")), SplitError);
  EXPECT_FALSE(is_folder(dir.file("book_split")));
}

// Delimited text is counted on another thread while the parts are read; parts read before the
// count comes in wait under temporary names. A long file makes most of its first parts wait.
TEST(SplitCsvRows, PartsReadBeforeTheCountCameAreNamedAsIfItHadComeFirst) {
  // 400,000 rows at 1000 per part make 400 parts, hence the three-digit numbers and the fixed
  // "of400" expected below.
  constexpr std::size_t kRows = 400'000, kPerPart = 1000;
  TempDir dir;
  const std::string path = write_grid(dir, "long.csv", numbered(kRows));
  const SplitRun run = split_rows(kFamilies[0], path, kPerPart, 0);
  ASSERT_EQ(run.log.size(), kRows / kPerPart);
  for (std::size_t k = 1; k <= run.log.size(); ++k) {
    char name[64];
    std::snprintf(name, sizeof name, "[CSV] long.csv -> long_part%03zu_of400.csv", k);
    // Log lines must come in part order with final names, including those of parts that had to
    // wait for the total.
    EXPECT_EQ(run.log[k - 1], name);
  }
  // Exactly one file per part: a temporary name left behind would raise this number.
  EXPECT_EQ(testing::list_folder(dir.file("long_split")).size(), kRows / kPerPart);
  const Grid last = read_grid(run.written.back());
  ASSERT_EQ(last.size(), kPerPart + 1);
  // 400,000 is a multiple of 4, so the value in the last row is missing. The extra row in the size
  // above is the column names.
  EXPECT_EQ(last.back(), (std::vector<std::string>{"r400000", ""}));

  // A record too wide at the very end fails the count after many parts were read: none of them
  // stays, and no folder either.
  Grid bad = numbered(kRows);
  bad.back().push_back("extra");
  const std::string bad_path = write_grid(dir, "bad.csv", bad);
  EXPECT_THROW(split_rows(kFamilies[0], bad_path, kPerPart, 0), SplitError);
  EXPECT_FALSE(is_folder(dir.file("bad_split")));
}

TEST(SplitCsvRows, AWriteFailureKeepsThePartsBeforeIt) {
  TempDir dir;
  const std::string path = write_grid(dir, "x.csv", numbered(5));
  // A folder occupies the name of part 2.
  dir.write("x_split/x_part2_of3.csv/inside", "");
  Lines log;
  // Five rows in twos make three parts. The sink is passed directly because split_rows would lose
  // its log when the call throws.
  EXPECT_THROW(split_csv_rows(path, 2, 0, [&](const std::string& l) { log.push_back(l); }), SplitError);
  EXPECT_EQ(log, (Lines{"[CSV] x.csv -> x_part1_of3.csv"}));
  EXPECT_EQ(testing::read_bytes(dir.file("x_split/x_part1_of3.csv")), kBom + "编号,值\r\nr1,v1\r\nr2,v2\r\n");
  // The split stops at the part it cannot write and does not go on to the next.
  EXPECT_FALSE(is_file(dir.file("x_split/x_part3_of3.csv")));
}

TEST(SplitCsvRows, LeavesFilesItDoesNotNameAlone) {
  TempDir dir;
  const std::string path = write_grid(dir, "x.csv", numbered(5));
  dir.write("x_split/notes.txt", "keep");
  // A default-constructed sink is passed here, so the split has to work when no log is wanted.
  split_csv_rows(path, 10, 0, {});
  // The folder is not cleared between runs. The total is part of the name, so the two parts of
  // this run stand beside part1_of1 from the run before, and notes.txt stays as well.
  split_csv_rows(path, 3, 0, {});
  EXPECT_EQ(testing::list_folder(dir.file("x_split")),
            (std::vector<std::string>{"notes.txt", "x_part1_of1.csv", "x_part1_of2.csv", "x_part2_of2.csv"}));
}

}  // namespace
}  // namespace tessaline
