// One batch over a list of files: its lines, its stop and its progress.

#include "engine/split/batch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/split/dispatch.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_builder.h"

namespace tessaline {
namespace {

using testing::TempDir;
using Lines = std::vector<std::string>;

// Rows "{i % groups},{padding}" under the header "k,v", about bytes long in all.
std::string csv_rows(std::size_t bytes, int groups) {
  std::string text = "k,v\n";
  for (int i = 0; text.size() < bytes; ++i)
    text += std::to_string(i % groups) + ",abcdefghijklmnopqrstuvwxyz0123456789\n";
  return text;
}

// A workbook of one sheet with the same rows as inline strings; its sheet inflates to about bytes.
void write_workbook(const std::string& path, std::size_t bytes, int groups) {
  std::string data = testing::row(1, testing::inline_cell("A1", "k") + testing::inline_cell("B1", "v"));
  for (int r = 2; data.size() < bytes; ++r) {
    const std::string n = std::to_string(r);
    data += testing::row(r, testing::inline_cell("A" + n, std::to_string(r % groups)) +
                                testing::inline_cell("B" + n, "abcdefghijklmnopqrstuvwxyz0123456789"));
  }
  testing::SheetSpec sheet;
  sheet.name = "Sheet1";
  sheet.sheet_data = data;
  testing::WorkbookSpec spec;
  spec.sheets.push_back(sheet);
  testing::make_workbook(spec).write(path);
}

// Files whose names mark them as temporary outputs, anywhere below a folder.
std::vector<std::string> temporary_files(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(fs_path(folder)))
    if (e.path().filename().string().starts_with(".tessaline-")) found.push_back(e.path().string());
  return found;
}

// The files under the output folders below a folder, temporary ones left out.
std::vector<std::string> outputs_in(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(fs_path(folder))) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && e.path().parent_path() != fs_path(folder) && !name.starts_with(".tessaline-"))
      found.push_back(name);
  }
  return found;
}

TEST(RunBatch, StopsWhereAskedAndKeepsOnlyCompleteOutputs) {
  enum class When { Reading, Writing, OnePass };
  struct Case {
    const char* name;
    const char* input;  // file name; its family decides how it is made
    std::string mode;
    When when;  // the first progress report of this phase asks to stop
    double writing_from;  // the share where the outputs' part of the progress begins
  };
  // Reading stops at the next block, before any output; writing stops before the next output,
  // after the one under way is complete. Delimited text cut by rows is read once, its parts
  // written on the way: a stop keeps the parts whose names are settled.
  const Case cases[] = {
      // Reading delimited text is nearly all of a value split's work; a workbook's outputs are most of it.
      {"text, rows, in its one pass", "big.csv", "rows", When::OnePass, 1.0},
      {"text, column, while reading", "big.csv", "col", When::Reading, 0.95},
      {"text, column, while writing", "big.csv", "col", When::Writing, 0.95},
      {"text, column then rows, while writing", "big.csv", "col_then_rows", When::Writing, 0.95},
      {"workbook, column, while reading", "big.xlsx", "col", When::Reading, 0.2},
      {"workbook, rows, while writing", "big.xlsx", "rows", When::Writing, 0.5},
      {"workbook, column, while writing", "big.xlsx", "col", When::Writing, 0.2},
      {"workbook, column then rows, while writing", "big.xlsx", "col_then_rows", When::Writing, 0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = dir.file(c.input);
    if (std::string(c.input).ends_with(".csv")) dir.write(c.input, csv_rows(10u << 20, 7));
    else write_workbook(input, 3u << 20, 7);
    const std::string after = dir.write("after.csv", "k,v\n1,x\n");

    SplitSettings settings;
    settings.mode = c.mode;
    settings.col_input = "k";
    settings.rows_per_file = 2000;
    settings.header_rows = 0;
    std::atomic<bool> stop{false};
    Lines lines;
    std::vector<double> shares;
    BatchReport report;
    report.line = [&](const std::string& line) { lines.push_back(line); };
    report.file_share = [&](double share) {
      shares.push_back(share);
      if (c.when == When::OnePass || (c.when == When::Reading) == (share < c.writing_from)) stop = true;
    };
    const BatchResult result = run_batch({input, after}, settings, report, &stop);

    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.failed, 0u);
    const auto m = static_cast<std::size_t>(result.outputs);
    if (c.when == When::Reading) {
      EXPECT_EQ(m, 0u);
    } else if (c.when == When::Writing) {
      EXPECT_GE(m, 1u);
    }
    // "处理：", one line per kept output, the stop, the summary.
    ASSERT_EQ(lines.size(), m + 3) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.front(), "处理：" + std::string(c.input));
    EXPECT_EQ(lines[lines.size() - 2],
              "已停止：" + std::string(c.input) + "（本文件已输出 " + std::to_string(m) + " 个文件）");
    EXPECT_EQ(lines.back(), "已停止（共输出 " + std::to_string(m) + " 个文件，其余 1 个文件未处理）");
    const std::string folder = dir.file(stem_of(c.input) + "_split");
    const std::vector<std::string> kept = is_folder(folder) ? testing::list_folder(folder) : std::vector<std::string>{};
    EXPECT_EQ(kept.size(), m);
    EXPECT_LT(m, c.when == When::OnePass ? 100u : 7u) << "stopped before the end of the file";
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
    EXPECT_FALSE(is_folder(dir.file("after_split"))) << "the files after a stop are skipped";
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
  }
}

