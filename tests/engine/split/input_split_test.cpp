// Workbook outputs are written two at a time; what a caller sees stays as if they were written one
// after another: the log order, each output complete under its name when logged, and on a failure
// only the outputs before it. An input that changes while it is split leaves nothing read after
// the change under an output's name.

#include "engine/split/input_split.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/naming.h"
#include "engine/base/split_error.h"
#include "engine/split/split_hooks.h"
#include "engine/split/batch.h"
#include "engine/split/dispatch.h"
#include "tests/engine/split/split_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_builder.h"

namespace tessaline {
namespace {

using testing::Grid;
using testing::kFamilies;
using testing::Lines;
using testing::read_grid;
using ::testing::StrEq;
using testing::TempDir;
using ::testing::ThrowsMessage;
using testing::write_grid;

// "v00", "v01", …: values that sort as they are numbered.
std::string value(std::size_t i) { return (i < 10 ? "v0" : "v") + std::to_string(i); }

// Columns k, n, t; values v00..v{values-1} interleaved, v01 far bigger than the rest so that the
// outputs after it finish before it does.
Grid interleaved(std::size_t values) {
  Grid grid{{"k", "n", "t"}};
  for (std::size_t round = 0; round < 3000; ++round)
    for (std::size_t i = 0; i < values; ++i)
      if (i == 1 || round < 1 + (i * 7) % 5)
        grid.push_back({value(i), std::to_string(grid.size()), "text " + std::to_string(round)});
  return grid;
}

// A workbook of grid as inline strings, which may hold escapes such as "_x0001_".
std::string write_book(const TempDir& dir, const std::string& name, const Grid& grid) {
  std::string data;
  for (std::size_t r = 0; r < grid.size(); ++r) {
    std::string cells;
    for (std::size_t c = 0; c < grid[r].size(); ++c)
      if (!grid[r][c].empty())
        cells += testing::inline_cell(std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1),
                                      testing::xml_escape(grid[r][c]));
    data += testing::row(static_cast<int>(r + 1), cells);
  }
  testing::SheetSpec sheet;
  sheet.name = "Sheet1";
  sheet.sheet_data = data;
  testing::WorkbookSpec spec;
  spec.sheets.push_back(sheet);
  const std::string path = dir.file(name);
  testing::make_workbook(spec).write(path);
  return path;
}

// Files whose names mark them as temporary, in a folder.
std::vector<std::string> temporary_files(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& name : testing::list_folder(folder))
    if (name.starts_with(".tessaline-")) found.push_back(name);
  return found;
}

SplitSettings settings_for(const char* mode, long long rows_per_file) {
  SplitSettings s;
  s.mode = mode;
  s.col_input = "k";
  s.rows_per_file = rows_per_file;
  s.header_rows = 0;
  return s;
}

// A line of the delimited-text split as the workbook split gives it.
std::string as_workbook_line(std::string line) {
  line.replace(1, 3, "Excel");
  line.replace(line.find("t.csv"), 5, "t.xlsx");
  line.replace(line.size() - 4, 4, ".xlsx");
  return line;
}

// The log lines of a split, each output read back at the moment its line came.
struct LoggedRun {
  Lines lines;
  std::vector<std::string> written;
  std::vector<Grid> at_log_time;
};

LoggedRun split_logging(const std::string& input, const SplitSettings& settings) {
  LoggedRun run;
  const std::string folder = outdir_of(input);
  run.written = split_one_file_by_mode(input, settings, [&](const std::string& line) {
    run.lines.push_back(line);
    run.at_log_time.push_back(read_grid(join_path(folder, line.substr(line.find(" -> ") + 4))));
  });
  return run;
}

