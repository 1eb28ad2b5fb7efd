// The window's output options without a window: how they go into a run's settings, the line that
// names them, the folder offered after a run, and the estimate's total.

#include "app/output_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/run_control.h"
#include "engine/base/naming.h"

namespace tessaline {
namespace {

// Every option off its default, with a blank and brackets in the folder name to show that such a
// path is carried through unaltered.
OutputOptions all_set() {
  OutputOptions o;
  o.output_dir = "/data/输出 [1]";
  o.merge = true;
  o.merge_name = "全年";
  o.second_column = "城市";
  o.keep_types = true;
  o.format = OutputFormat::Xlsx;
  return o;
}

// Untouched options must not show up in a run: nothing counts as set and the line stays empty, in
// each of the three modes.
TEST(OutputOptions, DefaultsLeaveTheSettingsOfARunAsTheyWere) {
  for (const char* mode : {"col", "rows", "col_then_rows"}) {
    SCOPED_TRACE(mode);
    SplitSettings settings;
    settings.mode = mode;
    settings.col_input = "区域";
    apply_output_options(OutputOptions{}, settings);
    EXPECT_FALSE(has_output_options(settings));
    EXPECT_EQ(output_options_line(settings), "");
  }
}

// The same options are applied in each mode; just the second column depends on it.
TEST(OutputOptions, EveryOptionGoesIntoTheSettingsAndTheSecondColumnOnlyInTheColumnModes) {
  struct Case {
    const char* mode;
    std::vector<std::string> more_columns;
  };
  const Case cases[] = {{"col", {"城市"}}, {"col_then_rows", {"城市"}}, {"rows", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    SplitSettings settings;
    settings.mode = c.mode;
    // A value left from earlier must not survive: the column modes replace it with 城市, and the row
    // mode empties the list.
    settings.more_columns = {"stale"};
    apply_output_options(all_set(), settings);
    EXPECT_EQ(settings.output_dir, "/data/输出 [1]");
    EXPECT_TRUE(settings.merge);
    EXPECT_EQ(settings.merge_name, "全年");
    EXPECT_EQ(settings.more_columns, c.more_columns);
    EXPECT_TRUE(settings.keep_types);
    EXPECT_EQ(settings.format, OutputFormat::Xlsx);
  }
}

// Each case goes through apply_output_options first, so the line is built from the settings a run
// would get and not from the options themselves. That is why a second column chosen in the row
// mode yields an empty line: it never reached the settings.
TEST(OutputOptions, TheLineNamesEachOptionOffItsDefaultInTheDialogsOrder) {
  struct Case {
    const char* name;
    const char* mode;
    const char* column;
    OutputOptions options;
    std::string line;
  };
  // Each of these differs from the defaults in one option, so a wrong line points to the option at
  // fault.
  OutputOptions dir, merged, second, keep, csv, second_in_rows;
  dir.output_dir = "D:\\out";
  merged.merge = true;
  second.second_column = "城市";
  keep.keep_types = true;
  csv.format = OutputFormat::Csv;
  second_in_rows.second_column = "城市";
  const Case cases[] = {
      {"folder", "col", "区域", dir, "选项：输出到 D:\\out"},
      {"merge with the default name", "col", "区域", merged, "选项：合并为“合并”"},
      {"second column", "col", "区域", second, "选项：按 区域+城市 拆分"},
      {"second column without a first", "col_then_rows", "", second, "选项：另按 城市 拆分"},
      {"second column in the row mode", "rows", "区域", second_in_rows, ""},
      {"kept types", "rows", "", keep, "选项：保留数字与日期格式"},
      {"always CSV", "col", "区域", csv, "选项：输出 CSV"},
      {"all", "col", "区域", all_set(),
       "选项：输出到 /data/输出 [1]；合并为“全年”；按 区域+城市 拆分；保留数字与日期格式；输出 XLSX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SplitSettings settings;
    settings.mode = c.mode;
    // The first column comes from the settings, not from the options. With 区域 the line joins both
    // as 区域+城市; without it, the line names the second column alone.
    settings.col_input = c.column;
    apply_output_options(c.options, settings);
    EXPECT_EQ(output_options_line(settings), c.line);
  }
}

// A chosen folder wins whatever the number of files and whether or not they are merged. Without
// one, a single unmerged file leads to its own split folder, and the other cases offer nothing, as
// there is no such single folder to open.
TEST(OutputOptions, TheOfferedFolderIsTheChosenOneOrTheSplitFolderOfOneFile) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string output_dir;
    bool merge;
    std::optional<std::string> offered;
  };
  const Case cases[] = {
      {"one file", {"/d/a.csv"}, "", false, outdir_of("/d/a.csv")},
      {"two files", {"/d/a.csv", "/d/b.csv"}, "", false, std::nullopt},
      {"one file merged", {"/d/a.csv"}, "", true, std::nullopt},
      {"a chosen folder", {"/d/a.csv", "/d/b.csv"}, "/out", false, "/out"},
      {"a chosen folder, merged", {"/d/a.csv", "/d/b.csv"}, "/out", true, "/out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SplitSettings settings;
    settings.output_dir = c.output_dir;
    settings.merge = c.merge;
    EXPECT_EQ(folder_to_offer(c.files, settings), c.offered);
  }
}

// Unmerged, the count for one file is multiplied by the number of files: 7 outputs for each of 3
// files make 21. Merged, the files share their outputs, so the 7 stands.
TEST(OutputOptions, AMergedEstimateCountsTheMergedOutputsOnce) {
  SplitSettings settings;
  EXPECT_EQ(estimated_total(7, 3, settings), 21);
  settings.merge = true;
  EXPECT_EQ(estimated_total(7, 3, settings), 7);
}

}  // namespace
}  // namespace tessaline
