/*
 * Checks the two entry points, split_one_file_by_mode and estimate_outputs_for_file, on files
 * built or copied into temporary folders. A test writes an input, calls one or both of them, and
 * compares what comes back: the returned paths, the log lines, the folder listing and the contents
 * read back. Refusals are matched by their whole message, and inputs that do not exist show that a
 * check happens before any reading. In the agreement tests the estimate must run before the split,
 * because the split makes the very folder whose absence shows that the estimate wrote nothing.
 */
#include "engine/split/dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/naming.h"
#include "engine/base/split_error.h"
#include "tests/engine/split/split_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_builder.h"

namespace tessaline {
namespace {

using testing::Grid;
using testing::Lines;
using testing::read_grid;
using ::testing::StrEq;
using testing::TempDir;
using ::testing::ThrowsMessage;
using testing::write_grid;

// Column names k and v, one data row per value of k ("" missing).
Grid column_grid(const std::vector<std::string>& values) {
  Grid grid{{"k", "v"}};
  // The running number in v keeps a row whose k is empty from being wholly blank, and it tells
  // rows with the same k apart: {"B", ""} gives the rows B,1 and "",2.
  for (std::size_t i = 0; i < values.size(); ++i) grid.push_back({values[i], std::to_string(i + 1)});
  return grid;
}

std::vector<std::string> repeat(const std::string& value, std::size_t n) { return std::vector<std::string>(n, value); }

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SplitOneFileByMode, RoutesByModeAndLowerCasedExtension) {
  // The log line pins three choices at once: the tag gives the family and the mode, the stem keeps
  // the input's own letter case, and the output's extension follows the family instead of the
  // input's extension.
  struct Case {
    const char* input;
    std::string_view mode;
    const char* line;
  };
  // csv, txt and tsv in any letter case take the text path and come out as .csv. Everything else
  // listed here, including .dat and a name without an extension, takes the workbook path and comes
  // out as .xlsx.
  const Case cases[] = {
      {"DATA.CSV", MODE_COL, "[CSV/按列] DATA.CSV -> DATA__a.csv"},
      {"data.Txt", MODE_ROWS, "[CSV] data.Txt -> data_part1_of1.csv"},
      {"d.tsv", MODE_COL_THEN_ROWS, "[CSV/按列+按行] d.tsv -> d__a_part1_of1.csv"},
      {"data.XLSX", MODE_COL, "[Excel/按列] data.XLSX -> data__a.xlsx"},
      {"book.xlsm", MODE_ROWS, "[Excel] book.xlsm -> book_part1_of1.xlsx"},
      {"data.dat", MODE_COL_THEN_ROWS, "[Excel/按列+按行] data.dat -> data__a_part1_of1.xlsx"},
      {"data", MODE_ROWS, "[Excel] data -> data_part1_of1.xlsx"},
  };
  // A single data row gives exactly one output in each of the three modes, so one comparison with
  // the whole input serves them all.
  const Grid input = column_grid({"a"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    // Workbooks carry a named sheet, so that their outputs show whether the selector got through.
    const bool text = family_of(c.input) == Family::DelimitedText;
    const SheetSelector sheet = text ? SheetSelector{} : SheetSelector::name("汇总");
    const std::string path = write_grid(dir, c.input, input, sheet);
    Lines log;
    // The fields in order are mode, column, rows per file, header rows and sheet. The row of
    // column names is not counted as a header row, so 0 still leaves it at the top of the output.
    const SplitSettings settings{std::string(c.mode), "k", 10, 0, sheet};
    const auto written = split_one_file_by_mode(path, settings, [&](const std::string& l) { log.push_back(l); });
    EXPECT_EQ(log, (Lines{c.line}));
    ASSERT_EQ(written.size(), 1u);
    // The output folder stands beside the input and is named for its stem, so DATA.CSV writes into
    // DATA_split.
    EXPECT_EQ(parent_of(written[0]), dir.file(stem_of(c.input) + "_split"));
    EXPECT_EQ(read_grid(written[0], sheet), input);
  }
}

TEST(SplitOneFileByMode, RefusesAnUnknownModeBeforeReading) {
  // Modes are matched exactly: another letter case, a trailing space or a longer word is not
  // accepted as a near match.
  for (const char* mode : {"ROWS", "", "Col", "col ", "columns"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::string csv = write_grid(dir, "a.csv", column_grid({"x"}));
    EXPECT_THAT([&] { split_one_file_by_mode(csv, mode, "k", 10, 1, {}, {}); },
                ThrowsMessage<SplitError>(StrEq("未知模式")));
    // The file does not exist, so the unknown-mode message can only come first if the mode is
    // checked before the file is looked at.
    EXPECT_THAT([&] { split_one_file_by_mode(dir.file("missing.xlsx"), mode, "k", 10, 1, {}, {}); },
                ThrowsMessage<SplitError>(StrEq("未知模式")));
    // Only the input is left, so the refusal also came before any output folder was made.
    EXPECT_EQ(testing::list_folder(dir.path()), (std::vector<std::string>{"a.csv"}));
  }
}

TEST(SplitOneFileByMode, WritesToStandardOutputWithoutASink) {
  TempDir dir;
  const std::string path = write_grid(dir, "x.csv", column_grid({"a", "b"}));
  ::testing::internal::CaptureStdout();
  // The last two arguments, the sheet and the log sink, are left to their defaults here, and the
  // default sink prints each line with a newline. The empty column is accepted because the row
  // mode does not use one. Two data rows at one row per file give the two lines.
  split_one_file_by_mode(path, std::string(MODE_ROWS), "", 1, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[CSV] x.csv -> x_part1_of2.csv\n[CSV] x.csv -> x_part2_of2.csv\n");
}

TEST(SplitOneFileByMode, TheColumnModeIgnoresRowAndHeaderCounts) {
  // The counts 0 and -1 are ones the row modes refuse, so success here shows that the column mode
  // does not even validate them. The values a, b, a make two groups, hence two outputs.
  for (const char* input : {"x.csv", "x.xlsx"}) {
    SCOPED_TRACE(input);
    TempDir dir;
    const std::string path = write_grid(dir, input, column_grid({"a", "b", "a"}));
    EXPECT_EQ(estimate_outputs_for_file(path, std::string(MODE_COL), "k", 0, -1), 2);
    EXPECT_EQ(split_one_file_by_mode(path, std::string(MODE_COL), "k", 0, -1, {}, {}).size(), 2u);
  }
}

TEST(EstimateOutputsForFile, RefusesBadCountsInTheRowModesBeforeReading) {
  struct Case {
    std::string_view mode;
    long long n;
    long long h;
    const char* message;
  };
  // Each case breaks just one of the two limits, so the table does not fix which message wins when
  // both counts are bad. The message repeats the number received.
  const Case cases[] = {
      {MODE_ROWS, 0, 1, "每份行数必须大于 0（收到 0）"},
      {MODE_ROWS, 10, -1, "表头行数不能小于 0（收到 -1）"},
      {MODE_COL_THEN_ROWS, -5, 1, "每份行数必须大于 0（收到 -5）"},
      {MODE_COL_THEN_ROWS, 10, -1, "表头行数不能小于 0（收到 -1）"},
  };
  // Neither file exists. Getting the message about the count instead of one about the file shows
  // that the counts are checked first, in both families.
  for (const char* input : {"missing.csv", "missing.xlsx"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(input) + " " + std::string(c.mode) + ": " + c.message);
      TempDir dir;
      const std::string path = dir.file(input);
      EXPECT_THAT([&] { estimate_outputs_for_file(path, std::string(c.mode), "k", c.n, c.h); },
                  ThrowsMessage<SplitError>(StrEq(c.message)));
      EXPECT_THAT([&] { split_one_file_by_mode(path, std::string(c.mode), "k", c.n, c.h, {}, {}); },
                  ThrowsMessage<SplitError>(StrEq(c.message)));
    }
  }
}

TEST(EstimateOutputsForFile, GivesOneForAnUnknownModeWithoutReading) {
  for (const char* mode : {"ROWS", "", "col_then_row"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    // The estimate does not throw where the split would: with an unknown mode it answers 1 even
    // though the file is absent and both counts are out of range. A caller therefore learns of the
    // bad mode only from the split itself.
    EXPECT_EQ(estimate_outputs_for_file(dir.file("missing.csv"), mode, "", 0, -1), 1);
    EXPECT_EQ(estimate_outputs_for_file(dir.file("missing.xlsx"), mode, "", 0, -1), 1);
  }
}

TEST(EstimateOutputsForFile, NamesOnlyTheSelectorWhenNoColumnMatches) {
  struct Case {
    const char* input;
    std::string_view mode;
    const char* col;
    const char* split_message;
  };
  // The grid has only the columns k and v, so "5" matches neither a name nor a position. An empty
  // selector matches nothing either, and its message simply ends after the colon. The split's
  // message adds the file, and for a workbook also the sheet, here the default 0.
  const Case cases[] = {
      {"sales.csv", MODE_COL, "区域", "文件 sales.csv 未找到列：区域"},
      {"sales.csv", MODE_COL_THEN_ROWS, "5", "文件 sales.csv 未找到列：5"},
      {"sales.xlsx", MODE_COL, "", "文件 sales.xlsx（工作表 0）未找到列："},
      {"sales.xlsx", MODE_COL_THEN_ROWS, "区域", "文件 sales.xlsx（工作表 0）未找到列：区域"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + std::string(c.mode));
    TempDir dir;
    const std::string path = write_grid(dir, c.input, column_grid({"a"}));
    EXPECT_THAT([&] { estimate_outputs_for_file(path, std::string(c.mode), c.col, 10, 1); },
                ThrowsMessage<SplitError>(StrEq(std::string("未找到列：") + c.col)));
    EXPECT_THAT([&] { split_one_file_by_mode(path, std::string(c.mode), c.col, 10, 1, {}, {}); },
                ThrowsMessage<SplitError>(StrEq(c.split_message)));
  }
}

// The estimate is the number of files the split writes, except that it is never below 1; it
// writes nothing itself.
TEST(EstimateOutputsForFile, AgreesWithTheSplit) {
  struct Case {
    const char* name;
    std::vector<std::string> values;  // column k, one data row each
    std::string_view mode;
    long long n;
    // Counts data rows below the column names that are repeated as header, not the column names
    // themselves. The row modes take them off the body before dividing it.
    long long h;
    long long estimate;
    // Differs from the estimate only where the split writes nothing: 0 files against an estimate
    // of 1.
    std::size_t files;
  };
  // The body is divided rounding up: 30 rows at 10 per file give 3 files, 31 give 4. In the
  // combined mode each value is divided by itself, so 25, 3 and 11 rows give 3 + 1 + 2 = 6.
  // Missing values form one group of their own. An empty body still gives one file in the row mode
  // but none when splitting by column, and a value found only in the header rows gets no output.
  const Case cases[] = {
      {"rows: empty body", repeat("x", 2), MODE_ROWS, 10, 2, 1, 1},
      {"rows: 25 data rows, h 2", repeat("x", 25), MODE_ROWS, 10, 2, 3, 3},
      {"rows: body of 30", repeat("x", 30), MODE_ROWS, 10, 0, 3, 3},
      {"rows: body of 31", repeat("x", 31), MODE_ROWS, 10, 0, 4, 4},
      {"col: A, B and missing", {"B", "", "A", "B", ""}, MODE_COL, 10, 3, 3, 3},
      {"col: only missing", repeat("", 4), MODE_COL, 1, 0, 1, 1},
      {"col: no data rows", {}, MODE_COL, 10, 1, 1, 0},
      {"col then rows: 25, 3 and 11", concat({{"header"}, repeat("华北", 25), repeat("华南", 3), repeat("", 11)}),
       MODE_COL_THEN_ROWS, 10, 1, 6, 6},
      {"col then rows: header value only", {"西部", "A", "B", "A"}, MODE_COL_THEN_ROWS, 1, 1, 3, 3},
      {"col then rows: empty body", {"a", "b"}, MODE_COL_THEN_ROWS, 10, 2, 1, 0},
  };
  for (const char* ext : {"csv", "xlsx"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(ext) + ": " + c.name);
      TempDir dir;
      const std::string path = write_grid(dir, std::string("in.") + ext, column_grid(c.values));
      const std::string mode(c.mode);
      EXPECT_EQ(estimate_outputs_for_file(path, mode, "k", c.n, c.h), c.estimate);
      // Has to be checked before the split below, which creates this folder.
      EXPECT_FALSE(is_folder(dir.file("in_split")));
      const auto written = split_one_file_by_mode(path, mode, "k", c.n, c.h, {}, {});
      EXPECT_EQ(written.size(), c.files);
      // Ties the table to the general rule, so that a case added with inconsistent numbers fails
      // here.
      EXPECT_EQ(c.estimate, std::max<long long>(1, static_cast<long long>(written.size())));
    }
  }
}

// The same agreement on real files of both families, in the three modes, by the first column.
TEST(EstimateOutputsForFile, AgreesWithTheSplitOnRealFiles) {
  const char* names[] = {"utf8_bom_chinese.csv",
                         "gbk_chinese_crlf.csv",
                         "quoted_multiline_doubled_quotes.csv",
                         "rows_of_commas_only.csv",
                         "ragged_short_and_long_rows.csv",
                         "types_smorgasbord.xlsx",
                         "merged_cells_chinese_form.xlsx",
                         "empty_and_header_only_sheets.xlsx",
                         "macros_vba.xlsm",
                         "chinese_provinces.xls",
                         "merged_cells.xls",
                         "broken_not_biff.xls"};
  for (const char* name : names) {
    const std::string source = testing::corpus_file(name);
    // Skipping returns from the whole test, so one absent file also leaves out the names after it.
    if (source.empty()) GTEST_SKIP() << "corpus folder absent";
    for (const std::string_view mode : {MODE_COL, MODE_ROWS, MODE_COL_THEN_ROWS}) {
      SCOPED_TRACE(std::string(name) + " " + std::string(mode));
      TempDir dir;
      // The split writes beside its input, so working on a copy keeps outputs out of the corpus
      // folder and starts each mode without an output folder.
      const std::string path = dir.write(name, testing::read_bytes(source));
      long long estimate = 0;
      try {
        // "0" selects the first column by its zero-based position, which works whatever the real
        // files call their columns.
        estimate = estimate_outputs_for_file(path, std::string(mode), "0", 7, 1);
      } catch (const SplitError&) {
        // What the estimate cannot read or resolve, the split cannot either.
        EXPECT_THROW(split_one_file_by_mode(path, std::string(mode), "0", 7, 1, {}, {}), SplitError);
        continue;
      }
      EXPECT_FALSE(is_folder(dir.file(stem_of(name) + "_split")));
      const auto written = split_one_file_by_mode(path, std::string(mode), "0", 7, 1, {}, {});
      EXPECT_EQ(estimate, std::max<long long>(1, static_cast<long long>(written.size())));
    }
  }
}

#ifndef _WIN32
// A pipe, a folder or a device is refused before anything reads it (a pipe would otherwise wait
// for a writer), in every mode and in the estimate, and no output folder is made.
TEST(SplitOneFileByMode, RefusesWhatIsNotARegularFileBeforeReading) {
  alarm(60);  // a reader waiting on the pipe ends the test instead of hanging it
  TempDir dir;
  const std::string fifo = dir.file("pipe.csv");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string book_fifo = dir.file("pipe.xlsx");
  ASSERT_EQ(mkfifo(book_fifo.c_str(), 0600), 0);
  // The folder's name ends in .csv so that its extension looks like that of an ordinary input and
  // only the kind of file can cause the refusal.
  const std::string folder = dir.file("folder.csv");
  create_folders(folder);
  // /dev/zero never reaches an end, so code that read it before checking would not finish.
  for (const std::string& path : {fifo, book_fifo, folder, std::string("/dev/zero")}) {
    for (const char* mode : {"col", "rows", "col_then_rows"}) {
      SCOPED_TRACE(path + " " + mode);
      const auto refused = ThrowsMessage<SplitError>(StrEq("不是普通文件：" + path));
      EXPECT_THAT([&] { split_one_file_by_mode(path, mode, "k", 10, 1, {}, {}); }, refused);
      EXPECT_THAT([&] { estimate_outputs_for_file(path, mode, "k", 10, 1); }, refused);
    }
  }
  EXPECT_EQ(testing::list_folder(dir.path()), (std::vector<std::string>{"folder.csv", "pipe.csv", "pipe.xlsx"}));
  // The alarm belongs to the whole process and would otherwise end whichever test was running when
  // it fired.
  alarm(0);
}
#endif

TEST(SplitOneFileByMode, RunningOutOfMemoryIsSaidInTheUsersLanguage) {
  TempDir dir;
  const std::string path = write_grid(dir, "订单.csv", column_grid({"a", "b"}));
  // The sink is called from inside the split, which makes it a way to raise bad_alloc there
  // without using up memory. The split has to turn it into a SplitError naming the file.
  const LogSink out_of_memory = [](const std::string&) { throw std::bad_alloc(); };
  EXPECT_THAT([&] { split_one_file_by_mode(path, std::string(MODE_COL), "k", 1, 0, {}, out_of_memory); },
              ThrowsMessage<SplitError>(StrEq("内存不足：无法完成文件 订单.csv 的拆分")));
}

// A workbook whose cells repeat long shared strings, as spreadsheet programs store them: every
// output of every mode holds each row's texts whole (a cell's first 32,767 characters).
TEST(SplitOneFileByMode, WorkbookCellsRepeatingLongSharedStringsComeOutWhole) {
  // 40,300 characters, cut after 32,767 of them (300 + 16,233 pairs + "x"). The value names its
  // outputs: its first 300 characters are ASCII, so that a name cut to 255 characters is also at
  // most 255 bytes, which the Linux file systems under the Windows build's test runs need.
  std::string long_text(300, 'y'), cut_text;
  for (int i = 0; i < 20000; ++i) long_text += "x中";
  // substr counts bytes, not characters. A pair "x中" is 2 characters but 4 bytes in UTF-8, so the
  // cut keeps 300 + 64,932 + 1 = 65,233 bytes, which are 300 + 32,466 + 1 = 32,767 characters.
  cut_text = long_text.substr(0, 300 + 16233 * 4 + 1);
  // These go into the workbook's XML as they stand, so quotes are written as entities. The list
  // below holds the same texts in the same order as they must read back: entities resolved and the
  // last one cut.
  const std::vector<std::string> stored = {std::string(64, 'a'), "逗号, &quot;引号&quot;" + std::string(200, 'b'),
                                           std::string(5000, 'c'), long_text};
  const std::vector<std::string> kept = {std::string(64, 'a'), "逗号, \"引号\"" + std::string(200, 'b'),
                                         std::string(5000, 'c'), cut_text};
  constexpr int kRows = 600;  // row n repeats text n % 4
  std::string data = testing::row(
      1, testing::inline_cell("A1", "id") + testing::inline_cell("B1", "text") + testing::inline_cell("C1", "city"));
  for (int n = 1; n <= kRows; ++n) {
    // Row 1 of the sheet holds the column names, so data row n stands in sheet row n + 1.
    const std::string r = std::to_string(n + 1);
    // Shared cells refer to their text by index: 0 to 3 are the four texts and 4 is the city, so
    // the strings must be added to the workbook in that order below.
    data += testing::row(n + 1, testing::number_cell("A" + r, std::to_string(n)) +
                                    testing::shared_cell("B" + r, n % 4) + testing::shared_cell("C" + r, 4));
  }
  testing::WorkbookSpec spec;
  spec.sheets.push_back({"Sheet1", data, "", "worksheet"});
  for (const auto& text : stored) spec.shared_strings.push_back("<t>" + text + "</t>");
  spec.shared_strings.push_back("<t>上海</t>");
  struct Case {
    const char* mode;
    std::size_t outputs;
    bool one_text_each;  // every output holds the rows of one text
  };
  // Each of the four texts has 600 / 4 = 150 rows. By column that is 4 outputs, by rows 600 / 100
  // = 6, and by both 2 for each text, so 8.
  const Case cases[] = {{"col", 4, true}, {"rows", 6, false}, {"col_then_rows", 8, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    const std::string path = dir.file("repeated.xlsx");
    testing::make_workbook(spec).write(path);
    const auto outputs = split_one_file_by_mode(path, SplitSettings{c.mode, "text", 100, 0, {}}, {});
    ASSERT_EQ(outputs.size(), c.outputs);
    std::vector<int> ids;
    for (const auto& output : outputs) {
      const Grid grid = read_grid(output);
      EXPECT_EQ(grid[0], (std::vector<std::string>{"id", "text", "city"}));
      for (std::size_t r = 1; r < grid.size(); ++r) {
        const int id = std::stoi(grid[r][0]);
        ids.push_back(id);
        // The id decides which text the row must hold. The first cell is compared with itself
        // here; whether the ids are right is settled by the sorted list after the loop.
        EXPECT_EQ(grid[r], (std::vector<std::string>{grid[r][0], kept[static_cast<std::size_t>(id % 4)], "上海"}));
      }
      if (c.one_text_each) {
        // The rows of one value, which names the output.
        for (std::size_t r = 2; r < grid.size(); ++r) EXPECT_EQ(grid[r][1], grid[1][1]);
        // Six bytes are enough to tell the texts apart, and for the second one they are exactly
        // its two leading Chinese characters, ending before the comma and the quotes.
        EXPECT_THAT(file_name_of(output), ::testing::StartsWith("repeated__" + grid[1][1].substr(0, 6)));
      }
    }
    std::sort(ids.begin(), ids.end());
    // The count and the sequence 1 to 600 together show that no row was lost, repeated or altered
    // in its id across the outputs.
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kRows));
    for (int n = 1; n <= kRows; ++n) EXPECT_EQ(ids[static_cast<std::size_t>(n - 1)], n);
  }
}

// Two inputs of one batch whose outputs would share names (a.csv and a.txt share a_split) keep
// every output; a later batch replaces the outputs of the earlier one as usual.
TEST(SplitOneFileByMode, OutputsOfOneBatchNeverReplaceEachOther) {
  struct Case {
    const char* mode;
    std::vector<std::string> first_outputs;
    std::vector<std::string> second_outputs;
  };
  // With one row per file, only a name already claimed by a.csv gets " (2)". By column, x clashes
  // but z does not; by rows, both parts clash because both inputs have two.
  const Case cases[] = {
      {"col", {"a__x.csv", "a__y.csv"}, {"a__x (2).csv", "a__z.csv"}},
      {"rows", {"a_part1_of2.csv", "a_part2_of2.csv"}, {"a_part1_of2 (2).csv", "a_part2_of2 (2).csv"}},
      {"col_then_rows", {"a__x_part1_of1.csv", "a__y_part1_of1.csv"}, {"a__x_part1_of1 (2).csv", "a__z_part1_of1.csv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    const std::string first = write_grid(dir, "a.csv", {{"k", "v"}, {"x", "1"}, {"y", "2"}});
    const std::string second = write_grid(dir, "a.txt", {{"k", "v"}, {"x", "3"}, {"z", "4"}});
    const SplitSettings settings{c.mode, "k", 1, 0, {}};
    // The second run finds the files of the first on disk and must still choose the same names:
    // only claims made within the batch count, not what the folder already holds.
    for (int batch_run = 0; batch_run < 2; ++batch_run) {
      // The names are shared through a pointer in the hooks, so this object must outlive both
      // splits and be new for each batch. One kept from the previous run would still hold that
      // run's claims.
      BatchNames batch;
      SplitHooks hooks;
      hooks.batch = &batch;
      Lines log;
      const LogSink sink = [&log](const std::string& line) { log.push_back(line); };
      const auto names = [](const std::vector<std::string>& paths) {
        std::vector<std::string> out;
        for (const auto& p : paths) out.push_back(file_name_of(p));
        return out;
      };
      EXPECT_EQ(names(split_one_file_by_mode(first, settings, sink, hooks)), c.first_outputs);
      EXPECT_EQ(names(split_one_file_by_mode(second, settings, sink, hooks)), c.second_outputs);
      EXPECT_THAT(log.back(), ::testing::EndsWith("a.txt -> " + c.second_outputs.back()));
    }
    std::vector<std::string> all = c.first_outputs;
    all.insert(all.end(), c.second_outputs.begin(), c.second_outputs.end());
    std::sort(all.begin(), all.end());
    // The listing must equal both sets exactly, so the second run left no further numbered copies.
    EXPECT_EQ(testing::list_folder(dir.file("a_split")), all);
    const std::string x_of_second = dir.file("a_split/" + c.second_outputs.front());
    // The value 3 occurs only in a.txt, so the numbered file holds the second input's row and not
    // a copy of the first's.
    EXPECT_EQ(read_grid(x_of_second), (Grid{{"k", "v"}, {"x", "3"}}));
  }
}

}  // namespace
}  // namespace tessaline
