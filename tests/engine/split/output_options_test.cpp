// The output options of a split: several split columns, an output folder of the user's choice and
// an output format that differs from the input's family.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "engine/base/file_io.h"
#include "engine/base/naming.h"
#include "engine/base/paths.h"
#include "engine/base/split_error.h"
#include "engine/split/batch.h"
#include "engine/split/dispatch.h"
#include "engine/split/output_family.h"
#include "engine/workbook/xlsx/xlsx_zip.h"
#include "tests/engine/split/split_fixtures.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::Grid;
using testing::kBom;
using testing::Lines;
using testing::read_grid;
using ::testing::StrEq;
using testing::TempDir;
using ::testing::ThrowsMessage;
using testing::write_grid;

SplitSettings settings_for(std::string mode, std::vector<std::string> columns) {
  SplitSettings s;
  s.mode = std::move(mode);
  s.col_input = columns.front();
  s.more_columns.assign(columns.begin() + 1, columns.end());
  return s;
}

struct SplitRun {
  std::vector<std::string> paths;
  Lines lines;
};

SplitRun split(const std::string& path, const SplitSettings& s) {
  SplitRun run;
  run.paths = split_one_file_by_mode(path, s, [&](const std::string& line) { run.lines.push_back(line); });
  return run;
}

// The file names of paths, in order.
std::vector<std::string> names_of(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const auto& p : paths) names.push_back(file_name_of(p));
  return names;
}

// Files whose names mark them as temporary, anywhere below a folder.
std::vector<std::string> temporary_files(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(fs_path(folder)))
    if (e.path().filename().string().starts_with(".tessaline-")) found.push_back(e.path().string());
  return found;
}

// 区域 and 城市 with missing cells in each, and combinations whose labels coincide (a/b and a_b
// with x; 空值 as a value and a missing 城市).
const Grid kSales{{"区域", "城市", "金额"}, {"华北", "北京", "1"}, {"华南", "广州", "2"}, {"华北", "天津", "3"},
                  {"", "北京", "4"},        {"华北", "", "5"},     {"a/b", "x", "6"},     {"a_b", "x", "7"},
                  {"华北", "北京", "8"},    {"华北", "空值", "9"}, {"", "", "10"}};

TEST(SplitColumns, OneOutputPerCombinationInOrderOfTheFirstColumnThenTheSecond) {
  // Code-point order of the first value (a missing one last), then of the second; labels that
  // coincide get " (2)" as single values do.
  struct Expected {
    const char* name;
    std::vector<std::size_t> rows;
  };
  const std::vector<Expected> expected{
      {"a_b_x", {6}},         {"a_b_x (2)", {7}}, {"华北_北京", {1, 8}}, {"华北_天津", {3}},  {"华北_空值", {9}},
      {"华北_空值 (2)", {5}}, {"华南_广州", {2}}, {"空值_北京", {4}},    {"空值_空值", {10}},
  };
  for (const auto& family : testing::kFamilies) {
    SCOPED_TRACE(family.name);
    TempDir dir;
    const std::string input = write_grid(dir, std::string("sales.") + family.ext, kSales);
    const SplitRun run = split(input, settings_for("col", {"区域", "城市"}));
    std::vector<std::string> names;
    Lines lines;
    for (const auto& e : expected) {
      names.push_back(std::string("sales__") + e.name + "." + family.ext);
      lines.push_back(std::string(family.text() ? "[CSV/按列]" : "[Excel/按列]") + " sales." + family.ext + " -> " +
                      names.back());
    }
    EXPECT_EQ(names_of(run.paths), names);
    EXPECT_EQ(run.lines, lines);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(read_grid(dir.file("sales_split/" + names[i])), testing::pick_rows(kSales, expected[i].rows));
    }
    if (family.text()) {
      EXPECT_EQ(testing::read_bytes(dir.file("sales_split/sales__华北_北京.csv")),
                kBom + "区域,城市,金额\r\n华北,北京,1\r\n华北,北京,8\r\n");
    }
    EXPECT_EQ(estimate_outputs_for_file(input, settings_for("col", {"区域", "城市"})), 9);
  }
}

