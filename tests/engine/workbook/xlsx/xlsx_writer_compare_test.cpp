// The program's workbooks compared, cell by cell, with those libxlsxwriter writes from the same
// tables in the same styles: the same cells with the same types, texts and number formats, and the
// same table read back. libxlsxwriter writes numbers with 16 significant digits, the program a
// kept number with every digit it needs, so numbers are compared at 16 digits, and a test of its
// own reads the digits back.

#include <xlsxwriter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/paths.h"
#include "engine/base/split_error.h"
#include "engine/workbook/cell_format.h"
#include "engine/workbook/workbook.h"
#include "engine/workbook/xlsx/xlsx_writer.h"
#include "engine/workbook/xlsx/xlsx_zip.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;
using Kind = ColumnName::Kind;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The text handed to libxlsxwriter: a literal "_xHHHH_" kept literal by escaping its "_".
std::string kept_literal(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i + 7 <= text.size() && text[i] == '_' && (text[i + 1] == 'x' || text[i + 1] == 'X') && is_hex(text[i + 2]) &&
        is_hex(text[i + 3]) && is_hex(text[i + 4]) && is_hex(text[i + 5]) && text[i + 6] == '_')
      out += "_x005F";
    out += text[i];
  }
  return out;
}

lxw_format* header_format(lxw_workbook* book, const char* number_format) {
  lxw_format* f = workbook_add_format(book);
  format_set_bold(f);
  format_set_border(f, LXW_BORDER_THIN);
  format_set_align(f, LXW_ALIGN_CENTER);
  format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
  if (number_format != nullptr) format_set_num_format(f, number_format);
  return f;
}

// The same workbook through libxlsxwriter (texts of at most 32,767 characters, no control characters).
void reference_write(const Table& table, const std::string& path) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
  ASSERT_NE(book, nullptr);
  lxw_worksheet* ws = workbook_add_worksheet(book, "Sheet1");
  lxw_format* plain = header_format(book, nullptr);
  lxw_format* date = header_format(book, "YYYY-MM-DD HH:MM:SS");
  lxw_format* days = header_format(book, "0");
  for (std::size_t c = 0; c < table.column_count(); ++c) {
    const ColumnName& name = table.column_names()[c];
    const auto col = static_cast<lxw_col_t>(c);
    switch (name.kind) {
      case Kind::Number: worksheet_write_number(ws, 0, col, name.number, plain); break;
      case Kind::Boolean: worksheet_write_boolean(ws, 0, col, name.number != 0, plain); break;
      case Kind::DateTime: worksheet_write_number(ws, 0, col, name.number + (name.date1904 ? 1462 : 0), date); break;
      case Kind::Duration: worksheet_write_number(ws, 0, col, name.number, days); break;
      case Kind::None: worksheet_write_blank(ws, 0, col, plain); break;
      case Kind::Text:
      case Kind::Time:
        if (name.text.empty()) worksheet_write_blank(ws, 0, col, plain);
        else worksheet_write_string(ws, 0, col, kept_literal(name.text).c_str(), plain);
        break;
    }
  }
  lxw_format* data_date = nullptr;
  lxw_format* data_time = nullptr;
  lxw_format* data_duration = nullptr;
  const auto data_format = [&](lxw_format*& made, const char* code) {
    if (made == nullptr) {
      made = workbook_add_format(book);
      format_set_num_format(made, code);
    }
    return made;
  };
  for (std::size_t r = 0; r < table.row_count(); ++r) {
    lxw_col_t col = 0;
    const auto row = static_cast<lxw_row_t>(r + 1);
    table.row(r).for_each_typed([&](Cell cell, const TypedValue* typed) {
      if (typed && std::isfinite(typed->number)) {
        switch (typed->kind) {
          case TypedValue::Kind::Number: worksheet_write_number(ws, row, col, typed->number, nullptr); break;
          case TypedValue::Kind::Boolean: worksheet_write_boolean(ws, row, col, typed->number != 0, nullptr); break;
          case TypedValue::Kind::DateTime:
            worksheet_write_number(ws, row, col, typed->number + (typed->date1904 ? 1462 : 0),
                                   data_format(data_date, "yyyy-mm-dd hh:mm:ss"));
            break;
          case TypedValue::Kind::Time:
            worksheet_write_number(ws, row, col, typed->number, data_format(data_time, "hh:mm:ss"));
            break;
          case TypedValue::Kind::Duration:
            worksheet_write_number(ws, row, col, typed->number, data_format(data_duration, "[h]:mm:ss"));
            break;
          case TypedValue::Kind::Error:
            break;  // the library writes no error cells: checked apart
        }
      } else if (cell) {
        worksheet_write_string(ws, row, col, kept_literal(*cell).c_str(), nullptr);
      }
      ++col;
    });
  }
  ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
}