// The count put to the caller is the estimate's, asked once before anything is placed; a "no"
// leaves nothing (no output, folder or temporary file) and a "yes" the same outputs as no question.
TEST(RunBatch, PutsTheFirstFilesCountToTheCallerBeforePlacingAnything) {
  struct Case {
    const char* name;
    const char* mode;
    bool merge;
    std::size_t bytes;  // of each input: large ones make the row split stage parts while it counts
    long long rows;
  };
  const Case cases[] = {
      {"column", "col", false, 4000, 10},
      {"rows", "rows", false, 4000, 10},
      {"rows of a large file", "rows", false, 8u << 20, 20000},
      {"column then rows", "col_then_rows", false, 4000, 10},
      {"merged column", "col", true, 4000, 10},
      {"merged rows", "rows", true, 4000, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool yes : {false, true}) {
      SCOPED_TRACE(yes ? "yes" : "no");
      TempDir dir;
      const std::vector<std::string> files = {dir.write("a.csv", csv_rows(c.bytes, 7)),
                                              dir.write("b.csv", csv_rows(c.bytes, 5))};
      SplitSettings settings;
      settings.mode = c.mode;
      settings.col_input = "k";
      settings.rows_per_file = c.rows;
      settings.header_rows = 0;
      settings.merge = c.merge;
      settings.merge_name = "合并";
      const long long expected =
          c.merge ? estimate_merged_outputs(files, settings) : estimate_outputs_for_file(files[0], settings) * 2;
      std::vector<long long> asked;
      std::vector<std::string> seen_then;
      Lines lines;
      BatchReport report;
      report.line = [&](const std::string& line) { lines.push_back(line); };
      report.confirm_total = [&](long long total) {
        asked.push_back(total);
        seen_then = outputs_in(dir.path());
        return yes;
      };
      const BatchResult result = run_batch(files, settings, report);
      EXPECT_EQ(asked, std::vector<long long>{expected});
      EXPECT_EQ(seen_then, std::vector<std::string>{}) << "nothing placed before the answer";
      EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
      EXPECT_EQ(result.declined, !yes);
      if (!yes) {
        EXPECT_EQ(lines.back(), "已取消：预计总输出约 " + std::to_string(expected) + " 份，未写出任何文件");
        EXPECT_EQ(result.outputs, 0);
        EXPECT_EQ(testing::list_folder(dir.path()), (std::vector<std::string>{"a.csv", "b.csv"}));
        continue;
      }
      // The same run unasked gives the same lines and outputs.
      TempDir other;
      const std::vector<std::string> again = {other.write("a.csv", csv_rows(c.bytes, 7)),
                                              other.write("b.csv", csv_rows(c.bytes, 5))};
      Lines unasked;
      BatchReport plain;
      plain.line = [&](std::string line) {
        // A merged run names its folder.
        if (const auto at = line.find(other.path()); at != std::string::npos)
          line.replace(at, other.path().size(), dir.path());
        unasked.push_back(line);
      };
      const BatchResult reference = run_batch(again, settings, plain);
      // A merged split's "处理：" line comes when its reading reaches the file, which a row split's
      // parts may come before or after, as the count on the other thread allows.
      std::sort(lines.begin(), lines.end());
      std::sort(unasked.begin(), unasked.end());
      EXPECT_EQ(lines, unasked);
      EXPECT_EQ(result.outputs, reference.outputs);
      EXPECT_FALSE(result.stopped);
    }
  }
}

