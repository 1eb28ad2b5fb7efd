/*
 * Checks a split that first groups a table's body rows by the value in one column, then cuts each
 * group into parts of at most n rows. A test writes a Grid to a temporary folder, runs the split
 * through the text or the Excel entry point, and compares the returned paths, the log lines and
 * the files read back. Grid row 0 holds the column names, so grid index i is also data row i. The
 * first h data rows form a header block that is repeated in each part and takes no part in the
 * grouping.
 */
#include "engine/split/split_by_column_then_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
using ::testing::StrEq;
using testing::TempDir;
using ::testing::ThrowsMessage;
using testing::write_grid;

// What one call gave back: the returned paths and the lines its log sink received, each in the
// order produced, so both can be compared index by index with the expected parts.
struct SplitRun {
  std::vector<std::string> written;
  Lines log;
};

// Picks the entry point by family.text(); the sheet selector has no effect for text, whose
// function takes none. When the call throws, the collected log is lost with the local run, so a
// test that needs the log after a failure has to call the entry points itself.
SplitRun split(const FamilyCase& family, const std::string& path, const std::string& col, long long n, long long h,
               const SheetSelector& sheet = {}) {
  SplitRun run;
  const LogSink log = [&](const std::string& line) { run.log.push_back(line); };
  run.written = family.text() ? split_by_col_then_rows_csv(path, col, n, h, log)
                              : split_by_col_then_rows_excel(path, col, n, h, sheet, log);
  return run;
}

// 40 data rows under 编号, 区域 and 金额. Row 1, the header row with h = 1, holds 华南; the body
// holds 25 times 华北, 3 times 华南 (rows 7, 20 and 32) and 11 missing values (rows 3, 6, … 33).
Grid sales() {
  Grid grid{{"编号", "区域", "金额"}};
  for (std::size_t i = 1; i <= 40; ++i) {
    std::string region = "华北";
    // None of 1, 7, 20 and 32 is a multiple of 3, so the two conditions never compete for a row.
    // The body is rows 2 to 40: 25 + 3 + 11 = 39.
    if (i == 1 || i == 7 || i == 20 || i == 32) region = "华南";
    else if (i % 3 == 0 && i <= 33) region = "";
    grid.push_back({std::string("s").append(std::to_string(i)), region, std::to_string(i * 10)});
  }
  return grid;
}

// Body rows (from data row 2) whose 区域 is region.
std::vector<std::size_t> body_rows_with(const Grid& grid, const std::string& region) {
  std::vector<std::size_t> rows;
  // Starts past the names and the h = 1 header row. Row 1 holds 华南 as well, so starting at 1 would
  // count four rows for that group instead of three.
  for (std::size_t r = 2; r < grid.size(); ++r)
    if (grid[r][1] == region) rows.push_back(r);
  return rows;
}

// Data rows expected in one part for h = 1: row 1, then count entries of rows from position first.
// The range must lie inside rows; for the 25 rows of 华北, first 20 and count 5 reach exactly to the
// end.
std::vector<std::size_t> header_and(std::vector<std::size_t> rows, std::size_t first, std::size_t count) {
  std::vector<std::size_t> out{1};
  out.insert(out.end(), rows.begin() + static_cast<long>(first), rows.begin() + static_cast<long>(first + count));
  return out;
}

