// Splits with kept types: workbook cells that held numbers, dates, times, durations and truth values
// stay so in the .xlsx outputs (read back by openpyxl), while the split itself, the names, the logs
// and every text stay as without the option, and delimited text is untouched.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/split_error.h"
#include "engine/base/table.h"
#include "engine/delimited/csv_writer.h"
#include "engine/split/dispatch.h"
#include "engine/workbook/workbook.h"
#include "engine/workbook/xlsx/xlsx_writer.h"
#include "tests/engine/split/split_fixtures.h"
#include "tests/support/openpyxl_cells.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_builder.h"

namespace tessaline {
namespace {

using testing::Grid;
using testing::inline_cell;
using testing::Lines;
using testing::number_cell;
using testing::row;
using testing::shared_cell;
using testing::TempDir;
using Kind = TypedValue::Kind;
using Rows = std::vector<std::vector<std::string>>;

std::string bool_cell(const std::string& ref, const char* value) {
  return "<c r=\"" + ref + "\" t=\"b\"><v>" + value + "</v></c>";
}
std::string error_cell(const std::string& ref, const char* value) {
  return "<c r=\"" + ref + "\" t=\"e\"><v>" + value + "</v></c>";
}

// Styles of the workbook below, by cellXfs index.
enum Style { kGeneral = 0, kDateTime = 1, kDate = 2, kTime = 3, kElapsed = 4 };

// A sheet of every kind of cell: 区域 (the split column), a number, a date-time, a date, a time, a
// duration, a truth value, texts that look like numbers or truth values, and an error.
testing::XlsxBuilder kinds_workbook() {
  testing::WorkbookSpec spec;
  spec.cell_formats = {0, 22, 14, 21, 164};
  spec.number_formats = {{164, "[h]:mm:ss"}};
  spec.shared_strings = {"<t>北</t>", "<t>南</t>", "<t>1.50</t>", "<t>NA</t>"};
  std::string data = row(1, inline_cell("A1", "区域") + inline_cell("B1", "数") + inline_cell("C1", "日期时间") +
                                inline_cell("D1", "日期") + inline_cell("E1", "时间") + inline_cell("F1", "时长") +
                                inline_cell("G1", "布尔") + inline_cell("H1", "文本") + inline_cell("I1", "错误"));
  data += row(2, shared_cell("A2", 0) + number_cell("B2", "2.5") + number_cell("C2", "45296.354166666664", kDateTime) +
                     number_cell("D2", "45296", kDate) + number_cell("E2", "0.5", kTime) +
                     number_cell("F2", "1.5", kElapsed) + bool_cell("G2", "1") + inline_cell("H2", "007") +
                     error_cell("I2", "#DIV/0!"));
  data +=
      row(3, shared_cell("A3", 1) + number_cell("B3", "9007199254740992") + number_cell("C3", "45297.75", kDateTime) +
                 number_cell("D3", "36526", kDate) + number_cell("E3", "1.1574074074074073e-05", kTime) +
                 number_cell("F3", "0.041666666666666664", kElapsed) + bool_cell("G3", "0") + shared_cell("H3", 2) +
                 inline_cell("I3", "True"));
  data += row(4, shared_cell("A4", 0) + number_cell("B4", "-1.5E-7") + shared_cell("H4", 3));
  data += row(5, number_cell("B5", "1e20") + number_cell("D5", "-3", kDate) + bool_cell("G5", "1"));
  spec.sheets = {{"表", data, "", "worksheet"}};
  return testing::make_workbook(spec);
}

struct SplitRun {
  std::shared_ptr<TempDir> dir;    // holds the input and its outputs
  std::vector<std::string> names;  // of the outputs, in order
  Lines log;
  std::vector<Grid> grids;  // the outputs as this program reads them: text
  std::vector<std::string> paths;
};

struct ModeCase {
  const char* mode;
  const char* column;
  long long rows_per_file;
  long long header_rows;
};

// Splits a copy of input in a folder of its own.
SplitRun split(const std::string& input, const ModeCase& c, long long memory_mb, bool keep_types) {
  SplitRun run;
  run.dir = std::make_shared<TempDir>();
  const std::string copy = run.dir->file(std::filesystem::path(input).filename().string());
  std::filesystem::copy_file(input, copy);
  SplitSettings s{c.mode, c.column, c.rows_per_file, c.header_rows, {}, memory_mb};
  s.keep_types = keep_types;
  run.paths = split_one_file_by_mode(copy, s, [&](const std::string& line) { run.log.push_back(line); });
  for (const auto& path : run.paths) {
    run.names.push_back(std::filesystem::path(path).filename().string());
    run.grids.push_back(testing::read_grid(path));
  }
  return run;
}

// With and without kept types, each mode gives the same files under the same names and logs,
// holding the same texts (this program reads a kept number, date or truth value back as the text
// it had); returns the runs with kept types.
std::vector<SplitRun> same_split_either_way(const std::string& input, const std::vector<ModeCase>& cases,
                                            long long memory_mb = DEFAULT_MEMORY_MB) {
  std::vector<SplitRun> kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.column);
    const SplitRun text = split(input, c, memory_mb, false);
    SplitRun typed = split(input, c, memory_mb, true);
    EXPECT_EQ(typed.names, text.names);
    EXPECT_EQ(typed.log, text.log);
    EXPECT_EQ(typed.grids, text.grids);
    kept.push_back(std::move(typed));
  }
  return kept;
}