// The workbook path writes two outputs at once and the delimited path one after another: both give
// the same lines in the same order, each output complete when its line comes.
TEST(WritingOutputs, ManyOutputsAreLoggedInOrderEachCompleteUnderItsName) {
  const Grid input = interleaved(24);
  struct Case {
    const char* mode;
    long long rows_per_file;
  };
  const Case cases[] = {{"col", 1000}, {"col_then_rows", 40}, {"rows", 97}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    LoggedRun runs[2];
    for (std::size_t f = 0; f < 2; ++f) {
      const std::string ext = kFamilies[f].ext;
      const std::string path = write_grid(dir, "t." + ext, input);
      runs[f] = split_logging(path, settings_for(c.mode, c.rows_per_file));
      const std::string folder = dir.file("t_split");
      std::vector<std::string> logged_paths;
      for (const auto& line : runs[f].lines) logged_paths.push_back(join_path(folder, line.substr(line.find(" -> ") + 4)));
      EXPECT_EQ(runs[f].written, logged_paths);
      EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
      for (std::size_t i = 0; i < runs[f].written.size(); ++i)
        EXPECT_EQ(read_grid(runs[f].written[i]), runs[f].at_log_time[i]) << runs[f].written[i];
    }
    ASSERT_GT(runs[1].lines.size(), 20u);
    ASSERT_EQ(runs[1].lines.size(), runs[0].lines.size());
    for (std::size_t i = 0; i < runs[0].lines.size(); ++i) {
      EXPECT_EQ(runs[1].lines[i], as_workbook_line(runs[0].lines[i]));
      EXPECT_EQ(runs[1].at_log_time[i], runs[0].at_log_time[i]) << runs[1].lines[i];
    }
    if (std::string(c.mode) == "col")
      for (std::size_t i = 0; i < 24; ++i) {
        Grid expected{input.front()};
        for (std::size_t r = 1; r < input.size(); ++r)
          if (input[r][0] == value(i)) expected.push_back(input[r]);
        EXPECT_EQ(runs[1].at_log_time[i], expected) << value(i);
      }
  }
}