TEST(SplitByColumnThenRows, CutsEachGroupOfTheBodyByItsOwnTotal) {
  const Grid input = sales();
  const auto north = body_rows_with(input, "华北");
  const auto south = body_rows_with(input, "华南");
  const auto missing = body_rows_with(input, "");
  // These stop the test before header_and could step past the end of a list, should sales() be
  // changed.
  ASSERT_EQ(north.size(), 25u);
  ASSERT_EQ(south.size(), 3u);
  ASSERT_EQ(missing.size(), 11u);
  struct Part {
    const char* name;
    std::vector<std::size_t> rows;  // data rows of the file, header row first
  };
  // Groups come in sorted order with missing values last, not by first appearance: row 3 is
  // missing and row 7 is the first 华南, yet 华南 is written earlier. Each group counts its own parts,
  // so 25 rows give 10, 10 and 5, and 11 rows give 10 and 1.
  const Part parts[] = {
      {"sales__华北_part1_of3", header_and(north, 0, 10)},   {"sales__华北_part2_of3", header_and(north, 10, 10)},
      {"sales__华北_part3_of3", header_and(north, 20, 5)},   {"sales__华南_part1_of1", header_and(south, 0, 3)},
      {"sales__空值_part1_of2", header_and(missing, 0, 10)}, {"sales__空值_part2_of2", header_and(missing, 10, 1)},
  };
  for (const auto& family : kFamilies) {
    SCOPED_TRACE(family.name);
    TempDir dir;
    const std::string input_name = std::string("sales.") + family.ext;
    const SplitRun run = split(family, write_grid(dir, input_name, input), "区域", 10, 1);
    std::vector<std::string> paths;
    Lines log;
    for (const auto& part : parts) {
      const std::string file = std::string(part.name) + "." + family.ext;
      paths.push_back(join_path(dir.file("sales_split"), file));
      log.push_back(std::string(family.col_rows_tag) + " " + input_name + " -> " + file);
    }
    EXPECT_EQ(run.written, paths);
    EXPECT_EQ(run.log, log);
    // A failed EXPECT_EQ does not end the test, so the loop is bounded by both lengths.
    for (std::size_t k = 0; k < std::size(parts) && k < run.written.size(); ++k) {
      SCOPED_TRACE(parts[k].name);
      EXPECT_EQ(read_grid(run.written[k]), pick_rows(input, parts[k].rows));
    }
    // Index 3 is the 华南 part. Its bytes start with the BOM, and s1 appears once, as header row,
    // although its own value is 华南 too.
    if (family.text() && run.written.size() == 6) {
      EXPECT_EQ(testing::read_bytes(run.written[3]),
                kBom + "编号,区域,金额\r\ns1,华南,10\r\ns7,华南,70\r\ns20,华南,200\r\ns32,华南,320\r\n");
    }
  }
}

TEST(SplitByColumnThenRows, NeverGroupsTheHeaderRows) {
  // The header block holds 西部 and 华北; only the body forms groups.
  const Grid input{{"k", "区域"}, {"h1", "西部"}, {"h2", "华北"}, {"b1", "华北"}, {"b2", "东部"}, {"b3", "华北"}};
  for (const auto& family : kFamilies) {
    SCOPED_TRACE(family.name);
    TempDir dir;
    // With h = 2 the body is b1, b2 and b3. 西部 occurs only in the header block and gets no file,
    // while h2 appears in both parts as header, not as a member of 华北.
    const SplitRun run = split(family, write_grid(dir, std::string("t.") + family.ext, input), "区域", 10, 2);
    const std::string ext = family.ext;
    EXPECT_EQ(testing::list_folder(dir.file("t_split")),
              (std::vector<std::string>{"t__东部_part1_of1." + ext, "t__华北_part1_of1." + ext}));
    ASSERT_EQ(run.written.size(), 2u);
    EXPECT_EQ(read_grid(run.written[0]), pick_rows(input, {1, 2, 4}));
    EXPECT_EQ(read_grid(run.written[1]), pick_rows(input, {1, 2, 3, 5}));
  }
}

TEST(SplitByColumnThenRows, ResolvesTheSelectorAgainstTheFirstRowWhateverH) {
  // The header row's cells read like column names; they are not.
  const Grid input{{"k", "v"}, {"v", "k"}, {"a", "x"}, {"b", "x"}};
  for (const auto& family : kFamilies) {
    SCOPED_TRACE(family.name);
    TempDir dir;
    const std::string path = write_grid(dir, std::string("t.") + family.ext, input);
    const std::string ext = family.ext;
    // Taking data row 1 for the names would make "k" the second column and give one group x
    // instead of a and b.
    EXPECT_EQ(split(family, path, "k", 10, 1).log,
              (Lines{std::string(family.col_rows_tag) + " t." + ext + " -> t__a_part1_of1." + ext,
                     std::string(family.col_rows_tag) + " t." + ext + " -> t__b_part1_of1." + ext}));
    // A number counts columns from 0, so "1" is the column v, where both body rows hold x.
    EXPECT_EQ(split(family, path, "1", 10, 1).log,
              (Lines{std::string(family.col_rows_tag) + " t." + ext + " -> t__x_part1_of1." + ext}));
  }
}

