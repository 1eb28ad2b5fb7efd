/*
 * Checks excel_write mainly by round trip: a table is written into a temporary folder, read back
 * with excel_read, and its names and cells are compared with what went in. Styles cannot be seen
 * that way, so one test opens the zip archive and picks the sheet and style XML apart with the
 * small regex helpers. Failure tests compare the error text and then list the folder, since a
 * refused write must leave neither an output nor a temporary file. Tests share no state, as each
 * makes its own TempDir, and loops that write several cases make a new one per case. Because the
 * round trip relies on excel_read, a change in the reader can fail these tests too.
 */
#include "engine/workbook/xlsx/xlsx_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/split_error.h"
#include "engine/workbook/workbook.h"
#include "engine/workbook/xlsx/xlsx_zip.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::list_folder;
using ::testing::StrEq;
using testing::TempDir;
using ::testing::ThrowsMessage;

using Kind = ColumnName::Kind;

// Builds a header name that carries a kind and a numeric value besides its text. For dates the
// number is a day serial, counted in the 1904 system when date1904 is set and in the 1900 system
// otherwise.
ColumnName typed(Kind kind, std::string text, double number, bool date1904 = false) {
  return ColumnName{kind, std::move(text), number, date1904};
}

// The columns go to the constructor first and the rows are added afterwards, in order. All names
// are of the text kind, so tests that need typed headers build their columns with typed() instead.
Table text_table(const std::vector<std::string>& names, const std::vector<std::vector<Cell>>& rows) {
  std::vector<ColumnName> columns;
  for (const auto& n : names) columns.push_back(ColumnName::of_text(n));
  Table t(std::move(columns));
  for (const auto& r : rows) t.add_row(r);
  return t;
}

// Flattens a table into nested vectors so that one EXPECT_EQ compares its shape, its order and the
// difference between a missing cell and a present one.
std::vector<std::vector<Cell>> rows_of(const Table& t) {
  std::vector<std::vector<Cell>> rows;
  for (std::size_t r = 0; r < t.row_count(); ++r) {
    std::vector<Cell> row;
    t.row(r).for_each([&](Cell c) { row.push_back(c); });
    rows.push_back(std::move(row));
  }
  return rows;
}

// The count is of units, not bytes or characters: repeat("中", 2) is two characters but six bytes
// in UTF-8. A count of zero gives an empty string.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(XlsxWriter, WritesHeaderCellsByKind) {
  TempDir dir;
  const std::string path = dir.file("out.xlsx");
  // Serial 45296 is 2024-01-05, and 08:30 is 8.5 / 24 = 0.354166… of a day. The 1904 system starts
  // 1462 days later, so the same date is 45296 - 1462 = 43834 there, and the writer has to add the
  // difference back.
  const std::vector<ColumnName> names = {
      ColumnName::of_text("城市"),
      typed(Kind::Number, "2024", 2024),
      typed(Kind::Boolean, "True", 1),
      typed(Kind::DateTime, "2024-01-05 08:30:00", 45296.354166666664),
      typed(Kind::DateTime, "2024-01-05 00:00:00", 45296 - 1462, true),
      typed(Kind::Time, "08:30:00", 0.3541666666666667),
      typed(Kind::Duration, "1 day, 12:00:00", 1.5),
      typed(Kind::None, "", 0),
      ColumnName::of_text("NA"),
  };
  // An empty row sequence still produces the header row, which is why the read below finds all the
  // columns and no rows.
  excel_write(names, RowSequence{}, path, SheetSelector{});

  const Table back = excel_read(path);
  ASSERT_EQ(back.column_count(), names.size());
  EXPECT_EQ(back.row_count(), 0u);
  struct Expected {
    Kind kind;
    const char* text;
    double number;
  };
  // Entries match names by index. The name without a kind sits at index 7, counted from zero,
  // hence "Unnamed: 7", while "NA" must stay ordinary text and not be taken for a missing name.
  const Expected expected[] = {
      {Kind::Text, "城市", 0},
      {Kind::Number, "2024", 2024},
      {Kind::Boolean, "True", 1},
      {Kind::DateTime, "2024-01-05 08:30:00", 45296.354166666664},
      // Written in the 1900 system, which the library uses.
      {Kind::DateTime, "2024-01-05 00:00:00", 45296},
      // A time of day goes out as its text.
      {Kind::Text, "08:30:00", 0},
      // A duration goes out as days under the number format "0", which reads back as a number.
      {Kind::Number, "1.5", 1.5},
      {Kind::Text, "Unnamed: 7", 0},
      {Kind::Text, "NA", 0},
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    const ColumnName& got = back.column_names()[i];
    EXPECT_EQ(got.kind, expected[i].kind);
    EXPECT_EQ(got.text, expected[i].text);
    // For text names the number carries no meaning, so it is compared only for the other kinds.
    if (expected[i].kind != Kind::Text) {
      EXPECT_DOUBLE_EQ(got.number, expected[i].number);
    }
    EXPECT_FALSE(got.date1904);
  }
}