// When one output fails, the outputs before it stay and are logged; nothing of it and no output
// after it is ever placed (an older file under a later name keeps its bytes) and no temporary file
// is left.
TEST(WritingOutputs, AFailingOutputKeepsExactlyTheOutputsBeforeIt) {
  const Grid input = interleaved(20);
  // v06 has three rows; its second holds U+0001 in column t.
  std::vector<std::size_t> v06_rows;
  for (std::size_t r = 1; r < input.size(); ++r)
    if (input[r][0] == "v06") v06_rows.push_back(r);
  ASSERT_EQ(v06_rows.size(), 3u);
  const std::size_t bad_row = v06_rows[1];
  enum class Cause { FolderInTheWay, ControlCharacter };
  struct Case {
    const char* name;
    const char* mode;
    long long rows_per_file;
    Cause cause;
    std::vector<std::string> outputs;  // in order; the failing one is last
    std::vector<std::string> later;    // names after it that an earlier run left
  };
  std::vector<std::string> by_value;
  for (std::size_t i = 0; i <= 6; ++i) by_value.push_back("t__" + value(i) + ".xlsx");
  const Case cases[] = {
      {"column, a folder in the way", "col", 1000, Cause::FolderInTheWay, by_value, {"t__v07.xlsx", "t__v14.xlsx"}},
      {"column, a control character", "col", 1000, Cause::ControlCharacter, by_value, {"t__v07.xlsx", "t__v19.xlsx"}},
      {"column then rows, a folder in the way",
       "col_then_rows",
       1000,
       Cause::FolderInTheWay,
       {"t__v00_part1_of1.xlsx", "t__v01_part1_of3.xlsx", "t__v01_part2_of3.xlsx"},
       {"t__v01_part3_of3.xlsx", "t__v02_part1_of1.xlsx"}},
      {"rows, a folder in the way",
       "rows",
       300,
       Cause::FolderInTheWay,
       {"t_part01_of11.xlsx", "t_part02_of11.xlsx", "t_part03_of11.xlsx", "t_part04_of11.xlsx"},
       {"t_part05_of11.xlsx", "t_part11_of11.xlsx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Grid grid = input;
    if (c.cause == Cause::ControlCharacter) grid[bad_row][2] = "bad _x0001_ text";
    const std::string path = write_book(dir, "t.xlsx", grid);
    const std::string failing = dir.file("t_split/" + c.outputs.back());
    if (c.cause == Cause::FolderInTheWay) dir.write("t_split/" + c.outputs.back() + "/inside", "");
    for (const auto& name : c.later) dir.write("t_split/" + name, "old");
    const std::string message =
        c.cause == Cause::FolderInTheWay
            ? "无法写入文件 " + failing + "：这是一个文件夹"
            : "写入工作簿 " + failing + " 失败：单元格 C3 含有无法写入工作簿的控制字符 U+0001";
    Lines lines;
    EXPECT_THAT([&] {
      split_one_file_by_mode(path, settings_for(c.mode, c.rows_per_file), [&](const std::string& line) {
        lines.push_back(line);
      });
    },
                ThrowsMessage<SplitError>(StrEq(message)));

    const std::string tag = std::string(c.mode) == "col" ? "[Excel/按列]"
                            : std::string(c.mode) == "rows" ? "[Excel]"
                                                            : "[Excel/按列+按行]";
    Lines expected_lines;
    for (std::size_t i = 0; i + 1 < c.outputs.size(); ++i) expected_lines.push_back(tag + " t.xlsx -> " + c.outputs[i]);
    EXPECT_EQ(lines, expected_lines);
    // Nothing stands under the failing output's name but the folder that was in the way.
    std::vector<std::string> expected_files = c.outputs;
    if (c.cause == Cause::ControlCharacter) expected_files.pop_back();
    expected_files.insert(expected_files.end(), c.later.begin(), c.later.end());
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(testing::list_folder(dir.file("t_split")), expected_files);
    for (const auto& name : c.later) EXPECT_EQ(testing::read_bytes(dir.file("t_split/" + name)), "old") << name;
  }
}

// Names that a failed input claimed for outputs it never wrote stay free for the next input of
// the batch that writes into the same folder; the names it did try keep their claim.
TEST(WritingOutputs, NamesOfOutputsNeverWrittenStayFreeForTheRestOfTheBatch) {
  TempDir dir;
  const Grid input = interleaved(12);
  const std::string first = write_book(dir, "a.xlsx", input);
  const std::string second = write_book(dir, "a.xlsm", input);
  dir.write("a_split/a__v04.xlsx/inside", "");
  Lines lines;
  BatchReport report;
  report.line = [&](const std::string& line) { lines.push_back(line); };
  const BatchResult result = run_batch({first, second}, settings_for("col", 1000), report);
  EXPECT_EQ(result.failed, 1u);
  Lines expected{"处理：a.xlsx"};
  for (std::size_t i = 0; i < 4; ++i) expected.push_back("[Excel/按列] a.xlsx -> a__" + value(i) + ".xlsx");
  expected.push_back("[ERROR] a.xlsx: 无法写入文件 " + dir.file("a_split/a__v04.xlsx") + "：这是一个文件夹");
  expected.push_back("处理：a.xlsm");
  for (std::size_t i = 0; i < 12; ++i)
    expected.push_back("[Excel/按列] a.xlsm -> a__" + value(i) + (i <= 4 ? " (2)" : "") + ".xlsx");
  // The failed input's four outputs stand and count.
  expected.push_back("完成，但有 1 个文件失败（共输出 16 个文件）");
  EXPECT_EQ(lines, expected);
}

// A split stopped before its outputs are taken removes the output folder when it made the folder
// and left it empty; a finished or failed split keeps even an empty one.
TEST(InputSplit, AStoppedSplitRemovesOnlyAnEmptyOutputFolderItMade) {
  struct Case {
    const char* name;
    bool there_before;
    bool writes;
    bool stopped;
    bool finishes;
    bool stays;
  };
  const Case cases[] = {
      {"made, nothing written, stopped", false, false, true, false, false},
      {"made, one output, stopped", false, true, true, false, true},
      {"made, nothing written, failed", false, false, false, false, true},
      {"made, nothing written, finished", false, false, false, true, true},
      {"there before, nothing written, stopped", true, false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = dir.write("orders.csv", "k\n1\n");
    if (c.there_before) std::filesystem::create_directory(fs_path(dir.file("orders_split")));
    std::atomic<bool> stop{c.stopped};
    SplitHooks hooks;
    hooks.stop = &stop;
    {
      InputSplit split(input, csv_output(), "[CSV]", {}, hooks);
      split.folder();
      if (c.writes) split.write_output({ColumnName::of_text("k")}, RowSequence(), "orders_part1_of1.csv");
      if (c.finishes) split.finish();
    }
    EXPECT_EQ(is_folder(dir.file("orders_split")), c.stays);
  }
}

// The input changes while it is read, at the first progress it reports (after its first block of
// several): cut in the middle of a row, grown by rows, or rewritten in place at the same size with a
// new modification time. The split fails saying so; nothing else stands than what is logged, and
// that is only what was read before the change: nothing in the column modes, which read the whole
// input before their first output, and in the row split only whole parts, named for the count of
// the input as it was.
TEST(InputChanges, NothingReadAfterTheChangeStandsUnderAnOutputsName) {
  constexpr std::size_t kRows = 12000, kPerPart = 1000;  // about 12 MB
  std::string text = "k,n,t\n";
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < kRows; ++i) {
    rows.push_back(value(i % 7) + "," + std::to_string(i) + "," + std::string(1000, static_cast<char>('a' + i % 26)));
    text += rows.back() + "\n";
  }
  enum class Change { CutMidRow, Grown, RewrittenInPlace };
  const struct {
    const char* name;
    Change change;
  } changes[] = {
      {"cut mid-row", Change::CutMidRow}, {"grown", Change::Grown}, {"rewritten in place", Change::RewrittenInPlace}};
  for (const char* mode : {"col", "rows", "col_then_rows"}) {
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(mode) + ", " + c.name);
      TempDir dir;
      const std::string path = dir.write("t.csv", text);
      const auto written_at = std::filesystem::last_write_time(fs_path(path));
      bool changed = false;
      SplitHooks hooks;
      hooks.progress = [&](double) {
        if (std::exchange(changed, true)) return;
        if (c.change == Change::CutMidRow) {
          std::filesystem::resize_file(fs_path(path), text.find('\n', text.size() / 2) - 5);
          return;
        }
        std::FILE* f = std::fopen(path.c_str(), c.change == Change::Grown ? "ab" : "r+b");
        ASSERT_NE(f, nullptr);
        if (c.change == Change::Grown) {
          for (int i = 0; i < 100; ++i) std::fputs("v00,0,grown\n", f);
        } else {
          std::fseek(f, -10, SEEK_END);
          std::fputs("rewritten", f);
        }
        std::fclose(f);
        // The clock that stamps files may not have moved since the input was written.
        if (c.change == Change::RewrittenInPlace)
          std::filesystem::last_write_time(fs_path(path), written_at + std::chrono::seconds(2));
      };
      Lines lines;
      EXPECT_THAT(
          [&] {
            split_one_file_by_mode(
                path, settings_for(mode, kPerPart), [&](const std::string& l) { lines.push_back(l); }, hooks);
          },
          ThrowsMessage<SplitError>(StrEq("文件 t.csv 在拆分过程中发生了变化，请重新拆分")));
      EXPECT_TRUE(changed);
      const std::string folder = dir.file("t_split");
      const std::vector<std::string> standing =
          is_folder(folder) ? testing::list_folder(folder) : std::vector<std::string>{};
      EXPECT_EQ(standing.size(), lines.size());
      if (std::string(mode) != "rows") {
        EXPECT_EQ(standing, std::vector<std::string>{});
        continue;
      }
      // Each standing file is a whole part of the input as it was, and logged.
      const std::size_t total = kRows / kPerPart;
      for (const std::string& name : standing) {
        std::size_t k = 1;
        while (k <= total &&
               build_part_name("t", static_cast<long long>(k), static_cast<long long>(total), "csv") != name)
          ++k;
        if (k > total) {
          ADD_FAILURE() << "not a part of the input as it was: " << name;
          continue;
        }
        std::string expected = testing::kBom + "k,n,t\r\n";
        for (std::size_t r = (k - 1) * kPerPart; r < k * kPerPart; ++r) expected += rows[r] + "\r\n";
        EXPECT_TRUE(testing::read_bytes(join_path(folder, name)) == expected) << name;
        EXPECT_NE(std::find(lines.begin(), lines.end(), "[CSV] t.csv -> " + name), lines.end()) << name;
      }
    }
  }
}

}  // namespace
}  // namespace tessaline