// openpyxl's reading of a workbook, or a skip.
#define OPENPYXL_CELLS(var, path)                                              \
  const auto var##_read = testing::openpyxl_cells(path);                       \
  ASSERT_TRUE(var##_read.has_value()) << "openpyxl could not read " << (path); \
  const Rows& var = *var##_read

TEST(KeptTypes, WorkbookCellsKeepTheirTypeWhileTheSplitStaysTheSame) {
  if (!testing::have_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  TempDir dir;
  kinds_workbook().write(dir.file("in.xlsx"));
  const auto runs = same_split_either_way(
      dir.file("in.xlsx"), {{"col", "区域", 1000, 1}, {"rows", "", 2, 1}, {"col_then_rows", "区域", 1, 0}});
  ASSERT_EQ(runs[0].names, (std::vector<std::string>{"in__北.xlsx", "in__南.xlsx", "in__空值.xlsx"}));

  const Rows header = {
      {"str:区域", "str:数", "str:日期时间", "str:日期", "str:时间", "str:时长", "str:布尔", "str:文本", "str:错误"}};
  const std::vector<std::string> row2 = {"str:北",
                                         "float:2.5",
                                         "datetime:2024-01-05T08:30:00",
                                         "datetime:2024-01-05T00:00:00",
                                         "time:12:00:00",
                                         "timedelta:1 day, 12:00:00",
                                         "bool:True",
                                         "str:007",
                                         "str:#DIV/0!"};
  const std::vector<std::string> row3 = {"str:南",
                                         "int:9007199254740992",
                                         "datetime:2024-01-06T18:00:00",
                                         "datetime:2000-01-01T00:00:00",
                                         "time:00:00:01",
                                         "timedelta:1:00:00",
                                         "bool:False",
                                         "str:1.50",
                                         "str:True"};
  const std::vector<std::string> row4 = {"str:北", "float:-1.5e-07", "", "", "", "", "", "", ""};
  // A date format on a serial no calendar shows gives a number, as its text is one.
  const std::vector<std::string> row5 = {"", "float:1e+20", "", "int:-3", "", "", "bool:True", "", ""};
  struct Expected {
    std::string path;
    Rows rows;
  };
  const auto with = [&](Rows rows) {
    Rows all = header;
    all.insert(all.end(), rows.begin(), rows.end());
    return all;
  };
  const Expected expected[] = {
      {runs[0].paths[0], with({row2, row4})},
      {runs[0].paths[1], with({row3})},
      {runs[0].paths[2], with({row5})},
      // The row split repeats the typed first data row in every part's header block.
      {runs[1].paths[1], with({row2, row5})},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.path);
    OPENPYXL_CELLS(cells, e.path);
    EXPECT_EQ(cells, e.rows);
  }
}

// Every kept cell of an .xlsx input reads in openpyxl from the output as from the input (formulas
// by their stored values), in either date system, but where a serial no calendar shows gives a
// number, as its text does, and where a number is kept as the double it stands for. A CSV output of
// the same split holds the texts, error values included.
TEST(KeptTypes, KeptCellsReadAsTheInputsCellsDo) {
  if (!testing::have_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  struct Case {
    const char* name;
    std::string cell;      // the B cell of its row, "{r}" standing for the row number
    std::string expected;  // what openpyxl reads from the output, when not what it reads from the input
    std::string csv;       // the text a CSV output holds
  };
  const auto n = [](const char* v, int style = -1) { return number_cell("B{r}", v, style); };
  const auto cell = [](const char* type, const char* inner, int style = -1) {
    return std::string("<c r=\"B{r}\"") + (*type ? std::string(" t=\"") + type + "\"" : "") +
           (style >= 0 ? " s=\"" + std::to_string(style) + "\"" : "") + ">" + inner + "</c>";
  };
  // The date system and the cases of each; the 1900 system's serial 60 is its fictitious 1900-02-29.
  const std::vector<std::pair<std::string, std::vector<Case>>> systems = {
      {"0",
       {{"15 digits", n("123456789012345"), "", "123456789012345"},
        {"16 digits", n("1234567890123456"), "", "1234567890123456"},
        {"17 digits past 2^53", n("12345678901234567"), "int:12345678901234568", "12345678901234568"},
        {"17 significant digits", n("0.12345678901234567"), "", "0.12345678901234566"},
        {"negative", n("-2.5"), "", "-2.5"},
        {"true", cell("b", "<v>1</v>"), "", "True"},
        {"false", cell("b", "<v>0</v>"), "", "False"},
        {"serial 1", n("1", kDate), "", "1900-01-01 00:00:00"},
        {"serial 59", n("59", kDate), "", "1900-02-28 00:00:00"},
        {"serial 60", n("60", kDateTime), "", "1900-02-29 00:00:00"},
        {"serial 61", n("61.25", kDateTime), "", "1900-03-01 06:00:00"},
        {"a time of day", n("0.75", kTime), "", "18:00:00"},
        {"negative serial", n("-3", kDate), "int:-3", "-3"},
        {"serial past 9999-12-31", n("2958466", kDate), "int:2958466", "2958466"},
        {"last serial", n("2958465.5", kDateTime), "", "9999-12-31 12:00:00"},
        {"duration", n("1.5", kElapsed), "", "\"1 day, 12:00:00\""},
        {"stored #DIV/0!", cell("e", "<v>#DIV/0!</v>"), "", "#DIV/0!"},
        {"stored #N/A", cell("e", "<v>#N/A</v>"), "", "#N/A"},
        {"stored #VALUE!", cell("e", "<v>#VALUE!</v>"), "", "#VALUE!"},
        {"formula's number", cell("", "<f>1+1</f><v>2</v>"), "", "2"},
        {"formula's text", cell("str", "<f>A1&amp;\"\"</f><v>x</v>"), "", "x"},
        {"formula's truth value", cell("b", "<f>1=1</f><v>1</v>"), "", "True"},
        {"formula's date", cell("", "<f>A1</f><v>45296.5</v>", kDateTime), "", "2024-01-05 12:00:00"},
        {"formula's #DIV/0!", cell("e", "<f>1/0</f><v>#DIV/0!</v>"), "", "#DIV/0!"},
        {"formula's #NAME?", cell("e", "<f>nope()</f><v>#NAME?</v>"), "", "#NAME?"},
        {"formula's #REF!", cell("e", "<f>#REF!</f><v>#REF!</v>"), "", "#REF!"}}},
      {"1",
       {{"serial 0", n("0", kDate), "", "00:00:00"},
        {"serial 1.5", n("1.5", kDateTime), "", "1904-01-02 12:00:00"},
        {"serial 60", n("60", kDate), "", "1904-03-01 00:00:00"},
        {"a recent date", n("43831", kDate), "", "2024-01-02 00:00:00"},
        {"negative serial", n("-1", kDate), "int:-1", "-1"},
        {"serial past 9999-12-31", n("2957004", kDate), "int:2957004", "2957004"},
        {"formula's date", cell("", "<f>A1</f><v>1</v>", kDate), "", "1904-01-02 00:00:00"},
        {"formula's #N/A", cell("e", "<f>NA()</f><v>#N/A</v>"), "", "#N/A"}}},
  };
  for (const auto& [date1904, cases] : systems) {
    SCOPED_TRACE("date1904=" + date1904);
    testing::WorkbookSpec spec;
    spec.cell_formats = {0, 22, 14, 21, 164};
    spec.number_formats = {{164, "[h]:mm:ss"}};
    spec.date1904 = date1904;
    std::string data = row(1, inline_cell("A1", "情形") + inline_cell("B1", "值"));
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const int r = static_cast<int>(i) + 2;
      std::string b = cases[i].cell;
      b.replace(b.find("{r}"), 3, std::to_string(r));
      data += row(r, inline_cell("A" + std::to_string(r), cases[i].name) + b);
    }
    spec.sheets = {{"表", data, "", "worksheet"}};
    TempDir dir;
    const std::string input = dir.file("in.xlsx");
    testing::make_workbook(spec).write(input);
    const auto from_input = testing::openpyxl_cells(input, /*cached_values=*/true);
    ASSERT_TRUE(from_input.has_value());
    const SplitRun run = split(input, {"rows", "", 1000, 0}, DEFAULT_MEMORY_MB, true);
    ASSERT_EQ(run.paths.size(), 1u);
    OPENPYXL_CELLS(output, run.paths[0]);
    ASSERT_EQ(output.size(), cases.size() + 1);
    ASSERT_EQ(from_input->size(), cases.size() + 1);

    SplitSettings s{"rows", "", 1000, 0, {}, DEFAULT_MEMORY_MB};
    s.keep_types = true;
    s.format = OutputFormat::Csv;
    TempDir csv_dir;
    const std::string csv_input = csv_dir.file("in.xlsx");
    std::filesystem::copy_file(input, csv_input);
    const auto csv_paths = split_one_file_by_mode(csv_input, s, [](const std::string&) {});
    ASSERT_EQ(csv_paths.size(), 1u);
    const std::string csv = testing::read_bytes(csv_paths[0]);

    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.name);
      ASSERT_EQ(output[i + 1].size(), 2u);
      EXPECT_EQ(output[i + 1][1], c.expected.empty() ? (*from_input)[i + 1][1] : c.expected);
      const std::string line = std::string("\r\n") + c.name + "," + c.csv + "\r\n";
      EXPECT_NE(csv.find(line), std::string::npos) << csv;
    }
  }
}