TEST(SplitByColumnThenRows, AnEmptyBodyWritesOnlyTheFolder) {
  struct Case {
    const char* name;
    Grid input;
    long long h;
  };
  // Once h covers all data rows there is no body row and hence no group, so not even a part with
  // only the header is written. An h larger than the table is accepted.
  const Case cases[] = {
      {"as many data rows as h", {{"k", "v"}, {"a", "1"}, {"b", "2"}}, 2},
      {"fewer data rows than h", {{"k", "v"}, {"a", "1"}}, 3},
      {"names only", {{"k", "v"}}, 0},
  };
  for (const auto& family : kFamilies) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(family.name) + ": " + c.name);
      TempDir dir;
      const SplitRun run = split(family, write_grid(dir, std::string("t.") + family.ext, c.input), "k", 10, c.h);
      EXPECT_TRUE(run.written.empty());
      EXPECT_TRUE(run.log.empty());
      EXPECT_TRUE(is_folder(dir.file("t_split")));
      EXPECT_TRUE(testing::list_folder(dir.file("t_split")).empty());
    }
  }
}

TEST(SplitByColumnThenRows, KeepsGroupsWhoseLabelsCoincideApart) {
  // a/b and a_b, blanks and missing, ABC and abc: each pair would name the same parts.
  const Grid input{{"v", "n"}, {"a/b", "0"}, {"a/b", "1"}, {"a_b", "2"}, {"a_b", "3"}, {"   ", "4"},
                   {"", "5"},  {"ABC", "6"}, {"abc", "7"}, {"a/b", "8"}, {"a/b", "9"}, {"a_b", "10"}};
  for (const auto& family : kFamilies) {
    SCOPED_TRACE(family.name);
    TempDir dir;
    const std::string ext = family.ext;
    const SplitRun run = split(family, write_grid(dir, "v." + ext, input), "v", 2, 1);
    const auto file = [&](const std::string& name) { return dir.file("v_split/v__" + name + "." + ext); };
    // Groups are kept apart by raw value and sorted by it: blanks, ABC, a/b, a_b, abc, then
    // missing. When a label is already taken, even if only in another letter case, the later group
    // gets " (2)" before the part number. So a/b keeps a_b with rows 2, 9 and 10, and a_b (2)
    // holds rows 3, 4 and 11.
    EXPECT_EQ(run.written,
              (std::vector<std::string>{file("空值_part1_of1"), file("ABC_part1_of1"), file("a_b_part1_of2"),
                                        file("a_b_part2_of2"), file("a_b (2)_part1_of2"), file("a_b (2)_part2_of2"),
                                        file("abc (2)_part1_of1"), file("空值 (2)_part1_of1")}));
    // Leaves only this family's round, so the other one is still checked.
    if (run.written.size() != 8) continue;
    EXPECT_EQ(read_grid(run.written[0]), pick_rows(input, {1, 5}));
    EXPECT_EQ(read_grid(run.written[3]), pick_rows(input, {1, 10}));
    EXPECT_EQ(read_grid(run.written[4]), pick_rows(input, {1, 3, 4}));
    EXPECT_EQ(read_grid(run.written[5]), pick_rows(input, {1, 11}));
    EXPECT_EQ(read_grid(run.written[6]), pick_rows(input, {1, 8}));
    EXPECT_EQ(read_grid(run.written[7]), pick_rows(input, {1, 6}));
  }
}