// The value of an attribute in a start tag's text, or "" (read by hand: std::regex recurses once
// per character, too deep for the long texts).
std::string attribute(std::string_view tag, std::string_view name) {
  std::string key(" ");
  key.append(name);
  key.append("=\"");
  const std::size_t at = tag.find(key);
  if (at == std::string_view::npos) return std::string();
  const std::size_t begin = at + name.size() + 3;
  return std::string(tag.substr(begin, tag.find('"', begin) - begin));
}

// Calls f(tag text, end of the tag) for every start tag "<{name} " in xml from position from on.
template <class F>
void for_each_tag(const std::string& xml, std::string_view name, std::size_t from, F f) {
  std::string start("<");
  start.append(name);
  start.push_back(' ');
  for (std::size_t at = xml.find(start, from); at != std::string::npos; at = xml.find(start, at + 1)) {
    const std::size_t tag_end = xml.find('>', at);
    f(std::string_view(xml.data() + at, tag_end - at), tag_end);
  }
}

// A number cell's "<v>…</v>" with its value written as "%.16G" writes it.
std::string at_sixteen_digits(const std::string& content) {
  if (content.rfind("<v>", 0) != 0) return content;
  char digits[40];
  std::snprintf(digits, sizeof digits, "%.16G", std::strtod(content.c_str() + 3, nullptr));
  return "<v>" + std::string(digits) + "</v>";
}

// Whether a text is a whole number text ("0.30000000000000004", "1E+20").
bool is_number_text(const std::string& text) {
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0';
}

// Whether two texts read back from the two workbooks are the same, numbers at 16 digits.
bool same_read_back(Cell a, Cell b) {
  if (a == b) return true;
  if (!a || !b) return false;
  const std::string x(*a), y(*b);
  return is_number_text(x) && is_number_text(y) && at_sixteen_digits("<v>" + x + "</v>") == at_sixteen_digits("<v>" + y + "</v>");
}

// Every cell of the sheet by reference: its type, its number format's code (through its style)
// and its value or text, as the XML holds them.
std::map<std::string, std::string> cells_of(const std::string& path) {
  ZipArchive zip(path, "book.xlsx");
  const std::string styles = zip.read_all("xl/styles.xml");
  std::map<std::string, std::string> codes = {{"0", "General"}};
  for_each_tag(styles, "numFmt", 0, [&](std::string_view tag, std::size_t) {
    codes[attribute(tag, "numFmtId")] = attribute(tag, "formatCode");
  });
  std::vector<std::string> format_of_style;
  for_each_tag(styles, "xf", styles.find("<cellXfs"),
               [&](std::string_view tag, std::size_t) { format_of_style.push_back(codes[attribute(tag, "numFmtId")]); });

  const std::string sheet = zip.read_all("xl/worksheets/sheet1.xml");
  std::map<std::string, std::string> cells;
  for_each_tag(sheet, "c", 0, [&](std::string_view tag, std::size_t tag_end) {
    std::string content;
    if (tag.back() != '/') content = sheet.substr(tag_end + 1, sheet.find("</c>", tag_end) - tag_end - 1);
    if (attribute(tag, "t").empty()) content = at_sixteen_digits(content);
    const std::string style = attribute(tag, "s");
    const std::string format = style.empty() ? "General" : format_of_style.at(std::stoul(style));
    std::string& seen = cells[attribute(tag, "r")];
    seen.append(attribute(tag, "t")).append("|").append(format).append("|").append(content);
  });
  return cells;
}