TEST(KeptTypes, LegacyWorkbookCellsKeepTheirType) {
  if (!testing::have_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  const std::string fixture = std::string(TESSALINE_TEST_DATA) + "/xls_cell_kinds.xls";
  const auto runs = same_split_either_way(fixture, {{"col", "文本", 1000, 1}, {"rows", "", 1, 1}});
  ASSERT_EQ(runs[0].names, (std::vector<std::string>{"xls_cell_kinds__00123.xlsx", "xls_cell_kinds__北京.xlsx",
                                                     "xls_cell_kinds__空值.xlsx"}));
  OPENPYXL_CELLS(cells, runs[0].paths[1]);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[1], (std::vector<std::string>{"str:北京", "int:3", "float:1234.5", "datetime:2024-01-05T00:00:00",
                                                "datetime:2024-01-05T08:30:15.250000", "time:08:30:00", "bool:True",
                                                "str:#DIV/0!", "float:0.15",
                                                // A legacy workbook's elapsed time reads as a date.
                                                "datetime:1900-01-01T12:00:00"}));
  OPENPYXL_CELLS(text_key, runs[0].paths[0]);
  ASSERT_EQ(text_key.size(), 2u);
  EXPECT_EQ(text_key[1][0], "str:00123");
  EXPECT_EQ(text_key[1][1], "int:-12");
  EXPECT_EQ(text_key[1][6], "bool:False");
  EXPECT_EQ(text_key[1][7], "str:#N/A");
}

