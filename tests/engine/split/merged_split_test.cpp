// Merged splits: several inputs feeding one split, their columns matched by name, through the
// batch as both programs run it, and their estimates.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/split/batch.h"
#include "engine/split/dispatch.h"
#include "engine/split/input_split.h"
#include "engine/split/output_family.h"
#include "engine/split/merged_source.h"
#include "tests/engine/split/split_fixtures.h"
#include "tests/support/openpyxl_cells.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_builder.h"

namespace tessaline {
namespace {

using testing::Grid;
using testing::kBom;
using testing::Lines;
using testing::read_grid;
using testing::TempDir;
using testing::write_grid;

// Three inputs, each with its columns in another order: the second has no 城市, the third adds
// 备注. The first data row of each is a line of units (the header block of the row modes).
const Grid kFirst = {{"区域", "城市", "金额"}, {"说明", "单位", "元"}, {"北", "京", "1"}, {"南", "广", "2"}};
const Grid kSecond = {{"金额", "区域"}, {"元", "说明"}, {"3", "北"}, {"4", "东"}};
const Grid kThird = {{"城市", "区域", "金额", "备注"}, {"单位", "说明", "元", "注"}, {"沪", "东", "5", "x"}};

const std::vector<std::string> kMerged = {"区域", "城市", "金额", "备注"};

// The bytes of a CSV output of grid (cells that need no quotes).
std::string csv_bytes(const Grid& grid) {
  std::string text = kBom;
  for (const auto& row : grid) {
    for (std::size_t c = 0; c < row.size(); ++c) text += (c ? "," : "") + row[c];
    text += "\r\n";
  }
  return text;
}

struct ModeCase {
  const char* mode;
  long long rows;
  long long header_rows;
  // Output stems and their rows, in the order the log lists them.
  std::vector<std::pair<std::string, Grid>> outputs;
};

const Grid kUnits = {kMerged, {"说明", "单位", "元", ""}};

Grid with_header(std::vector<std::vector<std::string>> rows, bool units) {
  Grid grid{kMerged};
  if (units) grid.push_back(kUnits[1]);
  for (auto& row : rows) grid.push_back(std::move(row));
  return grid;
}

const ModeCase kModes[] = {
    {"col",
     1000,
     1,
     {{"合并__东", with_header({{"东", "", "4", ""}, {"东", "沪", "5", "x"}}, false)},
      {"合并__北", with_header({{"北", "京", "1", ""}, {"北", "", "3", ""}}, false)},
      {"合并__南", with_header({{"南", "广", "2", ""}}, false)},
      {"合并__说明",
       with_header({{"说明", "单位", "元", ""}, {"说明", "", "元", ""}, {"说明", "单位", "元", "注"}}, false)}}},
    // Each input's first data row is its header block: the first input's heads every part.
    {"rows",
     2,
     1,
     {{"合并_part1_of3", with_header({{"北", "京", "1", ""}, {"南", "广", "2", ""}}, true)},
      {"合并_part2_of3", with_header({{"北", "", "3", ""}, {"东", "", "4", ""}}, true)},
      {"合并_part3_of3", with_header({{"东", "沪", "5", "x"}}, true)}}},
    {"col_then_rows",
     1,
     1,
     {{"合并__东_part1_of2", with_header({{"东", "", "4", ""}}, true)},
      {"合并__东_part2_of2", with_header({{"东", "沪", "5", "x"}}, true)},
      {"合并__北_part1_of2", with_header({{"北", "京", "1", ""}}, true)},
      {"合并__北_part2_of2", with_header({{"北", "", "3", ""}}, true)},
      {"合并__南_part1_of1", with_header({{"南", "广", "2", ""}}, true)}}},
};

SplitSettings merged_settings(const ModeCase& c, const std::string& column = "区域") {
  SplitSettings s{c.mode, column, c.rows, c.header_rows, {}, DEFAULT_MEMORY_MB};
  s.merge = true;
  return s;
}

struct BatchRun {
  Lines lines;
  BatchResult result;
};

BatchRun run(const std::vector<std::string>& files, const SplitSettings& s, const BatchReport& more = {},
             const std::atomic<bool>* stop = nullptr) {
  BatchRun r;
  BatchReport report = more;
  report.line = [&](const std::string& line) { r.lines.push_back(line); };
  r.result = run_batch(files, s, report, stop);
  return r;
}

const char* tag_of(const char* mode, bool text) {
  const std::string m = mode;
  if (m == "col") return text ? "[CSV/按列]" : "[Excel/按列]";
  if (m == "rows") return text ? "[CSV]" : "[Excel]";
  return text ? "[CSV/按列+按行]" : "[Excel/按列+按行]";
}

// Delimited text in, delimited text out; one workbook among them, workbooks out.
TEST(MergedSplit, MatchesColumnsByNameInEveryModeAndFamily) {
  struct Inputs {
    const char* name;
    const char* exts[3];
    bool text;
  };
  const Inputs families[] = {
      {"delimited text", {"csv", "csv", "txt"}, true},
      {"a workbook among them", {"csv", "xlsx", "csv"}, false},
  };
  for (const auto& f : families) {
    for (const ModeCase& c : kModes) {
      SCOPED_TRACE(std::string(f.name) + ", " + c.mode);
      TempDir dir;
      const std::vector<std::string> files = {write_grid(dir, std::string("a.") + f.exts[0], kFirst),
                                              write_grid(dir, std::string("b.") + f.exts[1], kSecond),
                                              write_grid(dir, std::string("c.") + f.exts[2], kThird)};
      const BatchRun r = run(files, merged_settings(c));
      const std::string folder = join_path(dir.path(), "合并_split");
      const std::string ext = f.text ? ".csv" : ".xlsx";
      Lines expected = {"合并拆分 3 个文件，输出到 " + folder + "（未选输出文件夹，用第一个文件所在的文件夹）"};
      std::vector<std::string> names;
      for (const auto& [stem, grid] : c.outputs) {
        names.push_back(stem + ext);
        expected.push_back(std::string(tag_of(c.mode, f.text)) + " 合并 -> " + stem + ext);
      }
      expected.push_back("完成 ✅（共输出 " + std::to_string(c.outputs.size()) + " 个文件）");
      // Each input's line comes as the reading reaches it, which the row split may do after parts.
      Lines reached;
      Lines rest;
      for (const auto& line : r.lines) (line.starts_with("处理：") ? reached : rest).push_back(line);
      EXPECT_EQ(reached, (Lines{"处理：" + file_name_of(files[0]), "处理：" + file_name_of(files[1]),
                                "处理：" + file_name_of(files[2])}));
      EXPECT_EQ(rest, expected);
      EXPECT_EQ(r.lines.at(1), "处理：" + file_name_of(files[0]));
      EXPECT_EQ(r.result.outputs, static_cast<long long>(c.outputs.size()));
      std::sort(names.begin(), names.end());
      EXPECT_EQ(testing::list_folder(folder), names);
      for (const auto& [stem, grid] : c.outputs) {
        SCOPED_TRACE(stem);
        if (f.text) EXPECT_EQ(testing::read_bytes(join_path(folder, stem + ext)), csv_bytes(grid));
        else EXPECT_EQ(read_grid(join_path(folder, stem + ext)), grid);
      }
      EXPECT_EQ(estimate_merged_outputs(files, merged_settings(c)), static_cast<long long>(c.outputs.size()));
    }
  }
}

// Repeated names are made unique in each input first ("x", "x.1", …), and match by those names.
TEST(MergedSplit, RepeatedNamesMatchByTheirUniqueNames) {
  TempDir dir;
  const std::vector<std::string> files = {dir.write("a.csv", "x,x,y\n1,2,3\n"), dir.write("b.csv", "x.1,z,x\n4,5,6\n")};
  SplitSettings s{"col", "y", 1000, 1, {}, DEFAULT_MEMORY_MB};
  s.merge = true;
  s.merge_name = "全部";
  const BatchRun r = run(files, s);
  const std::string folder = join_path(dir.path(), "全部_split");
  EXPECT_EQ(testing::list_folder(folder), (std::vector<std::string>{"全部__3.csv", "全部__空值.csv"}));
  EXPECT_EQ(testing::read_bytes(join_path(folder, "全部__3.csv")), kBom + "x,x.1,y,z\r\n1,2,3,\r\n");
  EXPECT_EQ(testing::read_bytes(join_path(folder, "全部__空值.csv")), kBom + "x,x.1,y,z\r\n6,4,,5\r\n");
}

// The progress of a merged split moves through the inputs by their sizes.
TEST(MergedSplit, ProgressMovesThroughTheInputsBySize) {
  TempDir dir;
  std::vector<std::string> files;
  for (const char* name : {"a.csv", "b.csv", "c.csv"}) files.push_back(write_grid(dir, name, kFirst));
  std::vector<std::pair<std::string, double>> events;  // the last line before each share
  std::string last_line;
  BatchReport report;
  report.file_share = [&](double share) { events.emplace_back(last_line, share); };
  SplitSettings s = merged_settings(kModes[0]);
  BatchRun r;
  report.line = [&](const std::string& line) {
    last_line = line;
    r.lines.push_back(line);
  };
  run_batch(files, s, report);
  // The most progress reported before the line of b.csv, and before that of c.csv.
  double before_b = 0;
  double before_c = 0;
  for (const auto& [line, share] : events) {
    if (line == "处理：a.csv") before_b = std::max(before_b, share);
    if (line == "处理：a.csv" || line == "处理：b.csv") before_c = std::max(before_c, share);
  }
  // Reading counts for 0.95 of a delimited-text split, and b.csv begins a third of the way in.
  EXPECT_LE(before_b, 0.95 / 3 + 0.001);
  EXPECT_GE(before_c, 0.95 / 3 - 0.001);
}

// A workbook whose later rows have cells right of its named columns names them only after those
// rows: the merged split reads again with every name known, and matches them as any other.
TEST(MergedSplit, ColumnsAWorkbookNamesAfterItsRowsAreMatchedToo) {
  TempDir dir;
  testing::SheetSpec sheet;
  sheet.name = "Sheet1";
  sheet.sheet_data = testing::row(1, testing::inline_cell("A1", "区域") + testing::inline_cell("B1", "金额")) +
                     testing::row(2, testing::inline_cell("A2", "北") + testing::inline_cell("B2", "1")) +
                     testing::row(3, testing::inline_cell("A3", "南") + testing::inline_cell("B3", "2") +
                                         testing::inline_cell("C3", "多"));
  testing::WorkbookSpec spec;
  spec.sheets.push_back(sheet);
  const std::string a = dir.file("a.xlsx");
  testing::make_workbook(spec).write(a);
  const std::string b = dir.write("b.csv", "Unnamed: 2,区域\nz,北\n");
  for (const char* mode : {"col", "col_then_rows", "rows"}) {
    SCOPED_TRACE(mode);
    SplitSettings s{mode, "区域", 1000, 0, {}, DEFAULT_MEMORY_MB};
    s.merge = true;
    const BatchRun r = run({a, b}, s);
    ASSERT_EQ(r.result.failed, 0u) << r.lines.back();
    const std::string folder = join_path(dir.path(), "合并_split");
    const Grid names = {{"区域", "金额", "Unnamed: 2"}};
    if (std::string(mode) == "rows") {
      EXPECT_EQ(read_grid(join_path(folder, "合并_part1_of1.xlsx")),
                (Grid{names[0], {"北", "1", ""}, {"南", "2", "多"}, {"北", "", "z"}}));
    } else {
      const std::string part = std::string(mode) == "col" ? "" : "_part1_of1";
      EXPECT_EQ(read_grid(join_path(folder, "合并__北" + part + ".xlsx")),
                (Grid{names[0], {"北", "1", ""}, {"北", "", "z"}}));
      EXPECT_EQ(read_grid(join_path(folder, "合并__南" + part + ".xlsx")), (Grid{names[0], {"南", "2", "多"}}));
    }
    std::filesystem::remove_all(fs_path(folder));
  }
}

// Three inputs of about 400 KB of rows "k,v" each, the columns of the second in the other order,
// the third of the given extension.
std::vector<std::string> large_inputs(const TempDir& dir, const std::string& ext) {
  std::vector<std::string> files;
  for (int k = 0; k < 3; ++k) {
    Grid grid{k == 1 ? std::vector<std::string>{"v", "k"} : std::vector<std::string>{"k", "v"}};
    for (int i = 0; i < 9000; ++i) {
      std::vector<std::string> row = {std::to_string((i * 7 + k) % 13),
                                      "abcdefghijklmnopqrstuvwxyz-" + std::to_string(i)};
      if (k == 1) std::swap(row[0], row[1]);
      grid.push_back(row);
    }
    files.push_back(write_grid(dir, "in" + std::to_string(k) + "." + (k == 2 ? ext : "csv"), grid));
  }
  return files;
}

TEST(MergedSplit, TheNameIsMadeSafeAsAFileStem) {
  struct Case {
    std::string name;
    std::string stem;
  };
  const Case cases[] = {
      {"全年", "全年"},
      {"  ", "合并"},
      {"", "合并"},
      {" 一/二 ", "一_二"},
      {std::string(300, 'a'), std::string(127, 'a')},
  };
  for (const auto& c : cases) {
    SplitSettings s;
    s.merge_name = c.name;
    EXPECT_EQ(merged_stem(s), c.stem) << c.name;
    EXPECT_EQ(merged_output_folder({"/data/a.csv", "/other/b.csv"}, s), "/data/" + c.stem + "_split");
    s.output_dir = "/out";
    EXPECT_EQ(merged_output_folder({"/data/a.csv"}, s), "/out/" + c.stem + "_split");
  }
}

// The output options hold for a merged split as for one input's: two split columns, the chosen
// folder, the format, and kept types (a workbook's number stays one, delimited text stays text).
TEST(MergedSplit, TakesTheOutputOptions) {
  TempDir dir;
  testing::SheetSpec sheet;
  sheet.name = "Sheet1";
  sheet.sheet_data = testing::row(1, testing::inline_cell("A1", "区域") + testing::inline_cell("B1", "数")) +
                     testing::row(2, testing::inline_cell("A2", "北") + testing::number_cell("B2", "2.5"));
  testing::WorkbookSpec spec;
  spec.sheets.push_back(sheet);
  const std::string b = dir.file("b.xlsx");
  testing::make_workbook(spec).write(b);
  const std::vector<std::string> files = {dir.write("a.csv", "区域,城市,数\n北,京,1\n"), b,
                                          dir.write("c.csv", "城市,区域\n沪,南\n")};
  const Grid header = {{"区域", "城市", "数"}};
  struct Case {
    OutputFormat format;
    const char* ext;
  };
  for (const Case& c : {Case{OutputFormat::ByInput, ".xlsx"}, Case{OutputFormat::Csv, ".csv"}}) {
    SCOPED_TRACE(c.ext);
    SplitSettings s{"col", "区域", 1000, 1, {}, DEFAULT_MEMORY_MB};
    s.merge = true;
    s.more_columns = {"城市"};
    s.output_dir = join_path(dir.path(), std::string("out") + c.ext);
    s.keep_types = true;
    s.format = c.format;
    const BatchRun r = run(files, s);
    ASSERT_EQ(r.result.failed, 0u) << r.lines.back();
    const std::string folder = join_path(s.output_dir, "合并_split");
    const std::string ext = c.ext;
    EXPECT_EQ(testing::list_folder(folder),
              (std::vector<std::string>{"合并__北_京" + ext, "合并__北_空值" + ext, "合并__南_沪" + ext}));
    EXPECT_EQ(read_grid(join_path(folder, "合并__北_京" + ext)), (Grid{header[0], {"北", "京", "1"}}));
    EXPECT_EQ(read_grid(join_path(folder, "合并__北_空值" + ext)), (Grid{header[0], {"北", "", "2.5"}}));
    EXPECT_EQ(read_grid(join_path(folder, "合并__南_沪" + ext)), (Grid{header[0], {"南", "沪", ""}}));
    EXPECT_EQ(estimate_merged_outputs(files, s), 3);
    if (c.format == OutputFormat::ByInput && testing::have_openpyxl()) {
      const auto typed = testing::openpyxl_cells(join_path(folder, "合并__北_空值.xlsx"));
      ASSERT_TRUE(typed.has_value());
      EXPECT_EQ(typed->at(1), (std::vector<std::string>{"str:北", "", "float:2.5"}));
      const auto text = testing::openpyxl_cells(join_path(folder, "合并__北_京.xlsx"));
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(text->at(1), (std::vector<std::string>{"str:北", "str:京", "str:1"}));
    }
  }
}

// The outputs go into {name}_split in the chosen folder, the same bytes whether the grouped rows
// spill to temporary files or not, and none of those is left.
TEST(MergedSplit, WritesIntoTheChosenFolderTheSameWhetherRowsSpillOrNot) {
  for (const char* ext : {"csv", "xlsx"}) {
    SCOPED_TRACE(ext);
    TempDir dir;
    const std::vector<std::string> files = large_inputs(dir, ext);
    std::map<std::string, std::string> outputs[2];
    for (int spilled = 0; spilled < 2; ++spilled) {
      SplitSettings s{"col", "k", 1000, 1, {}, spilled ? 1 : 1024};
      s.merge = true;
      s.output_dir = join_path(dir.path(), spilled ? "out-spilled" : "out");
      const BatchRun r = run(files, s);
      ASSERT_EQ(r.result.failed, 0u) << r.lines.back();
      EXPECT_EQ(r.lines.front(), "合并拆分 3 个文件，输出到 " + join_path(s.output_dir, "合并_split"));
      const std::string folder = join_path(s.output_dir, "合并_split");
      for (const auto& name : testing::list_folder(folder))
        outputs[spilled][name] = testing::read_bytes(join_path(folder, name));
    }
    EXPECT_EQ(outputs[0].size(), 13u);
    if (std::string(ext) == "csv") {
      EXPECT_EQ(outputs[0], outputs[1]);
    } else {
      ASSERT_EQ(outputs[0].size(), outputs[1].size());
      for (const auto& [name, bytes] : outputs[0])
        EXPECT_EQ(read_grid(join_path(dir.path(), "out/合并_split/" + name)),
                  read_grid(join_path(dir.path(), "out-spilled/合并_split/" + name)));
    }
  }
}

// A failing input fails the whole merged split with its own error, and leaves no output, whether
// the outputs are written after the reading (column modes) or during it (row split).
TEST(MergedSplit, AFailingInputFailsTheSplitAndLeavesNoOutput) {
  for (const ModeCase& c : kModes) {
    for (const char* broken : {"too many fields", "missing"}) {
      SCOPED_TRACE(std::string(c.mode) + ", " + broken);
      TempDir dir;
      std::string bad_rows;
      for (int i = 0; i < 50; ++i) bad_rows += "3,北\n";
      const std::vector<std::string> files = {write_grid(dir, "a.csv", kFirst),
                                              std::string(broken) == "missing"
                                                  ? dir.file("b.csv")
                                                  : dir.write("b.csv", "金额,区域\n" + bad_rows + "1,2,3\n"),
                                              write_grid(dir, "c.csv", kThird)};
      std::string message;
      try {
        split_one_file_by_mode(files[1], merged_settings(c), [](const std::string&) {});
      } catch (const std::exception& e) {
        message = e.what();
      }
      ASSERT_FALSE(message.empty());
      SplitSettings s = merged_settings(c);
      s.rows_per_file = 1;  // the row split writes parts as it reads
      const BatchRun r = run(files, s);
      EXPECT_EQ(r.result.failed, 1u);
      EXPECT_EQ(r.result.outputs, 0);
      EXPECT_THAT(r.lines, ::testing::Contains("[ERROR] b.csv: " + message));
      EXPECT_EQ(r.lines.back(), "完成，但有 1 个文件失败（共输出 0 个文件）");
      EXPECT_FALSE(std::filesystem::exists(fs_path(join_path(dir.path(), "合并_split"))));
      try {
        estimate_merged_outputs(files, s);
        ADD_FAILURE() << "no failure";
      } catch (const MergedInputError& e) {
        EXPECT_EQ(e.file(), "b.csv");
        EXPECT_EQ(std::string(e.what()), message);
      }
    }
  }
}

// A merged split places nothing until it finishes: one that fails places none of its complete
// outputs (a file that stood under one of their names stays as it was) and removes the folder it
// made, telling how many went unplaced; one that is stopped places those written before the stop.
// One input's split places each output as it is written, as it always has.
TEST(MergedSplit, AnUnfinishedMergedSplitPlacesNothingUnlessStopped) {
  struct Case {
    const char* name;
    bool merged;
    bool stopped;
    bool folder_there;  // holding an older out1.csv
  };
  const Case cases[] = {
      {"merged, failed", true, false, false},     {"merged, failed, folder there", true, false, true},
      {"merged, stopped", true, true, false},     {"merged, stopped, folder there", true, true, true},
      {"one input, failed", false, false, false}, {"one input, stopped", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string a = dir.write("a.csv", "k\nx\n");
    const std::string folder = c.merged ? join_path(dir.path(), "合并_split") : join_path(dir.path(), "a_split");
    if (c.folder_there) dir.write(c.merged ? "合并_split/out1.csv" : "a_split/out1.csv", "older");
    std::atomic<bool> stop{false};
    std::vector<std::size_t> unplaced;
    SplitHooks hooks;
    hooks.stop = &stop;
    hooks.unplaced = [&](std::size_t n) { unplaced.push_back(n); };
    Lines lines;
    const LogSink log = [&](const std::string& line) { lines.push_back(line); };
    {
      const auto split = [&] {
        return c.merged ? std::make_unique<InputSplit>(MergedInputs{{a}, "合并", "合并", folder}, csv_output(), "[CSV]",
                                                       log, hooks)
                        : std::make_unique<InputSplit>(a, csv_output(), "[CSV]", log, hooks);
      }();
      split->write_output({ColumnName::of_text("k")}, RowSequence{}, "out1.csv");
      split->write_output({ColumnName::of_text("k")}, RowSequence{}, "out2.csv");
      EXPECT_EQ(lines.size(), c.merged ? 0u : 2u);
      stop = c.stopped;
    }
    const bool placed = c.stopped || !c.merged;
    const std::string name = c.merged ? "合并" : "a.csv";
    EXPECT_EQ(lines, (placed ? Lines{"[CSV] " + name + " -> out1.csv", "[CSV] " + name + " -> out2.csv"} : Lines{}));
    EXPECT_EQ(unplaced, (placed ? std::vector<std::size_t>{} : std::vector<std::size_t>{2}));
    if (placed) {
      EXPECT_EQ(testing::list_folder(folder), (std::vector<std::string>{"out1.csv", "out2.csv"}));
      EXPECT_EQ(testing::read_bytes(join_path(folder, "out1.csv")), kBom + "k\r\n");
    } else if (c.folder_there) {
      EXPECT_EQ(testing::list_folder(folder), std::vector<std::string>{"out1.csv"});
      EXPECT_EQ(testing::read_bytes(join_path(folder, "out1.csv")), "older");
    } else {
      EXPECT_FALSE(std::filesystem::exists(fs_path(folder)));
    }
  }
}

// Every file in a folder and its bytes.
std::map<std::string, std::string> folder_bytes(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : testing::list_folder(folder))
    files[name] = testing::read_bytes(join_path(folder, name));
  return files;
}

// A merged split run again over its own outputs that fails on its last output leaves every output
// of the run before byte for byte as it was, and no temporary file: nothing is placed until every
// output is complete. The workbook writer refuses the control character in the last group.
TEST(MergedSplit, AFailedRunAgainLeavesTheOutputsBeforeAsTheyWere) {
  struct Case {
    const char* mode;
    long long rows;
    long long header_rows;
  };
  for (const Case& c : {Case{"col", 1000, 1}, Case{"rows", 1, 0}, Case{"col_then_rows", 1, 0}}) {
    for (const bool workbook_input : {false, true}) {
      SCOPED_TRACE(std::string(c.mode) + (workbook_input ? ", workbook input" : ", text input"));
      TempDir dir;
      const std::string a = workbook_input ? write_grid(dir, "a.xlsx", {{"k", "v"}, {"a", "1"}, {"b", "2"}})
                                           : dir.write("a.csv", "k,v\na,1\nb,2\n");
      const std::string b = dir.write("b.csv", "k,v\nc,3\n");
      SplitSettings s{c.mode, "k", c.rows, c.header_rows, {}, DEFAULT_MEMORY_MB};
      s.merge = true;
      s.format = OutputFormat::Xlsx;
      const std::string folder = join_path(dir.path(), "合并_split");
      const BatchRun first = run({a, b}, s);
      ASSERT_EQ(first.result.failed, 0u) << first.lines.back();
      ASSERT_EQ(first.result.outputs, 3) << ::testing::PrintToString(first.lines);
      const std::map<std::string, std::string> before = folder_bytes(folder);
      ASSERT_EQ(before.size(), 3u);

      dir.write("b.csv", "k,v\nc,\x01\n");
      const BatchRun again = run({a, b}, s);
      EXPECT_EQ(again.result.failed, 1u);
      EXPECT_EQ(again.result.outputs, 0);
      EXPECT_THAT(again.lines, ::testing::Contains(::testing::HasSubstr("[ERROR] 合并: ")));
      EXPECT_THAT(again.lines, ::testing::Contains("合并拆分未完成，2 个已写好的文件未放入输出文件夹，原有的同名文件保持不变"));
      EXPECT_THAT(again.lines, ::testing::Not(::testing::Contains(::testing::HasSubstr(" 合并 -> "))));
      EXPECT_EQ(again.lines.back(), "完成，但有 1 个文件失败（共输出 0 个文件）");
      EXPECT_EQ(folder_bytes(folder), before);
    }
  }
}

// An input that changes once it has been read fails the split before any output stands.
TEST(MergedSplit, AnInputChangedWhileTheOthersAreReadFailsTheSplit) {
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    const std::vector<std::string> files = {write_grid(dir, "a.csv", kFirst), write_grid(dir, "b.csv", kSecond),
                                            write_grid(dir, "c.csv", kThird)};
    BatchReport report;
    // Called as the reading reaches the third input.
    report.files_done = [&](std::size_t done) {
      if (done == 2) append_to_file(files[0], {std::string("西,藏,9\n")});
    };
    const BatchRun r = run(files, merged_settings(c), report);
    EXPECT_EQ(r.result.failed, 1u);
    EXPECT_THAT(r.lines, ::testing::Contains("[ERROR] 合并: 文件 a.csv 在拆分过程中发生了变化，请重新拆分"));
    EXPECT_EQ(r.lines.back(), "完成，但有 1 个文件失败（共输出 0 个文件）");
    EXPECT_FALSE(std::filesystem::exists(fs_path(join_path(dir.path(), "合并_split"))));
  }
}

// A stop asked while the third input is read ends the split there: the spilled rows of the first
// two go with their temporary files, and no output or folder is left.
TEST(MergedSplit, AStopWhileReadingLeavesNoTemporaryFile) {
  for (const char* mode : {"col", "col_then_rows"}) {
    for (const char* ext : {"csv", "xlsx"}) {
      SCOPED_TRACE(std::string(mode) + ", " + ext);
      TempDir dir;
      const std::vector<std::string> files = large_inputs(dir, ext);
      SplitSettings s{mode, "k", 1000, 1, {}, 1};
      s.merge = true;
      std::atomic<bool> stop{false};
      BatchReport report;
      report.files_done = [&](std::size_t done) {
        if (done == 2) stop = true;
      };
      const BatchRun r = run(files, s, report, &stop);
      EXPECT_TRUE(r.result.stopped);
      EXPECT_THAT(r.lines, ::testing::Contains("已停止：合并（本文件已输出 0 个文件）"));
      EXPECT_EQ(testing::list_folder(dir.path()),
                (std::vector<std::string>{"in0.csv", "in1.csv", "in2." + std::string(ext)}));
    }
  }
}

TEST(MergedSplit, AStopBeforeTheSplitLeavesNothing) {
  TempDir dir;
  const std::vector<std::string> files = {write_grid(dir, "a.csv", kFirst), write_grid(dir, "b.csv", kSecond)};
  const std::atomic<bool> stop{true};
  const BatchRun r = run(files, merged_settings(kModes[0]), {}, &stop);
  EXPECT_TRUE(r.result.stopped);
  EXPECT_EQ(r.lines.back(), "已停止（共输出 0 个文件）");
  EXPECT_THAT(r.lines, ::testing::Contains("已停止：合并（本文件已输出 0 个文件）"));
  EXPECT_EQ(testing::list_folder(dir.path()), (std::vector<std::string>{"a.csv", "b.csv"}));
}

TEST(MergedSplit, AColumnNoInputHasIsNamedForTheMergedInputs) {
  TempDir dir;
  const std::vector<std::string> files = {write_grid(dir, "a.csv", kFirst), write_grid(dir, "b.csv", kSecond)};
  const BatchRun r = run(files, merged_settings(kModes[0], "省份"));
  EXPECT_THAT(r.lines, ::testing::Contains("[ERROR] 合并: 合并的 2 个文件中未找到列：省份"));
}

}  // namespace
}  // namespace tessaline