// The sheet's dimension, which readers such as openpyxl's read-only mode take for the size of every row.
std::string dimension_of(const std::string& path) {
  ZipArchive zip(path, "book.xlsx");
  const std::string sheet = zip.read_all("xl/worksheets/sheet1.xml");
  const std::size_t at = sheet.find("<dimension ref=\"");
  if (at == std::string::npos) return {};
  const std::size_t begin = at + 16;
  return sheet.substr(begin, sheet.find('"', begin) - begin);
}

bool last_row_has_cells(const Table& table) {
  if (table.row_count() == 0) return true;
  bool any = false;
  table.row(table.row_count() - 1).for_each([&](Cell c) { any |= c.has_value() && !c->empty(); });
  return any;
}

void expect_same_workbooks(const Table& table) {
  TempDir dir;
  const std::string ours = dir.file("ours.xlsx");
  const std::string theirs = dir.file("theirs.xlsx");
  excel_write(table, ours, SheetSelector{});
  reference_write(table, theirs);
  // Rows of missing cells at the end are counted in the program's dimension, not in libxlsxwriter's.
  if (last_row_has_cells(table)) {
    EXPECT_EQ(dimension_of(ours), dimension_of(theirs));
  }
  auto mine = cells_of(ours);
  const auto expected = cells_of(theirs);
  // Kept error values, which the library cannot write, are error cells holding their text.
  for (std::size_t r = 0; r < table.row_count(); ++r) {
    std::uint32_t column = 0;
    table.row(r).for_each_typed([&](Cell cell, const TypedValue* typed) {
      if (typed && typed->kind == TypedValue::Kind::Error) {
        const std::string ref = column_letters(column) + std::to_string(r + 2);
        EXPECT_EQ(mine[ref], "e|General|<v>" + std::string(*cell) + "</v>") << ref;
        mine.erase(ref);
      }
      ++column;
    });
  }
  EXPECT_EQ(mine.size(), expected.size());
  for (const auto& [ref, cell] : expected) {
    const auto it = mine.find(ref);
    ASSERT_NE(it, mine.end()) << ref;
    // Long texts are shown by their start and their length.
    if (it->second != cell)
      ADD_FAILURE() << ref << ": " << it->second.substr(0, 120) << " (" << it->second.size() << " bytes) instead of "
                    << cell.substr(0, 120) << " (" << cell.size() << " bytes)";
  }
  const Table a = excel_read(ours);
  const Table b = excel_read(theirs);
  EXPECT_EQ(a.column_names(), b.column_names());
  ASSERT_EQ(a.row_count(), b.row_count());
  for (std::size_t r = 0; r < a.row_count(); ++r) {
    for (std::size_t c = 0; c < a.column_count(); ++c)
      ASSERT_TRUE(same_read_back(a.cell(r, c), b.cell(r, c)))
          << r << "," << c << ": " << a.cell(r, c).value_or("(missing)") << " and " << b.cell(r, c).value_or("(missing)");
  }
}

ColumnName typed(Kind kind, std::string text, double number, bool date1904 = false) {
  return ColumnName{kind, std::move(text), number, date1904};
}