// Under a budget of 1 MB the grouped rows wait in temporary files as they are stored, and the row
// split reads the sheet twice, cutting chunks as it goes: the typed cells come out typed either way.
TEST(KeptTypes, RowsThatWaitInTemporaryFilesKeepTheirType) {
  if (!testing::have_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  testing::WorkbookSpec spec;
  spec.cell_formats = {0, 22};
  spec.shared_strings = {"<t>键</t>", "<t>甲</t>", "<t>乙</t>", "<t>丙</t>"};
  std::string data = row(1, shared_cell("A1", 0) + inline_cell("B1", "数") + inline_cell("C1", "日期") +
                                inline_cell("D1", "布尔") + inline_cell("E1", "文本"));
  const int last = 20000;
  for (int r = 2; r <= last; ++r) {
    const std::string n = std::to_string(r);
    data += row(r, shared_cell("A" + n, 1 + r % 3) + number_cell("B" + n, n + ".25") +
                       number_cell("C" + n, std::to_string(40000 + r), 1) + bool_cell("D" + n, r % 2 ? "1" : "0") +
                       inline_cell("E" + n, "0" + n));
  }
  spec.sheets = {{"表", data, "", "worksheet"}};
  TempDir dir;
  testing::make_workbook(spec).write(dir.file("big.xlsx"));
  const auto runs =
      same_split_either_way(dir.file("big.xlsx"), {{"col", "键", 1000, 1}, {"rows", "", 15000, 0}}, /*memory_mb=*/1);
  for (const std::string& path : {runs[0].paths[0], runs[1].paths[0]}) {
    SCOPED_TRACE(path);
    OPENPYXL_CELLS(cells, path);
    ASSERT_GT(cells.size(), 5000u);
    std::size_t checked = 0;
    for (std::size_t r = 1; r < cells.size(); ++r) {
      const auto& c = cells[r];
      ASSERT_EQ(c.size(), 5u);
      const std::string n = c[4].substr(5);  // "str:0{n}"
      ASSERT_EQ(c[4].substr(0, 5), "str:0");
      ASSERT_EQ(c[1], "float:" + n + ".25");
      ASSERT_EQ(c[2].substr(0, 9), "datetime:");
      ASSERT_EQ(c[3], std::stoi(n) % 2 ? "bool:True" : "bool:False");
      ++checked;
    }
    EXPECT_EQ(checked, cells.size() - 1);
  }
}

// Every workbook of the corpus splits into the same files and logs with and without kept types,
// or fails alike.
TEST(KeptTypes, RealWorkbooksSplitTheSameWithKeptTypes) {
  const std::string folder = TESSALINE_CORPUS;
  if (!is_folder(folder)) GTEST_SKIP() << "corpus folder absent";
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string input = entry.path().string();
    if (family_of(input) != Family::Workbook || !is_supported(input)) continue;
    SCOPED_TRACE(input);
    ++seen;
    for (const ModeCase& c : {ModeCase{"col", "0", 1000, 1}, ModeCase{"rows", "", 3, 1}}) {
      SplitRun runs[2];
      std::string failures[2];
      for (int keep = 0; keep < 2; ++keep) {
        try {
          runs[keep] = split(input, c, DEFAULT_MEMORY_MB, keep == 1);
        } catch (const SplitError& e) {
          failures[keep] = e.what();
        }
      }
      EXPECT_EQ(failures[1], failures[0]);
      // Names, logs and the shape of every output; not every text, since kept dates and times are
      // shown in standard formats rather than the input's.
      EXPECT_EQ(runs[1].names, runs[0].names);
      EXPECT_EQ(runs[1].log, runs[0].log);
      ASSERT_EQ(runs[1].grids.size(), runs[0].grids.size());
      for (std::size_t i = 0; i < runs[0].grids.size(); ++i) {
        EXPECT_EQ(runs[1].grids[i].size(), runs[0].grids[i].size());
        EXPECT_EQ(runs[1].grids[i].front(), runs[0].grids[i].front());
      }
    }
  }
  EXPECT_GT(seen, 10u);
}