TEST(SplitColumns, ColumnThenRowsCutsEachCombinationAndTheEstimateCountsItsParts) {
  const Grid grid{{"区域", "城市", "金额"}, {"表头", "行", "0"},   {"华北", "北京", "1"}, {"华北", "北京", "2"},
                  {"华北", "北京", "3"},    {"华北", "天津", "4"}, {"", "天津", "5"}};
  for (const auto& family : testing::kFamilies) {
    SCOPED_TRACE(family.name);
    TempDir dir;
    const std::string input = write_grid(dir, std::string("s.") + family.ext, grid);
    SplitSettings s = settings_for("col_then_rows", {"0", "城市"});
    s.rows_per_file = 2;
    const SplitRun run = split(input, s);
    const std::string ext = family.ext;
    EXPECT_EQ(names_of(run.paths),
              (std::vector<std::string>{"s__华北_北京_part1_of2." + ext, "s__华北_北京_part2_of2." + ext,
                                        "s__华北_天津_part1_of1." + ext, "s__空值_天津_part1_of1." + ext}));
    EXPECT_EQ(read_grid(run.paths[1]), testing::pick_rows(grid, {1, 4}));
    EXPECT_EQ(run.lines.front(), std::string(family.col_rows_tag) + " s." + ext + " -> s__华北_北京_part1_of2." + ext);
    EXPECT_EQ(estimate_outputs_for_file(input, s), 4);
  }
}

TEST(SplitColumns, AFurtherColumnThatMatchesNothingFailsLikeTheFirst) {
  TempDir dir;
  const std::string input = write_grid(dir, "s.csv", kSales);
  const SplitSettings s = settings_for("col", {"区域", "省份"});
  EXPECT_THAT([&] { split(input, s); }, ThrowsMessage<SplitError>(StrEq("文件 s.csv 未找到列：省份")));
  EXPECT_FALSE(is_folder(dir.file("s_split")));
  EXPECT_THAT([&] { estimate_outputs_for_file(input, s); }, ThrowsMessage<SplitError>(StrEq("未找到列：省份")));
}

TEST(SplitColumns, RowsThatWaitInTemporaryFilesGiveTheSameOutputs) {
  // About 6 MB under a budget of 1 MB: the rows of each combination spill and come back.
  std::string text = "a,b,v\n";
  for (int i = 0; text.size() < (6u << 20); ++i)
    text += std::to_string(i % 7) + "," + (i % 5 == 0 ? "" : std::to_string(i % 3)) + ",abcdefghijklmnopqrstuvwxyz\n";
  for (const char* mode : {"col", "col_then_rows"}) {
    SCOPED_TRACE(mode);
    TempDir whole, spilled;
    SplitSettings s = settings_for(mode, {"a", "b"});
    s.rows_per_file = 5000;
    const SplitRun in_memory = split(whole.write("t.csv", text), s);
    s.memory_mb = 1;
    const SplitRun with_files = split(spilled.write("t.csv", text), s);
    ASSERT_EQ(names_of(with_files.paths), names_of(in_memory.paths));
    if (std::string(mode) == "col") {
      EXPECT_EQ(in_memory.paths.size(), 28u);  // 7 values of a, 3 of b and missing
    }
    for (std::size_t i = 0; i < in_memory.paths.size(); ++i)
      EXPECT_EQ(testing::read_bytes(with_files.paths[i]), testing::read_bytes(in_memory.paths[i])) << i;
    EXPECT_EQ(temporary_files(spilled.path()), std::vector<std::string>{});
  }
}