// The elements <tag ...>...</tag> or <tag .../> inside the first <list>...</list> of xml, in order.
std::vector<std::string> elements(const std::string& xml, const std::string& list, const std::string& tag) {
  // The opening tag is searched without its closing bracket so that a list with attributes, such
  // as a count, is found too. A list that is absent or self-closing has no end tag and gives an
  // empty result.
  const std::size_t begin = xml.find("<" + list);
  const std::size_t end = xml.find("</" + list + ">", begin);
  std::vector<std::string> found;
  if (begin == std::string::npos || end == std::string::npos) return found;
  const std::string body = xml.substr(begin, end - begin);
  // After the tag name only whitespace, a slash or a bracket may follow, so asking for "xf" does
  // not match a longer name that starts with it. The attribute part is lazy: a greedy one would
  // swallow the slash of a self-closing element, and the match would then run on to the end tag of
  // a later element.
  const std::regex element("<" + tag + "(\\s[^>]*?)?(/>|>[\\s\\S]*?</" + tag + ">)");
  for (std::sregex_iterator it(body.begin(), body.end(), element), stop; it != stop; ++it) found.push_back(it->str());
  return found;
}

// The whitespace required before the name keeps a short name such as "s" from matching the tail of
// a longer attribute. The value comes back as it stands in the XML, with entities undecoded, and
// an absent attribute gives an empty string, just as an empty one does.
std::string attribute(const std::string& element, const std::string& name) {
  std::smatch m;
  const std::regex re("\\s" + name + "=\"([^\"]*)\"");
  return std::regex_search(element, m, re) ? m[1].str() : std::string();
}