TEST(SplitByColumnThenRows, RefusesASelectorThatMatchesNothingBeforeCreatingTheFolder) {
  struct Case {
    const char* input;
    SheetSelector sheet;
    const char* col;
    const char* message;
  };
  // The table has two columns, so index 2 is one past the last. An empty selector matches nothing
  // either. Excel messages also name the sheet, by number 0 for the default selector and by name
  // otherwise.
  const Case cases[] = {
      {"sales.csv", {}, "区域", "文件 sales.csv 未找到列：区域"},
      {"sales.csv", {}, "2", "文件 sales.csv 未找到列：2"},
      {"sales.csv", {}, "", "文件 sales.csv 未找到列："},
      {"sales.xlsx", {}, "区域", "文件 sales.xlsx（工作表 0）未找到列：区域"},
      {"sales.xlsx", SheetSelector::name("汇总"), "区域", "文件 sales.xlsx（工作表 汇总）未找到列：区域"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    // The sheet is written under the name that is later asked for, so the column is the only thing
    // that cannot be found.
    const std::string path = write_grid(dir, c.input, {{"编号", "地区"}, {"1", "华北"}, {"2", "华南"}}, c.sheet);
    const FamilyCase& family = kFamilies[family_of(c.input) == Family::DelimitedText ? 0 : 1];
    EXPECT_THAT([&] { split(family, path, c.col, 10, 1, c.sheet); }, ThrowsMessage<SplitError>(StrEq(c.message)));
    EXPECT_FALSE(is_folder(dir.file("sales_split")));
  }
}

TEST(SplitByColumnThenRows, AReadFailureComesBeforeTheOutputFolder) {
  TempDir dir;
  // The last record has more fields than the names and the first data record.
  const std::string path = dir.write("bad.csv", "k,v\nh,0\na,1\nb,2\nc,3,extra\n");
  // The wide record comes last, so the folder may be created only after the whole input has been
  // read.
  EXPECT_THROW(split(kFamilies[0], path, "k", 10, 1), SplitError);
  EXPECT_FALSE(is_folder(dir.file("bad_split")));
}

TEST(SplitByColumnThenRows, AWriteFailureKeepsThePartsBeforeIt) {
  const Grid input{{"k", "v"}, {"h", "0"}, {"a", "1"}, {"a", "2"}, {"a", "3"}, {"b", "4"}};
  for (const auto& family : kFamilies) {
    SCOPED_TRACE(family.name);
    TempDir dir;
    const std::string ext = family.ext;
    const std::string path = write_grid(dir, "t." + ext, input);
    // A folder occupies the name of the second part of group a.
    dir.write("t_split/t__a_part2_of2." + ext + "/inside", "");
    Lines log;
    const LogSink sink = [&](const std::string& l) { log.push_back(l); };
    // Called directly to keep the log after the throw. The body of group a is rows 2, 3 and 4, so
    // n = 2 gives two parts, and the second meets the occupied name.
    EXPECT_THROW(family.text() ? split_by_col_then_rows_csv(path, "k", 2, 1, sink)
                               : split_by_col_then_rows_excel(path, "k", 2, 1, {}, sink),
                 SplitError);
    // A part is logged only once it is written, and the failure ends the run: the blocked part
    // leaves no line, and group b, next in order, is not attempted.
    EXPECT_EQ(log, (Lines{std::string(family.col_rows_tag) + " t." + ext + " -> t__a_part1_of2." + ext}));
    EXPECT_EQ(read_grid(dir.file("t_split/t__a_part1_of2." + ext)), pick_rows(input, {1, 2, 3}));
    EXPECT_FALSE(is_file(dir.file("t_split/t__b_part1_of1." + ext)));
  }
}

TEST(SplitByColumnThenRows, RefusesBadCountsBeforeReadingAnything) {
  struct Case {
    long long n;
    long long h;
    const char* message;
  };
  const Case cases[] = {
      {0, 1, "每份行数必须大于 0（收到 0）"},
      {10, -2, "表头行数不能小于 0（收到 -2）"},
  };
  for (const auto& family : kFamilies) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(family.name) + ": " + c.message);
      TempDir dir;
      // This file is never created. Getting the exact message about the count therefore shows that
      // n and h are checked before the input is opened.
      const std::string path = dir.file(std::string("missing.") + family.ext);
      EXPECT_THAT([&] { split(family, path, "k", c.n, c.h); }, ThrowsMessage<SplitError>(StrEq(c.message)));
      EXPECT_FALSE(is_folder(dir.file("missing_split")));
    }
  }
}

}  // namespace
}  // namespace tessaline