TEST(OutputFolder, EachInputGetsItsOwnFolderInsideTheChosenOne) {
  TempDir dir;
  const std::string input = write_grid(dir, "in/orders.csv", {{"城市"}, {"北京"}, {"上海"}});
  SplitSettings s = settings_for("col", {"城市"});
  s.output_dir = dir.file("out/月报");  // its parents made too
  const SplitRun run = split(input, s);
  EXPECT_EQ(run.paths, (std::vector<std::string>{dir.file("out/月报/orders_split/orders__上海.csv"),
                                                 dir.file("out/月报/orders_split/orders__北京.csv")}));
  EXPECT_EQ(testing::read_bytes(run.paths[1]), kBom + "城市\r\n北京\r\n");
  EXPECT_FALSE(is_folder(dir.file("in/orders_split")));
  // Rows cut into parts go there too, and the estimate makes no folder.
  s.mode = "rows";
  s.output_dir = dir.file("rows");
  EXPECT_EQ(estimate_outputs_for_file(input, s), 1);
  EXPECT_FALSE(is_folder(dir.file("rows")));
  EXPECT_EQ(split(input, s).paths, (std::vector<std::string>{dir.file("rows/orders_split/orders_part1_of1.csv")}));
}

// Each input's folder is named after its own folder where stems meet, whatever the list's order,
// and its first line names it.
TEST(OutputFolder, InputsOfTheSameStemFromOtherFoldersNeverShareOne) {
  TempDir dir;
  const std::vector<std::string> files{
      write_grid(dir, "一月/sales.csv", {{"k"}, {"1"}}),  write_grid(dir, "二月/sales.csv", {{"k"}, {"2"}}),
      write_grid(dir, "一月/sales.xlsx", {{"k"}, {"3"}}),  // the same folder as the first: shares its folder
      write_grid(dir, "三月/SALES.csv", {{"k"}, {"4"}}),   // letter case aside, the same stem
      write_grid(dir, "三月/other.csv", {{"k"}, {"5"}}),   // a stem of its own keeps its name
  };
  const std::vector<std::string> folders{"sales (一月)_split", "sales (二月)_split", "sales (一月)_split",
                                         "SALES (三月)_split", "other_split"};
  const std::vector<std::string> outputs{"sales__1.csv", "sales__2.csv", "sales__3.xlsx", "SALES__4.csv",
                                         "other__5.csv"};
  const std::vector<std::string> tags{"[CSV/按列]", "[CSV/按列]", "[Excel/按列]", "[CSV/按列]", "[CSV/按列]"};
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "in order");
    std::vector<std::size_t> order{0, 1, 2, 3, 4};
    if (reversed) std::reverse(order.begin(), order.end());
    std::vector<std::string> list;
    for (const std::size_t i : order) list.push_back(files[i]);
    SplitSettings s = settings_for("col", {"k"});
    s.output_dir = dir.file(reversed ? "out-reversed" : "out");
    Lines lines;
    BatchReport report;
    report.line = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_EQ(run_batch(list, s, report).failed, 0u);
    Lines expected;
    for (const std::size_t i : order) {
      const std::string name = file_name_of(files[i]);
      expected.push_back("处理：" + name + "（输出到 " + join_path(s.output_dir, folders[i]) + "）");
      expected.push_back(tags[i] + " " + name + " -> " + outputs[i]);
    }
    expected.push_back("完成 ✅（共输出 5 个文件）");
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(
        testing::list_folder(s.output_dir),
        (std::vector<std::string>{"SALES (三月)_split", "other_split", "sales (一月)_split", "sales (二月)_split"}));
    for (std::size_t i = 0; i < files.size(); ++i)
      EXPECT_TRUE(is_file(join_path(join_path(s.output_dir, folders[i]), outputs[i]))) << outputs[i];
    EXPECT_EQ(testing::list_folder(join_path(s.output_dir, "sales (一月)_split")),
              (std::vector<std::string>{"sales__1.csv", "sales__3.xlsx"}));
    EXPECT_EQ(testing::list_folder(join_path(s.output_dir, "sales (二月)_split")),
              (std::vector<std::string>{"sales__2.csv"}));
  }
}