TEST(XlsxWriter, StylesTheHeaderRowOnlyAndSkipsMissingCells) {
  TempDir dir;
  const std::string path = dir.file("out.xlsx");
  const std::vector<ColumnName> names = {ColumnName::of_text("名称"), typed(Kind::DateTime, "", 45296),
                                         typed(Kind::Duration, "", 1.5), typed(Kind::None, "", 0)};
  Table table(names);
  // Row 2 of the sheet is full, so it shows that typed headers do not pass their style down the
  // column. Row 3 has only its second cell, so B3 is the single cell expected there.
  table.add_row({Cell{"a"}, Cell{"b"}, Cell{"c"}, Cell{"d"}});
  table.add_row({Cell{}, Cell{"x"}, Cell{}, Cell{}});
  excel_write(table, path, SheetSelector{});

  ZipArchive zip(path, "out.xlsx");
  const std::string sheet = zip.read_all("xl/worksheets/sheet1.xml");
  const std::string styles = zip.read_all("xl/styles.xml");
  // A cell's style attribute is a zero-based index into cellXfs, and each xf in turn holds indexes
  // into fonts and borders. The order in which elements() returns its matches is therefore
  // essential to the lookups below.
  const auto xfs = elements(styles, "cellXfs", "xf");
  const auto fonts = elements(styles, "fonts", "font");
  const auto borders = elements(styles, "borders", "border");
  std::map<std::string, std::string> codes;  // custom number formats by id
  for (const auto& f : elements(styles, "numFmts", "numFmt"))
    codes[attribute(f, "numFmtId")] = attribute(f, "formatCode");

  std::map<std::string, std::string> style_of;  // cell reference -> style index ("" for none)
  for (const auto& c : elements(sheet, "sheetData", "c")) style_of[attribute(c, "r")] = attribute(c, "s");
  // An empty code stands for the general format, expected for the text name and for the one
  // without a kind.
  const char* expected_codes[] = {"", "YYYY-MM-DD HH:MM:SS", "0", ""};
  const char* header_cells[] = {"A1", "B1", "C1", "D1"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(header_cells[i]);
    ASSERT_TRUE(style_of.count(header_cells[i]));
    // A header cell without a style attribute gives an empty string here, on which stoul throws,
    // so an unstyled header fails the test rather than passing as style 0.
    const std::size_t s = std::stoul(style_of[header_cells[i]]);
    ASSERT_LT(s, xfs.size());
    const std::string& xf = xfs[s];
    EXPECT_NE(fonts.at(std::stoul(attribute(xf, "fontId"))).find("<b/>"), std::string::npos);
    const std::string& border = borders.at(std::stoul(attribute(xf, "borderId")));
    for (const char* side : {"left", "right", "top", "bottom"}) {
      SCOPED_TRACE(side);
      // The border element itself serves as the enclosing list, and each side is looked up inside
      // it. A side that is absent makes at(0) throw, which also fails the test.
      EXPECT_EQ(attribute(elements(border, "border", side).at(0), "style"), "thin");
    }
    EXPECT_NE(xf.find("horizontal=\"center\""), std::string::npos);
    EXPECT_NE(xf.find("vertical=\"top\""), std::string::npos);
    const std::string id = attribute(xf, "numFmtId");
    // Number formats are looked up by id, not by position. Id 0 is the built-in general format,
    // which has no entry among the custom ones, so it is mapped to the empty code.
    EXPECT_EQ(id == "0" ? std::string() : codes[id], expected_codes[i]);
  }
  for (const char* data : {"A2", "B2", "C2", "D2"}) {
    SCOPED_TRACE(data);
    ASSERT_TRUE(style_of.count(data));
    // Data cells may leave the style out or name index 0, the default; both count as unstyled.
    EXPECT_TRUE(style_of[data].empty() || style_of[data] == "0");
  }
  // Missing cells are not written at all, not even as empty cells.
  for (const char* missing : {"A3", "C3", "D3"}) EXPECT_FALSE(style_of.count(missing)) << missing;
  EXPECT_TRUE(style_of.count("B3"));
}