TEST(XlsxWriterComparison, TrickyTablesGiveTheSameCells) {
  struct Case {
    const char* name;
    std::vector<ColumnName> header;
    std::vector<std::vector<Cell>> rows;
  };
  const std::string many_escapes = std::string(3000, '&') + std::string(3000, '<') + std::string(3000, '\r');
  const std::string long_text(32767, 'x');
  const Case cases[] = {
      {"markup, white space and line ends",
       {ColumnName::of_text("a&b"), ColumnName::of_text(" <b> "), ColumnName::of_text("\"q'\"")},
       {{Cell{"a&b<c>d"}, Cell{"]]>"}, Cell{"&amp; &#13;"}},
        {Cell{" lead"}, Cell{"trail "}, Cell{"\ttab"}},
        {Cell{"nl\n"}, Cell{"cr\r"}, Cell{"cr\r\nlf\n"}},
        {Cell{"\n"}, Cell{" "}, Cell{"x\ty"}}}},
      {"texts that look like other values or escapes",
       {ColumnName::of_text("v"), ColumnName::of_text("_x0041_"), ColumnName::of_text("w")},
       {{Cell{"=1+1"}, Cell{"007"}, Cell{"#N/A"}},
        {Cell{"_x0041_"}, Cell{"_X00aF_ and _x12_"}, Cell{"__x0041__"}},
        {Cell{"TRUE"}, Cell{"1e5"}, Cell{"2024-01-05"}}}},
      {"missing cells, empty texts and rows of missing cells",
       {ColumnName::of_text("a"), ColumnName::of_text("b"), ColumnName::of_text("c")},
       {{Cell{}, Cell{"x"}, Cell{}},
        {Cell{}, Cell{}, Cell{}},
        {Cell{""}, Cell{"y"}, Cell{""}},
        {Cell{"z"}, Cell{}, Cell{}},
        {Cell{}, Cell{}, Cell{}},
        {Cell{""}, Cell{}, Cell{}}}},
      {"other scripts and long texts",
       {ColumnName::of_text("城市"), ColumnName::of_text("😀"), ColumnName::of_text("long")},
       {{Cell{"北京"}, Cell{"𝄞 emoji 😀"}, Cell{long_text}}, {Cell{"ｶﾀｶﾅ"}, Cell{"é́"}, Cell{many_escapes}}}},
      {"typed header cells",
       {typed(Kind::Number, "0", 0), typed(Kind::Number, "-1.5", -1.5), typed(Kind::Number, "1e+20", 1e20),
        typed(Kind::Number, "1e-07", 1e-7), typed(Kind::Number, "0.30000000000000004", 0.1 + 0.2),
        typed(Kind::Number, "123456789012345680", 123456789012345678.0), typed(Kind::Boolean, "False", 0),
        typed(Kind::Boolean, "True", 1), typed(Kind::DateTime, "2024-01-05 08:30:00", 45296.354166666664),
        typed(Kind::DateTime, "2024-01-05 00:00:00", 45296 - 1462, true), typed(Kind::Time, "08:30:00", 0.354),
        typed(Kind::Duration, "1 day, 12:00:00", 1.5), typed(Kind::None, "", 0), ColumnName::of_text("")},
       {{Cell{"1"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Table table(c.header);
    for (const auto& row : c.rows) table.add_row(row);
    expect_same_workbooks(table);
  }
}

TEST(XlsxWriterComparison, WideTablesGiveTheSameCells) {
  for (const std::size_t columns : {27u, 703u, 16384u}) {
    SCOPED_TRACE(columns);
    std::vector<ColumnName> names;
    for (std::size_t c = 0; c < columns; ++c) {
      std::string name = "c";
      name += std::to_string(c);
      names.push_back(ColumnName::of_text(std::move(name)));
    }
    Table table(names);
    std::vector<std::string> texts;
    for (std::size_t c = 0; c < columns; ++c) texts.push_back(std::to_string(c));
    for (std::size_t r = 0; r < 3; ++r) {
      std::vector<Cell> row(columns);
      for (std::size_t c = r; c < columns; c += 5) row[c] = Cell{texts[c]};
      table.add_row(row);
    }
    expect_same_workbooks(table);
  }
}

// Cells that kept their type: numbers with every digit, truth values, dates of both systems,
// times, durations, and values no number cell holds, which go out as their texts.
TEST(XlsxWriterComparison, TypedDataCellsGiveTheSameCells) {
  using K = TypedValue::Kind;
  const TypedValue values[] = {
      {K::Number, 0, false},
      {K::Number, -1.5, false},
      {K::Number, 0.1 + 0.2, false},
      {K::Number, 123456789012345678.0, false},
      {K::Number, 1e-300, false},
      {K::Number, std::numeric_limits<double>::infinity(), false},
      {K::Number, std::numeric_limits<double>::quiet_NaN(), false},
      {K::Boolean, 1, false},
      {K::Boolean, 0, false},
      {K::DateTime, 45296.354166666664, false},
      {K::DateTime, 45296 - 1462, true},
      {K::Time, 0.5, false},
      {K::Duration, -1.5, false},
      {K::Duration, 36.25, false},
  };
  Table table(make_unique_names(std::vector<std::string>{"v", "text", "after"}));
  for (const TypedValue& v : values) {
    table.add_typed_cell(v, "text form");
    table.add_cell("007");
    table.add_missing();
    table.end_row();
  }
  expect_same_workbooks(table);
}

// A kept number is written with the fewest digits that read back as exactly its value.
TEST(XlsxWriterComparison, KeptNumbersReadBackToTheBit) {
  using K = TypedValue::Kind;
  const TypedValue values[] = {
      {K::Number, 0.1 + 0.2, false},          {K::Number, 1.0 / 7, false},
      {K::Number, 9007199254740993.0, false}, {K::Number, 123456789012345678.0, false},
      {K::Number, 5e-324, false},             {K::Number, std::numeric_limits<double>::max(), false},
      {K::Number, -0.0, false},               {K::DateTime, 45296.354166666664, false},
      {K::Time, 0.1 + 0.2, false},            {K::Duration, 1.0 / 3, false},
  };
  Table table(make_unique_names(std::vector<std::string>{"v"}));
  for (const TypedValue& v : values) {
    table.add_typed_cell(v, "text form");
    table.end_row();
  }
  TempDir dir;
  const std::string path = dir.file("kept.xlsx");
  excel_write(table, path, SheetSelector{});
  const std::string sheet = ZipArchive(path, "kept.xlsx").read_all("xl/worksheets/sheet1.xml");
  std::size_t row = 0;
  for (std::size_t at = sheet.find("<v>", sheet.find("<row r=\"2\"")); at != std::string::npos;
       at = sheet.find("<v>", at + 1), ++row) {
    ASSERT_LT(row, std::size(values));
    const std::string digits = sheet.substr(at + 3, sheet.find("</v>", at) - at - 3);
    const double read = std::strtod(digits.c_str(), nullptr);
    EXPECT_EQ(std::memcmp(&read, &values[row].number, sizeof read), 0) << digits;
  }
  EXPECT_EQ(row, std::size(values));
}

// Every workbook of the corpus, read as the program reads it (with and without its types), written
// both ways.
TEST(XlsxWriterComparison, CorpusTablesGiveTheSameCells) {
  const std::string any = testing::corpus_file("types_smorgasbord.xlsx");
  if (any.empty()) GTEST_SKIP() << "the corpus is absent";
  std::vector<std::string> books;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(parent_of(any)))) {
    const std::string ext = e.path().extension().string();
    if (ext == ".xlsx" || ext == ".xlsm" || ext == ".xls") books.push_back(e.path().string());
  }
  std::sort(books.begin(), books.end());
  std::size_t compared = 0;
  for (const std::string& book : books) {
    for (const CellTypes types : {CellTypes::AsText, CellTypes::Kept}) {
      SCOPED_TRACE(book + (types == CellTypes::Kept ? ", types kept" : ""));
      Table table;
      try {
        table = excel_read(book, SheetSelector{}, std::nullopt, types);
      } catch (const SplitError&) {
        continue;  // a damaged input, refused before anything is written
      }
      expect_same_workbooks(table);
      ++compared;
    }
  }
  EXPECT_GT(compared, 0u);
}

}  // namespace
}  // namespace tessaline