TEST(OutputFolder, AFolderThatCannotBeMadeFailsEveryFileWithTheSystemsMessage) {
  TempDir dir;
  const std::string blocker = dir.write("taken", "a file, not a folder");
  const std::vector<std::string> files{write_grid(dir, "a.csv", {{"k"}, {"x"}}),
                                       write_grid(dir, "b.xlsx", {{"k"}, {"y"}})};
  for (const std::string& output_dir : {blocker, blocker + "/below"}) {
    SCOPED_TRACE(output_dir);
    SplitSettings s = settings_for("col", {"k"});
    s.output_dir = output_dir;
    Lines lines;
    BatchReport report;
    report.line = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_EQ(run_batch(files, s, report).failed, 2u);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_THAT(lines[1], ::testing::StartsWith("[ERROR] a.csv: 无法创建文件夹 " + output_dir + "/a_split："));
    EXPECT_THAT(lines[3], ::testing::StartsWith("[ERROR] b.xlsx: 无法创建文件夹 " + output_dir + "/b_split："));
  }
#ifndef _WIN32
  if (geteuid() != 0) {
    // A folder without the right to write in it.
    const std::string locked = dir.file("locked");
    create_folders(locked);
    std::filesystem::permissions(fs_path(locked),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    SplitSettings s = settings_for("col", {"k"});
    s.output_dir = locked;
    EXPECT_THAT([&] { split(files[0], s); },
                ThrowsMessage<SplitError>(::testing::StartsWith("无法创建文件夹 " + locked + "/a_split：")));
    std::filesystem::permissions(fs_path(locked), std::filesystem::perms::owner_all);
  }
#endif
}

TEST(OutputFolder, RowsThatWaitInTemporaryFilesGoThereAndAStopLeavesNothing) {
  std::string text = "k,v\n";
  for (int i = 0; text.size() < (4u << 20); ++i) text += std::to_string(i % 50) + ",abcdefghijklmnopqrstuvwxyz\n";
  TempDir dir;
  const std::string input = dir.write("in/big.csv", text);
  SplitSettings s = settings_for("col", {"k"});
  s.output_dir = dir.file("out");
  s.memory_mb = 1;
  // Stopped once the first rows went to temporary files in the output folder.
  std::atomic<bool> stop{false};
  bool spilled = false;
  SplitHooks hooks;
  hooks.stop = &stop;
  hooks.progress = [&](double) {
    if (is_folder(dir.file("out/big_split")) && !temporary_files(dir.file("out/big_split")).empty()) {
      spilled = true;
      stop = true;
    }
  };
  EXPECT_THROW(split_one_file_by_mode(input, s, {}, hooks), SplitStopped);
  EXPECT_TRUE(spilled);
  EXPECT_FALSE(is_folder(dir.file("out/big_split")));
  EXPECT_FALSE(is_folder(dir.file("in/big_split")));
  // Run whole, it leaves its outputs there and nothing else.
  EXPECT_EQ(split(input, s).paths.size(), 50u);
  EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(testing::list_folder(dir.file("in")), std::vector<std::string>{"big.csv"});
}

TEST(OutputFormat, DelimitedTextGivesWorkbooksAndWorkbooksGiveDelimitedText) {
  const Grid grid{{"区域", "金额"}, {"华北", "007"}, {"华南", "1.50"}, {"华北", ""}};
  struct Case {
    const char* input;
    OutputFormat format;
    std::string mode;
    SheetSelector sheet;
    std::vector<std::string> names;
    const char* tag;  // of the format written
  };
  const Case cases[] = {
      {"s.csv", OutputFormat::Xlsx, "col", {}, {"s__华北.xlsx", "s__华南.xlsx"}, "[Excel/按列]"},
      // The sheet setting names only a workbook input's sheets: a text input's outputs have Sheet1.
      {"s.csv", OutputFormat::Xlsx, "rows", SheetSelector::name("汇总"), {"s_part1_of1.xlsx"}, "[Excel]"},
      {"s.xlsx",
       OutputFormat::Csv,
       "col_then_rows",
       {},
       {"s__华北_part1_of1.csv", "s__华南_part1_of1.csv"},
       "[CSV/按列+按行]"},
      {"s.xlsx", OutputFormat::Csv, "rows", SheetSelector::name("汇总"), {"s_part1_of1.csv"}, "[CSV]"},
      // The format an input gives anyway changes nothing.
      {"s.csv", OutputFormat::Csv, "col", {}, {"s__华北.csv", "s__华南.csv"}, "[CSV/按列]"},
      {"s.xlsx", OutputFormat::Xlsx, "col", {}, {"s__华北.xlsx", "s__华南.xlsx"}, "[Excel/按列]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.mode + " " + c.names.front());
    TempDir dir;
    const std::string input = write_grid(dir, c.input, grid, c.sheet);
    SplitSettings s = settings_for(c.mode, {"区域"});
    s.format = c.format;
    s.sheet = c.sheet;
    s.header_rows = 0;
    const SplitRun run = split(input, s);
    EXPECT_EQ(names_of(run.paths), c.names);
    EXPECT_EQ(run.lines.front(), std::string(c.tag) + " " + c.input + " -> " + c.names.front());
    const std::string& first = run.paths.front();
    if (c.mode == "rows") {
      if (c.format == OutputFormat::Xlsx) {
        EXPECT_EQ(read_grid(first), grid);  // position 0: the one sheet, named Sheet1
        EXPECT_NE(ZipArchive(first, "").read_all("xl/workbook.xml").find("name=\"Sheet1\""), std::string::npos);
      } else {
        EXPECT_EQ(testing::read_bytes(first), kBom + "区域,金额\r\n华北,007\r\n华南,1.50\r\n华北,\r\n");
      }
    } else if (c.format == OutputFormat::Csv) {
      EXPECT_EQ(testing::read_bytes(first), kBom + "区域,金额\r\n华北,007\r\n华北,\r\n");
    } else {
      EXPECT_EQ(read_grid(first), testing::pick_rows(grid, {1, 3}));
    }
  }
}

TEST(OutputFormat, RowsThatWaitInTemporaryFilesGiveTheSameWorkbooks) {
  // About 3 MB of text under a budget of 1 MB, written as .xlsx: the rows wait as they are stored,
  // not as CSV lines.
  std::string text = "k,v\n";
  for (int i = 0; text.size() < (3u << 20); ++i) text += std::to_string(i % 5) + ",abcdefghijklmnopqrstuvwxyz\n";
  TempDir whole, spilled;
  SplitSettings s = settings_for("col", {"k"});
  s.format = OutputFormat::Xlsx;
  const SplitRun in_memory = split(whole.write("t.csv", text), s);
  s.memory_mb = 1;
  const SplitRun with_files = split(spilled.write("t.csv", text), s);
  ASSERT_EQ(names_of(with_files.paths), names_of(in_memory.paths));
  ASSERT_EQ(in_memory.paths.size(), 5u);
  for (std::size_t i = 0; i < in_memory.paths.size(); ++i) {
    EXPECT_EQ(ZipArchive(with_files.paths[i], "").read_all("xl/worksheets/sheet1.xml"),
              ZipArchive(in_memory.paths[i], "").read_all("xl/worksheets/sheet1.xml"))
        << i;
  }
  EXPECT_EQ(temporary_files(spilled.path()), std::vector<std::string>{});
}

TEST(OutputFormat, ProgressWeighsReadingAgainstTheFormatWritten) {
  // Reading is most of the work before CSV outputs, little of it before workbook outputs: the
  // first output is logged once reading has moved the progress to that share.
  struct Case {
    const char* input;
    OutputFormat format;
    double reading_share;
  };
  const Case cases[] = {{"s.csv", OutputFormat::Xlsx, 0.2}, {"s.xlsx", OutputFormat::Csv, 0.95}};
  Grid grid{{"k", "v"}};
  for (int i = 0; i < 200; ++i) grid.push_back({std::to_string(i % 4), "x"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    SplitSettings s = settings_for("col", {"k"});
    s.format = c.format;
    std::vector<double> shares;
    std::vector<double> at_output;
    SplitHooks hooks;
    hooks.progress = [&](double p) { shares.push_back(p); };
    split_one_file_by_mode(
        write_grid(dir, c.input, grid), s, [&](const std::string&) { at_output.push_back(shares.back()); }, hooks);
    ASSERT_EQ(at_output.size(), 4u);
    // Writing the first output begins exactly there.
    EXPECT_TRUE(std::any_of(shares.begin(), shares.end(), [&](double p) {
      return std::abs(p - c.reading_share) < 1e-9;
    })) << ::testing::PrintToString(shares);
    EXPECT_GE(at_output.front(), c.reading_share - 1e-9);
  }
}

TEST(OutputFormat, AnXlsxOutputPastTheRowsOfASheetFailsAndSaysWhatToDoInstead) {
  // One row for a, then 1,048,576 rows for b: with the names row, b's output would need one row
  // more than a sheet has. About 4 MB of text.
  std::string text = "k,v\na,1\n";
  text.reserve(text.size() + 4 * 1048576);
  for (std::size_t i = 0; i < 1048576; ++i) text += "b,2\n";
  const std::string message_tail =
      "：共 1048577 行，超过工作表的上限 1048576 行；请改用按行数拆分，或先按列后按行拆分，每份行数至多 "
      "1048574（工作表上限 1048576 行，减去列名 1 行和表头 1 行）";
  for (const long long memory_mb : {DEFAULT_MEMORY_MB, 1LL}) {
    SCOPED_TRACE(memory_mb);
    TempDir dir;
    const std::string input = dir.write("big.csv", text);
    SplitSettings s = settings_for("col", {"k"});
    s.format = OutputFormat::Xlsx;
    s.memory_mb = memory_mb;
    Lines lines;
    EXPECT_THAT([&] { split_one_file_by_mode(input, s, [&](const std::string& l) { lines.push_back(l); }); },
                ThrowsMessage<SplitError>(StrEq("无法写入工作簿 " + dir.file("big_split/big__b.xlsx") + message_tail)));
    // The output before it stands; nothing of the failed one is left.
    EXPECT_EQ(lines, (Lines{"[Excel/按列] big.csv -> big__a.xlsx"}));
    EXPECT_EQ(testing::list_folder(dir.file("big_split")), std::vector<std::string>{"big__a.xlsx"});
  }
  // Cut into parts it fits.
  TempDir dir;
  SplitSettings s = settings_for("rows", {"k"});
  s.format = OutputFormat::Xlsx;
  s.rows_per_file = 1048575;
  s.header_rows = 0;
  EXPECT_EQ(names_of(split(dir.write("big.csv", text), s).paths),
            (std::vector<std::string>{"big_part1_of2.xlsx", "big_part2_of2.xlsx"}));
  // The most rows the advice names fits beside a repeated header row: the names row, the header
  // row and 1,048,574 rows fill the sheet exactly.
  TempDir dir2;
  s.mode = "col_then_rows";
  s.rows_per_file = 1048574;
  s.header_rows = 1;
  const auto parts = split(dir2.write("big.csv", text), s).paths;
  EXPECT_EQ(names_of(parts), (std::vector<std::string>{"big__b_part1_of2.xlsx", "big__b_part2_of2.xlsx"}));
  EXPECT_EQ(read_grid(parts[0]).size(), 1048576u);
}

// With an .xlsx output, parts that the settings make longer than a sheet (the names row, the
// repeated header rows and the rows of a part) are refused before anything is read, saying how many
// rows fit; one row fewer passes. A workbook input's parts always fit, as its rows did.
TEST(OutputFormat, PartsLongerThanASheetAreRefusedAtTheStart) {
  struct Case {
    long long rows, header_rows;
    std::string message;  // empty: passes
  };
  const Case cases[] = {
      {1048575, 0, ""},
      {1048576, 0,
       "每份 1048576 行加上列名 1 行和表头 0 行，超过 .xlsx 工作表的上限 1048576 行；请把每份行数设为至多 "
       "1048575，或改用 CSV 输出"},
      {1048574, 1, ""},
      {1048575, 1,
       "每份 1048575 行加上列名 1 行和表头 1 行，超过 .xlsx 工作表的上限 1048576 行；请把每份行数设为至多 "
       "1048574，或改用 CSV 输出"},
      {1, 1048574, ""},
      {1, 1048575,
       "表头 1048575 行加上列名 1 行，已占满 .xlsx 工作表的上限 1048576 行；请减少表头行数，或改用 CSV 输出"},
      {LLONG_MAX, LLONG_MAX,
       "表头 9223372036854775807 行加上列名 1 行，已占满 .xlsx 工作表的上限 1048576 行；请减少表头行数，或改用 CSV "
       "输出"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " " + std::to_string(c.header_rows));
    for (const char* mode : {"rows", "col_then_rows"}) {
      TempDir dir;
      // A file no read gets through: only a check before reading passes it.
      const std::string input = dir.write("a.csv", "k,v\n\"unclosed\n");
      SplitSettings s = settings_for(mode, {"k"});
      s.format = OutputFormat::Xlsx;
      s.rows_per_file = c.rows;
      s.header_rows = c.header_rows;
      if (c.message.empty()) {
        EXPECT_THROW(split(input, s), SplitError);
        EXPECT_NO_THROW(check_parts_fit_sheet(c.rows, c.header_rows));
      } else {
        EXPECT_THAT([&] { split(input, s); }, ThrowsMessage<SplitError>(StrEq(c.message)));
        EXPECT_EQ(testing::list_folder(dir.path()), std::vector<std::string>{"a.csv"});
      }
    }
  }
  // A workbook input's parts are not refused: 10 rows in parts of up to 2,000,000 make one.
  TempDir dir;
  Grid grid = {{"k", "v"}};
  for (int i = 0; i < 10; ++i) grid.push_back({"a", std::to_string(i)});
  SplitSettings s = settings_for("rows", {"k"});
  s.rows_per_file = 2000000;
  EXPECT_EQ(names_of(split(write_grid(dir, "a.xlsx", grid), s).paths), std::vector<std::string>{"a_part1_of1.xlsx"});
}

// With an .xlsx output from delimited text, a text longer than the 32,767 UTF-16 units of a cell
// fails its output, naming the cell and its length: nothing is cut, and nothing of that output
// stays. A workbook input's long texts are cut, as a sheet holds no more.
TEST(OutputFormat, ATextTooLongForACellFailsItsOutputRatherThanBeCut) {
  std::string astral;
  for (int i = 0; i < 20000; ++i) astral += "😀";
  struct Case {
    const char* name;
    std::string text;
    std::size_t units;
  };
  const Case cases[] = {{"40,000 BMP characters", std::string(40000, 'x'), 40000},
                        {"20,000 characters past U+FFFF", astral, 40000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = dir.write("long.csv", "k,v\na,1\nb," + c.text + "\n");
    SplitSettings s = settings_for("col", {"k"});
    s.format = OutputFormat::Xlsx;
    Lines lines;
    EXPECT_THAT([&] { split_one_file_by_mode(input, s, [&](const std::string& l) { lines.push_back(l); }); },
                ThrowsMessage<SplitError>(StrEq("写入工作簿 " + dir.file("long_split/long__b.xlsx") +
                                                " 失败：单元格 B2 的文本长 " + std::to_string(c.units) +
                                                " 个字符（按 UTF-16 计），超过单元格的上限 32767 个；为免截断，"
                                                "未写出此文件，请改用 CSV 输出")));
    EXPECT_EQ(lines, (Lines{"[Excel/按列] long.csv -> long__a.xlsx"}));
    EXPECT_EQ(testing::list_folder(dir.file("long_split")), std::vector<std::string>{"long__a.xlsx"});
  }
}

}  // namespace
}  // namespace tessaline