TEST(XlsxWriter, WritesEveryDataCellAsTextAndLeavesMissingCellsEmpty) {
  TempDir dir;
  const std::string path = dir.file("out.xlsx");
  // These texts would change if they were stored as anything but text: "=1+1" could become a
  // formula, "007" would lose its zeros and "1.50" its last digit. Carriage returns are at risk as
  // well, because an XML parser turns a bare CR or a CR LF into a single LF unless it is escaped.
  const std::vector<std::vector<Cell>> rows = {
      {Cell{"=1+1"}, Cell{"007"}, Cell{"1.50"}},
      {Cell{"TRUE"}, Cell{"2024-01-05"}, Cell{"#DIV/0!"}},
      {Cell{}, Cell{}, Cell{}},  // a row of missing cells inside the table stays a row
      {Cell{" 前后空格 "}, Cell{}, Cell{"1e5"}},
      // Characters a reader would otherwise decode or normalise.
      {Cell{"a_x000D_b"}, Cell{"_x005F_"}, Cell{"_X00aF_ and _x12_"}},
      {Cell{"tab\there"}, Cell{"lf\nand crlf\r\n"}, Cell{"cr\r"}},
      {Cell{"𝄞 emoji 😀"}, Cell{}, Cell{"末尾"}},
  };
  const Table table = text_table({"a", "b", "c"}, rows);
  excel_write(table, path, SheetSelector{});

  const Table back = excel_read(path);
  ASSERT_EQ(back.column_count(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(back.column_names()[i], table.column_names()[i]);
  // Missing cells have to come back missing, not as empty strings, and the row made up of them
  // must still be counted.
  EXPECT_EQ(rows_of(back), rows);
}

TEST(XlsxWriter, CutsLongTextsToTheCellLimitOnCharacterBoundaries) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string escape = "_x0041_";
  // In the mixed case "a中😀" is 1 + 1 + 2 = 4 units: 8191 repeats make 32764, "a中" brings that to
  // 32766, and the next emoji would need 32768. In the escape case the first underscore is written
  // as seven characters, so each repeat costs 13: 2520 repeats make 32760. The six characters
  // "_x0041" still fit, as without the closing underscore they need no escaping; adding it would
  // cost 13 again and overrun the limit.
  const Case cases[] = {
      {"at the limit", repeat("中", 32767), repeat("中", 32767)},
      {"one over", repeat("中", 32768), repeat("中", 32767)},
      // Counted in UTF-16 units: an emoji takes two.
      {"far over, mixed widths", repeat("a中😀", 20000), repeat("a中😀", 8191) + "a中"},
      // Escaping makes the text longer for the library, which counts the escaped form.
      {"escapes near the limit", repeat(escape, 5000), repeat(escape, 2520) + "_x0041"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("long.xlsx");
    excel_write(text_table({"long"}, {{Cell{c.text}}}), path, SheetSelector{});
    const Table back = excel_read(path);
    ASSERT_EQ(back.row_count(), 1u);
    ASSERT_TRUE(back.cell(0, 0).has_value());
    EXPECT_EQ(std::string(*back.cell(0, 0)), c.expected);
  }
}

// A cell holds 32,767 UTF-16 units: a longer text is cut there (a character past U+FFFF kept whole
// or not at all), or, when long texts are refused, fails naming the cell and its length, leaving
// no file; nothing shorter is cut either way.
TEST(XlsxWriter, CountsTheCellLimitInUtf16UnitsToCutOrRefuse) {
  const std::string emoji = "😀";
  struct Case {
    const char* name;
    std::string text;
    std::string cut;    // what the cut keeps
    std::size_t units;  // the length a refusal names, 0 when the text fits
  };
  // With one "x" in front, 16383 emoji end exactly at 1 + 32766 = 32767 units. With "xx" the last
  // emoji would occupy units 32767 and 32768, so it is dropped whole and the kept text is 32766
  // units long, one short of the limit.
  const Case cases[] = {
      {"BMP at the limit", repeat("中", 32767), repeat("中", 32767), 0},
      {"BMP one over", repeat("中", 32768), repeat("中", 32767), 32768},
      {"astral at the limit", std::string("x").append(repeat(emoji, 16383)),
       std::string("x").append(repeat(emoji, 16383)), 0},
      {"astral one over", repeat(emoji, 16384), repeat(emoji, 16383), 32768},
      {"astral pair straddling the limit", std::string("xx").append(repeat(emoji, 16383)),
       std::string("xx").append(repeat(emoji, 16382)), 32768},
      {"astral, twice the limit in units", repeat(emoji, 20000), repeat(emoji, 16383), 40000},
      {"BMP far over", repeat("x", 40000), repeat("x", 32767), 40000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("long.xlsx");
    // The text in the second column of the second data row: cell B3.
    const Table table = text_table({"a", "long"}, {{Cell{"1"}, Cell{"short"}}, {Cell{"2"}, Cell{c.text}}});
    excel_write(table, path, SheetSelector{});
    const Table back = excel_read(path);
    ASSERT_EQ(back.row_count(), 2u);
    ASSERT_TRUE(back.cell(1, 1).has_value());
    EXPECT_EQ(std::string(*back.cell(1, 1)), c.cut);

    const std::string refused = dir.file("refused.xlsx");
    // A text that fits must be written unchanged under Refuse as well, so it is compared with the
    // original text and the refusal check is skipped.
    if (c.units == 0) {
      excel_write(table, refused, SheetSelector{}, LongCells::Refuse);
      EXPECT_EQ(std::string(*excel_read(refused).cell(1, 1)), c.text);
      continue;
    }
    EXPECT_THAT([&] { excel_write(table, refused, SheetSelector{}, LongCells::Refuse); },
                ThrowsMessage<SplitError>(StrEq("写入工作簿 " + refused + " 失败：单元格 B3 的文本长 " +
                                                std::to_string(c.units) +
                                                " 个字符（按 UTF-16 计），超过单元格的上限 32767 "
                                                "个；为免截断，未写出此文件，请改用 CSV 输出")));
    // The first, cutting write left long.xlsx in the folder, so it is the only name that may
    // remain after the refusal.
    EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{"long.xlsx"});
  }
  // A column name is a cell too: refused whole rather than cut.
  TempDir dir;
  const std::string path = dir.file("name.xlsx");
  EXPECT_THAT(
      [&] {
        excel_write(text_table({"a", repeat("名", 32768)}, {}), path, SheetSelector{}, LongCells::Refuse);
      },
      ThrowsMessage<SplitError>(::testing::HasSubstr("单元格 B1 的文本长 32768 个字符")));
  EXPECT_TRUE(list_folder(dir.path()).empty());
}

TEST(XlsxWriter, CutsLongHeaderNamesBeforeTheirEndingAndKeepsThemUnique) {
  const std::string x = repeat("x", 40000);
  struct Case {
    const char* name;
    std::vector<std::string> header;  // as read, before names are made unique
    std::vector<std::string> written;
  };
  // The suffix counts towards the limit: 32765 characters plus ".1" make 32767. In the second case
  // the names differ only at character 40001, so they are distinct before the cut and equal after
  // it, and the writer has to add a suffix itself. In the third, the first name fits untouched and
  // the second collides with it once cut.
  const Case cases[] = {
      {"repeated long names keep their .n",
       {x, x, x, "x"},
       {repeat("x", 32767), repeat("x", 32765) + ".1", repeat("x", 32765) + ".2", "x"}},
      {"long names alike in their first characters",
       {x + "a", x + "b"},
       {repeat("x", 32767), repeat("x", 32765) + ".1"}},
      {"a cut name meeting a short one",
       {repeat("中", 32767), repeat("中", 32767) + "国"},
       {repeat("中", 32767), repeat("中", 32765) + ".1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("long.xlsx");
    // Names are made unique at full length first, so the writer receives suffixes at the very end
    // of names that it then has to shorten.
    excel_write(Table(make_unique_names(c.header)), path, SheetSelector{});
    const Table t = excel_read(path);
    std::vector<std::string> back;
    for (const ColumnName& n : t.column_names()) back.push_back(n.text);
    EXPECT_EQ(back, c.written);
  }
}

// Like every failure, a control character leaves nothing under the output's name (an older file of
// that name keeps its bytes) and no temporary file beside it.
TEST(XlsxWriter, ControlCharacterFailsNamingTheCellAndLeavesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> header;
    std::vector<std::vector<Cell>> rows;
    std::string message;
  };
  // The literal after \x1F is split because a hex escape takes in every hex digit that follows,
  // and "b" is one. U+0000 is passed with an explicit length, since a plain C string would end at
  // it. Row numbers in the messages count the header as row 1, so the second data row is row 3.
  const Case cases[] = {
      {"U+0001 in B3",
       {"a", "b"},
       {{Cell{"1"}, Cell{"2"}}, {Cell{"3"}, Cell{"x\x01y"}}, {Cell{"5"}, Cell{"6"}}},
       "单元格 B3 含有无法写入工作簿的控制字符 U+0001"},
      {"U+001F in A2",
       {"a", "b"},
       {{Cell{"a\x1F"
              "b"},
         Cell{"2"}}},
       "单元格 A2 含有无法写入工作簿的控制字符 U+001F"},
      {"U+000B in B2", {"a", "b"}, {{Cell{"ok"}, Cell{"\v"}}}, "单元格 B2 含有无法写入工作簿的控制字符 U+000B"},
      {"U+0000 in A2",
       {"a", "b"},
       {{Cell{std::string_view("\0", 1)}}},
       "单元格 A2 含有无法写入工作簿的控制字符 U+0000"},
      {"U+0008 in the header's B1",
       {"ok", "bad\x08"},
       {{Cell{"1"}, Cell{"2"}}},
       "单元格 B1 含有无法写入工作簿的控制字符 U+0008"},
  };
  for (const auto& c : cases) {
    // Each case runs once with no file at the target and once over an existing one, because a
    // failed write must not touch the older file in either its name or its bytes.
    for (const bool older : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (older ? ", over an older file" : ""));
      TempDir dir;
      const std::string path = dir.file("ctl.xlsx");
      if (older) dir.write("ctl.xlsx", "old");
      const Table table = text_table(c.header, c.rows);
      EXPECT_THAT([&] { excel_write(table, path, SheetSelector{}); },
                  ThrowsMessage<SplitError>(StrEq("写入工作簿 " + path + " 失败：" + c.message)));
      EXPECT_EQ(list_folder(dir.path()), older ? std::vector<std::string>{"ctl.xlsx"} : std::vector<std::string>{});
      if (older) {
        EXPECT_EQ(testing::read_bytes(path), "old");
      }
    }
  }
}

TEST(XlsxWriter, NamesTheSheetAfterANameSelectorOnly) {
  struct Case {
    SheetSelector sheet;
    const char* sheet_name;
  };
  // A position only says which sheet to pick, so even position 3 or -1 yields a workbook whose
  // sheet is called Sheet1.
  const Case cases[] = {
      {SheetSelector::name("汇总"), "汇总"},   {SheetSelector::name("Sheet 2 (copy)"), "Sheet 2 (copy)"},
      {SheetSelector::position(0), "Sheet1"},  {SheetSelector::position(3), "Sheet1"},
      {SheetSelector::position(-1), "Sheet1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sheet_name);
    TempDir dir;
    const std::string path = dir.file("out.xlsx");
    excel_write(text_table({"a"}, {{Cell{"1"}}}), path, c.sheet);
    // Selecting by name on the way back is what checks the name that was written.
    const Table back = excel_read(path, SheetSelector::name(c.sheet_name));
    EXPECT_EQ(back.row_count(), 1u);
  }
}

TEST(XlsxWriter, RefusesAnInvalidSheetNameBeforeWriting) {
  struct Case {
    std::string name;
    std::string message;
  };
  // Tab is refused here although a data cell may contain one. The literal "a\x01" "b" is split so
  // that the "b" does not become part of the hex escape.
  const Case cases[] = {
      {"a/b", "工作表名称“a/b”无效：不能含有 [ ] : * ? / \\ 这些字符"},
      {"[x]", "工作表名称“[x]”无效：不能含有 [ ] : * ? / \\ 这些字符"},
      {"'q'", "工作表名称“'q'”无效：不能以单引号开头或结尾"},
      {"\x1F表", "工作表名称“\x1F表”无效：不能含有控制字符"},
      {"a\x01" "b", "工作表名称“a\x01" "b”无效：不能含有控制字符"},
      {"a\tb", "工作表名称“a\tb”无效：不能含有控制字符"},
      {repeat("表", 32), "工作表名称“" + repeat("表", 32) + "”无效：长度超过 31 个字符"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("out.xlsx");
    EXPECT_THAT([&] { excel_write(text_table({"a"}, {}), path, SheetSelector::name(c.name)); },
                ThrowsMessage<SplitError>(StrEq(c.message)));
    EXPECT_TRUE(list_folder(dir.path()).empty());
  }
  // 31 characters are allowed.
  TempDir dir;
  const std::string path = dir.file("out.xlsx");
  // The limit counts characters, not bytes: 31 of these take 93 bytes in UTF-8 and are still
  // accepted.
  excel_write(text_table({"a"}, {}), path, SheetSelector::name(repeat("表", 31)));
  EXPECT_EQ(excel_read(path, SheetSelector::name(repeat("表", 31))).column_count(), 1u);
}

TEST(XlsxWriter, ReportsAnUnwritablePathWithTheSystemReason) {
  TempDir dir;
  // The parent folder is deliberately never created, so this also pins down that excel_write does
  // not create it.
  const std::string missing_folder = join_path(dir.file("没有这个文件夹"), "out.xlsx");
  EXPECT_THAT([&] { excel_write(text_table({"a"}, {}), missing_folder, SheetSelector{}); },
              ThrowsMessage<SplitError>(StrEq("无法写入文件 " + missing_folder + "：文件或文件夹不存在")));
  // Here the target path exists but is a folder, which must be reported as such and left in place.
  create_folders(dir.file("folder.xlsx"));
  const std::string folder = dir.file("folder.xlsx");
  EXPECT_THAT([&] { excel_write(text_table({"a"}, {}), folder, SheetSelector{}); },
              ThrowsMessage<SplitError>(StrEq("无法写入文件 " + folder + "：这是一个文件夹")));
  EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{"folder.xlsx"});
}

TEST(XlsxWriter, RefusesTablesBeyondTheSheetSize) {
  TempDir dir;
  const std::string path = dir.file("big.xlsx");
  std::vector<std::vector<Cell>> thousand(1000, std::vector<Cell>{Cell{"x"}});
  const Table rows_table = text_table({"a"}, thousand);
  RowSequence rows;
  // 1049 appends of 1000 rows make 1,049,000 data rows, and the header brings the total to the
  // 1,049,001 in the message. One append fewer would give 1,048,001, which fits.
  for (int i = 0; i < 1049; ++i) rows.append(rows_table);
  EXPECT_THAT(
      [&] { excel_write(rows_table.column_names(), rows, path, SheetSelector{}); },
      ThrowsMessage<SplitError>(StrEq("无法写入工作簿 " + path + "：共 1049001 行，超过工作表的上限 1048576 行")));
  // One column more than the 16384 allowed. No rows are needed, as the header alone is already too
  // wide.
  const std::vector<ColumnName> wide(16385, ColumnName::of_text("c"));
  EXPECT_THAT([&] { excel_write(wide, RowSequence{}, path, SheetSelector{}); },
              ThrowsMessage<SplitError>(StrEq("无法写入工作簿 " + path + "：共 16385 列，超过工作表的上限 16384 列")));
  EXPECT_TRUE(list_folder(dir.path()).empty());
}

TEST(XlsxWriter, ReplacesAnExistingFile) {
  TempDir dir;
  // The old content is not a workbook, so the read below can succeed only if the file was replaced
  // as a whole.
  const std::string path = dir.write("out.xlsx", "not a workbook");
  excel_write(text_table({"a"}, {{Cell{"new"}}}), path, SheetSelector{});
  const Table back = excel_read(path);
  ASSERT_EQ(back.row_count(), 1u);
  EXPECT_EQ(back.cell(0, 0), Cell{"new"});
  EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{"out.xlsx"});
}

TEST(XlsxWriter, WritesRowsOfARowSequenceInOrder) {
  TempDir dir;
  const std::string path = dir.file("out.xlsx");
  const Table table = text_table({"k", "v"}, {{Cell{"1"}, Cell{"a"}}, {Cell{"2"}, Cell{"b"}}, {Cell{"3"}, Cell{"c"}}});
  // Zero-based row indexes in the wanted order: row 2 holds "3" and row 0 holds "1", so the output
  // must follow this list and not the table.
  const std::vector<std::uint32_t> picked = {2, 0};
  RowSequence rows;
  rows.append(table, picked, 0, picked.size());
  // Adds row 1 of the table, the one holding "2", after the picked rows, so the sequence mixes
  // both ways of appending.
  rows.append(table, 1, 1);
  excel_write(table.column_names(), rows, path, SheetSelector{});
  const std::vector<std::vector<Cell>> expected = {
      {Cell{"3"}, Cell{"c"}}, {Cell{"1"}, Cell{"a"}}, {Cell{"2"}, Cell{"b"}}};
  EXPECT_EQ(rows_of(excel_read(path)), expected);
}

TEST(XlsxWriter, WritesATableWithoutColumns) {
  TempDir dir;
  const std::string path = dir.file("empty.xlsx");
  // A table with no columns has no header cells to write, yet the result must still be a workbook
  // that opens and reads back as empty.
  excel_write(Table{}, path, SheetSelector{});
  const Table back = excel_read(path);
  EXPECT_EQ(back.column_count(), 0u);
  EXPECT_EQ(back.row_count(), 0u);
}

}  // namespace
}  // namespace tessaline