TEST(RunBatch, ReportsEachFilesShareFromReadingToWriting) {
  TempDir dir;
  const std::string text = dir.write("a.csv", csv_rows(10u << 20, 40));
  const std::string book = dir.file("b.xlsx");
  write_workbook(book, 2u << 20, 40);
  SplitSettings settings;
  settings.col_input = "k";
  std::vector<std::vector<double>> shares(1);
  std::vector<std::size_t> done;
  BatchReport report;
  report.file_share = [&](double share) { shares.back().push_back(share); };
  report.files_done = [&](std::size_t n) {
    done.push_back(n);
    shares.emplace_back();
  };
  const BatchResult result = run_batch({text, book}, settings, report);
  EXPECT_EQ(result.outputs, 80);
  EXPECT_EQ(done, (std::vector<std::size_t>{1, 2}));
  for (std::size_t f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    const auto& s = shares[f];
    ASSERT_FALSE(s.empty());
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    EXPECT_GT(s.front(), 0.0);
    EXPECT_LE(s.back(), 1.0);
    // Reading moves the first half, the outputs the second.
    EXPECT_TRUE(std::any_of(s.begin(), s.end(), [](double x) { return x < 0.5; }));
    EXPECT_TRUE(std::any_of(s.begin(), s.end(), [](double x) { return x >= 0.9; }));
  }
}

TEST(CheckRunSettings, OneRuleForTheWindowAndTheCommandLine) {
  struct Case {
    const char* mode;
    const char* column;
    long long rows;
    long long header;
    std::optional<SettingsProblem> problem;
  };
  const Case cases[] = {
      {"col", "k", 0, 0, std::nullopt},  // the column mode does not use the row count
      {"col", "", 10, 1, SettingsProblem::NeedColumn},
      {"col", "k", 10, -1, SettingsProblem::HeaderNegative},  // in every mode
      {"rows", "", 1, 0, std::nullopt},
      {"rows", "", 0, -1, SettingsProblem::RowsNotPositive},  // the first problem wins
      {"rows", "", 5, -1, SettingsProblem::HeaderNegative},
      {"col_then_rows", "", 0, -1, SettingsProblem::NeedColumn},
      {"col_then_rows", "k", -3, 0, SettingsProblem::RowsNotPositive},
      {"col_then_rows", "k", 1, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " '" + c.column + "' " + std::to_string(c.rows) + " " +
                 std::to_string(c.header));
    SplitSettings s;
    s.mode = c.mode;
    s.col_input = c.column;
    s.rows_per_file = c.rows;
    s.header_rows = c.header;
    EXPECT_EQ(check_run_settings(s), c.problem);
  }
}

}  // namespace
}  // namespace tessaline