TEST(KeptTypes, DelimitedTextGivesTheSameBytes) {
  const std::string csv =
      "区域,数,日期,布尔\n北,2.5,2024-01-05,TRUE\n南,007,45296,False\n北,1e5,,0.30000000000000004\n";
  const ModeCase cases[] = {{"col", "区域", 1000, 1}, {"rows", "", 1, 1}, {"col_then_rows", "区域", 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::vector<std::string> bytes[2];
    for (int keep = 0; keep < 2; ++keep) {
      TempDir dir;
      const std::string input = dir.write("in.csv", csv);
      SplitSettings s{c.mode, c.column, c.rows_per_file, c.header_rows, {}, DEFAULT_MEMORY_MB};
      s.keep_types = keep == 1;
      for (const auto& path : split_one_file_by_mode(input, s, [](const std::string&) {}))
        bytes[keep].push_back(testing::read_bytes(path));
    }
    ASSERT_FALSE(bytes[0].empty());
    EXPECT_EQ(bytes[1], bytes[0]);
  }
}

// A cell read with its type kept holds the stored number itself, every bit of it, beside the text
// that the same cell gives without the option.
TEST(KeptTypes, ReadingKeepsEveryBitOfTheStoredValue) {
  testing::WorkbookSpec spec;
  spec.cell_formats = {0, 22, 21, 164};
  spec.number_formats = {{164, "[h]:mm:ss"}};
  spec.date1904 = "1";
  const char* const values[] = {"0.30000000000000004", "9007199254740993", "5e-324", "-0", "1.7976931348623157e308"};
  std::string cells;
  std::string header;
  int column = 0;
  const auto ref = [&](int r) { return std::string(1, static_cast<char>('A' + column)) + std::to_string(r); };
  for (const char* v : values) {
    header += inline_cell(ref(1), "n" + std::to_string(column));
    cells += number_cell(ref(2), v);
    ++column;
  }
  for (const auto& [v, style] :
       std::vector<std::pair<const char*, int>>{{"45296.354166666664", 1}, {"0.25", 2}, {"1.5", 3}}) {
    header += inline_cell(ref(1), "n" + std::to_string(column));
    cells += number_cell(ref(2), v, style);
    ++column;
  }
  header += inline_cell(ref(1), "b");
  cells += bool_cell(ref(2), "1");
  ++column;
  header += inline_cell(ref(1), "t");
  cells += inline_cell(ref(2), "007");
  spec.sheets = {{"表", row(1, header) + row(2, cells), "", "worksheet"}};
  TempDir dir;
  const std::string path = dir.file("bits.xlsx");
  testing::make_workbook(spec).write(path);

  const Table text = excel_read(path);
  const Table typed = excel_read(path, {}, std::nullopt, CellTypes::Kept);
  ASSERT_EQ(typed.row_count(), 1u);
  std::vector<std::optional<TypedValue>> got;
  std::vector<Cell> texts;
  typed.row(0).for_each_typed([&](Cell cell, const TypedValue* value) {
    texts.push_back(cell);
    got.push_back(value ? std::optional<TypedValue>(*value) : std::nullopt);
  });
  std::vector<Cell> plain;
  text.row(0).for_each([&](Cell cell) { plain.push_back(cell); });
  EXPECT_EQ(texts, plain);
  for (std::size_t c = 0; c < plain.size(); ++c) EXPECT_EQ(typed.cell(0, c), plain[c]) << c;

  const auto bits = [](double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
  };
  ASSERT_EQ(got.size(), 10u);
  for (std::size_t c = 0; c < std::size(values); ++c) {
    SCOPED_TRACE(values[c]);
    ASSERT_TRUE(got[c].has_value());
    EXPECT_EQ(got[c]->kind, Kind::Number);
    EXPECT_EQ(bits(got[c]->number), bits(std::strtod(values[c], nullptr)));
  }
  EXPECT_EQ(got[5], (TypedValue{Kind::DateTime, 45296.354166666664, true}));
  EXPECT_EQ(got[6], (TypedValue{Kind::Time, 0.25, true}));
  EXPECT_EQ(got[7], (TypedValue{Kind::Duration, 1.5, true}));
  EXPECT_EQ(got[8], (TypedValue{Kind::Boolean, 1, false}));
  EXPECT_EQ(got[9], std::nullopt);
  EXPECT_EQ(texts[9], Cell{"007"});
}

// The writer on its own: numbers, dates of either date system, times, durations and truth values;
// texts beside them stay texts, and a CSV of the same rows holds the text forms.
TEST(KeptTypes, TheWritersWriteTypedCellsAsValuesAndTheirTextForms) {
  Table table(make_unique_names(std::vector<std::string>{"数", "日期", "布尔", "时长", "文本"}));
  table.add_typed_cell({Kind::Number, 9007199254740992.0, false}, "9007199254740992");
  table.add_typed_cell({Kind::DateTime, 45296 - 1462 + 0.75, true}, "2024-01-05 18:00:00");
  table.add_typed_cell({Kind::Boolean, 0, false}, "False");
  table.add_typed_cell({Kind::Duration, -1.0 / 24, false}, "-1 day, 23:00:00");
  table.add_cell("007");
  table.end_row();
  table.add_typed_cell({Kind::Number, -1234.5678, false}, "-1234.5678");
  table.add_typed_cell({Kind::Time, 0.75, false}, "18:00:00");
  table.add_missing();
  table.add_typed_cell({Kind::Duration, 2.125, false}, "2 days, 3:00:00");
  table.end_row();

  TempDir dir;
  const std::string csv = dir.file("out.csv");
  csv_write(table, csv);
  EXPECT_EQ(testing::read_bytes(csv), testing::kBom +
                                          "数,日期,布尔,时长,文本\r\n"
                                          "9007199254740992,2024-01-05 18:00:00,False,\"-1 day, 23:00:00\",007\r\n"
                                          "-1234.5678,18:00:00,,\"2 days, 3:00:00\",\r\n");

  // This program reads the workbook back with types kept: the same kinds and values (dates in the
  // 1900 system, which the writer uses), and the same texts.
  const std::string xlsx = dir.file("out.xlsx");
  excel_write(table, xlsx, SheetSelector{});
  const Table back = excel_read(xlsx, {}, std::nullopt, CellTypes::Kept);
  ASSERT_EQ(back.row_count(), table.row_count());
  for (std::size_t r = 0; r < table.row_count(); ++r) {
    std::vector<std::pair<Cell, std::optional<TypedValue>>> wrote, read;
    const auto collect = [](const RowView& row, auto& out) {
      row.for_each_typed(
          [&](Cell c, const TypedValue* v) { out.emplace_back(c, v ? std::optional<TypedValue>(*v) : std::nullopt); });
    };
    collect(table.row(r), wrote);
    collect(back.row(r), read);
    ASSERT_EQ(read.size(), wrote.size());
    for (std::size_t c = 0; c < wrote.size(); ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      EXPECT_EQ(read[c].first, wrote[c].first);
      ASSERT_EQ(read[c].second.has_value(), wrote[c].second.has_value());
      if (!wrote[c].second) continue;
      const TypedValue& w = *wrote[c].second;
      EXPECT_EQ(read[c].second->kind, w.kind);
      EXPECT_DOUBLE_EQ(read[c].second->number, w.number + (w.date1904 && w.kind == Kind::DateTime ? 1462 : 0));
      EXPECT_FALSE(read[c].second->date1904);
    }
  }

  if (!testing::have_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  OPENPYXL_CELLS(cells, xlsx);
  EXPECT_EQ(cells, (Rows{{"str:数", "str:日期", "str:布尔", "str:时长", "str:文本"},
                         {"int:9007199254740992", "datetime:2024-01-05T18:00:00", "bool:False",
                          "timedelta:-1 day, 23:00:00", "str:007"},
                         {"float:-1234.5678", "time:18:00:00", "", "timedelta:2 days, 3:00:00", ""}}));
}

}  // namespace
}  // namespace tessaline
