/*
 * Builds small .xlsx packages in temporary folders, some deliberately damaged or huge, reads them
 * back, and compares column names, rows or the exact error text. Most tests fill a WorkbookSpec,
 * turn it into a package with make_workbook, swap or remove single parts where needed, write it
 * out and read the path. Ordinary workbooks go through read_both, which runs the fast and the
 * expat sheet parser and requires equal tables; tests of refusals loop over the two parsers
 * instead, since both must raise the same message. The first sheet row supplies the column names,
 * so data row 0 is sheet row 2 throughout. The corpus tests at the end read stored workbooks and
 * skip themselves when that folder is absent.
 */
#include "engine/workbook/xlsx/xlsx_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/paths.h"
#include "engine/base/split_error.h"
#include "engine/workbook/workbook.h"
#include "engine/workbook/xlsx/xlsx_sheet.h"
#include "engine/workbook/xlsx/xlsx_xml.h"
#include "tests/engine/workbook/xls/compound_file_builder.h"
#include "tests/support/table_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_builder.h"

namespace tessaline {
namespace {

using testing::corpus_file;
using ::testing::HasSubstr;
using testing::inline_cell;
using testing::make_workbook;
using testing::number_cell;
using testing::row;
using testing::shared_cell;
using testing::SheetSpec;
using ::testing::StartsWith;
using ::testing::StrEq;
using testing::TempDir;
using ::testing::ThrowsMessage;
using testing::WorkbookSpec;

using testing::M;
using testing::Names;
using testing::names_of;
using testing::Rows;
using testing::rows_of;
using Kind = ColumnName::Kind;

// Writes under a fixed name unless one is given, because error messages quote the file name: tests
// that expect "in.xlsx" in a message rely on this default. A second call with the same directory
// and name targets the same path.
std::string write_book(const TempDir& dir, const WorkbookSpec& spec, const std::string& name = "in.xlsx") {
  const std::string path = dir.file(name);
  make_workbook(spec).write(path);
  return path;
}

// Reads with both sheet parsers and checks they agree.
Table read_both(const std::string& path, const SheetSelector& sheet = SheetSelector{},
                std::optional<std::size_t> nrows = std::nullopt) {
  // The comparisons are non-fatal, so a disagreement is recorded and the caller still gets the
  // fast parser's table to check further. A SplitError from either read passes through to the
  // caller; the corpus loop uses this to find the last sheet.
  Table fast = read_xlsx_with(path, sheet, nrows, SheetParser::Fast);
  const Table slow = read_xlsx_with(path, sheet, nrows, SheetParser::Expat);
  EXPECT_EQ(fast.column_names(), slow.column_names());
  EXPECT_EQ(rows_of(fast), rows_of(slow));
  return fast;
}

// The sheet name matters to callers: the message for a lost sheet part quotes “Sheet1”. The third
// field is the visibility state, here left blank, and the fourth the kind of sheet. Formats,
// shared strings and the 1904 flag can still be set on the returned spec before it is built.
WorkbookSpec one_sheet(std::string sheet_data) {
  WorkbookSpec spec;
  spec.sheets.push_back({"Sheet1", std::move(sheet_data), "", "worksheet"});
  return spec;
}

// Column A names the case and column B holds the cell under test, so a failing row identifies
// itself. Rows 2 to 16 of the sheet become the 15 expected rows, in the same order.
TEST(XlsxReader, ReadsEveryKindOfCell) {
  WorkbookSpec spec = one_sheet(
      row(1, inline_cell("A1", "kind") + inline_cell("B1", "value")) +
      row(2, inline_cell("A2", "shared") + shared_cell("B2", 0)) +
      row(3, inline_cell("A3", "rich shared") + shared_cell("B3", 1)) +
      row(4, inline_cell("A4", "phonetic") + shared_cell("B4", 2)) +
      row(5,
          inline_cell("A5", "inline runs") +
              R"(<c r="B5" t="inlineStr"><is><r><t>ab</t></r><r><rPr><b/></rPr><t xml:space="preserve"> c</t></r><rPh sb="0" eb="1"><t>X</t></rPh></is></c>)") +
      row(6, inline_cell("A6", "formula text") + R"(<c r="B6" t="str"><f>A1</f><v>k&amp;v</v></c>)") +
      row(7, inline_cell("A7", "formula, no result") + R"(<c r="B7" t="str"><f>A1</f></c>)") +
      row(8, inline_cell("A8", "boolean") + R"(<c r="B8" t="b"><v>1</v></c>)") +
      row(9, inline_cell("A9", "error") + R"(<c r="B9" t="e"><v>#DIV/0!</v></c>)") +
      row(10, inline_cell("A10", "number") + R"(<c r="B10" t="n"><v>1234.5</v></c>)") +
      row(11, inline_cell("A11", "number without t") + R"(<c r="B11"><v>-0</v></c>)") +
      row(12, inline_cell("A12", "iso date") + R"(<c r="B12" t="d"><v>2024-01-05T08:30:00</v></c>)") +
      row(13, inline_cell("A13", "escapes") + shared_cell("B13", 3)) +
      row(14, inline_cell("A14", "marker") + shared_cell("B14", 4)) +
      row(15, inline_cell("A15", "exponent") + R"(<c r="B15"><v>1.5E-5</v></c>)") +
      row(16, inline_cell("A16", "boolean false") + R"(<c r="B16" t="b"><v>0</v></c>)"));
  // Cells refer to these entries by zero-based position, so shared_cell("B5", 3) would give the
  // fourth. In that entry _x000D_ becomes a carriage return, _x005F_ becomes a plain underscore
  // that leaves "x0041_" as literal text, and the two surrogate escapes join into one emoji.
  // Phonetic runs (rPh) must not leak into the text of the third entry.
  spec.shared_strings = {
      "<t>plain</t>",
      "<r><rPr><b/></rPr><t>bo</t></r><r><t>ld</t></r>",
      "<t>漢字</t><rPh sb=\"0\" eb=\"2\"><t>かんじ</t></rPh><phoneticPr fontId=\"1\"/>",
      "<t>a_x000D_b_x005F_x0041_c_xD83D__xDE00_</t>",
      "<t>#N/A</t>",
  };
  TempDir dir;
  const Table t = read_both(write_book(dir, spec));
  EXPECT_EQ(names_of(t), (Names{"kind", "value"}));
  // Three different inputs share one expected entry: a formula without a stored result, an error
  // cell, and a shared string whose text is #N/A. Numbers are rendered anew rather than copied, so
  // -0 gives "0" and 1.5E-5 gives "1.5e-05", while booleans become the words True and False.
  const Rows expected = {
      {"shared", "plain"},
      {"rich shared", "bold"},
      {"phonetic", "漢字"},
      {"inline runs", "ab c"},
      {"formula text", "k&v"},
      {"formula, no result", M},
      {"boolean", "True"},
      {"error", M},
      {"number", "1234.5"},
      {"number without t", "0"},
      {"iso date", "2024-01-05 08:30:00"},
      {"escapes", "a\rb_x0041_c\xF0\x9F\x98\x80"},
      {"marker", M},
      {"exponent", "1.5e-05"},
      {"boolean false", "False"},
  };
  EXPECT_EQ(rows_of(t), expected);
}

// A number cell holds only a serial; its style index picks an entry of the cell formats, and that
// entry's format id decides whether the serial is a date, a time, a duration or a plain number.
// For example 1.5 under format 46 is a duration of 1 day, 12:00:00, while 0.5 under format 45 is
// the time 12:00:00.
TEST(XlsxReader, MarksDatesAndDurationsByTheCellFormat) {
  struct Case {
    const char* name;
    int format_id;
    std::string value;
    std::string expected;
  };
  // The fraction is the part of a day: 10.632060185185185 leaves 0.632060185185185 × 86,400 =
  // 54,610 seconds, which is 15:10:10. Format 167 has the letters d and y only inside quotes, so
  // they must not turn 5 into a date, whereas format 164 has y, m and d outside its quoted
  // characters and does make one.
  const Case cases[] = {
      {"general", 0, "45296.5", "45296.5"},
      {"percentage", 10, "0.15", "0.15"},
      {"grouped", 4, "1234.5", "1234.5"},
      {"built-in date 14", 14, "45296", "2024-01-05 00:00:00"},
      {"built-in date-time 22", 22, "45296.5", "2024-01-05 12:00:00"},
      {"built-in time 20", 20, "0.354166666666667", "08:30:00"},
      {"built-in 45 mm:ss", 45, "0.5", "12:00:00"},
      {"built-in duration 46", 46, "1.5", "1 day, 12:00:00"},
      {"Chinese built-in 31", 31, "45296", "2024-01-05 00:00:00"},
      {"Chinese built-in 57", 57, "45296", "2024-01-05 00:00:00"},
      {"Chinese built-in 58", 58, "45296", "2024-01-05 00:00:00"},
      {"Chinese built-in 32", 32, "0.5", "12:00:00"},
      {"Chinese built-in 55", 55, "0.5", "12:00:00"},
      {"custom with quoted text", 164, "45296", "2024-01-05 00:00:00"},
      {"custom with locale prefix", 165, "45296", "2024-01-05 00:00:00"},
      {"custom elapsed hours", 166, "10.632060185185185", "10 days, 15:10:10"},
      {"custom quoted letters only", 167, "5", "5"},
      {"style index past the table", 99, "5", "5"},
  };
  WorkbookSpec spec;
  spec.number_formats = {
      {164, "yyyy\"年\"m\"月\"d\"日\""}, {165, "[$-804]yyyy/m/d;@"}, {166, "[h]:mm:ss"}, {167, "0\" days\""}};
  std::string data = row(1, inline_cell("A1", "value"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Style i points at the format pushed for case i, so exactly one entry has to be pushed on
    // each pass. The case with format id 99 is the exception: it pushes 0 to keep the list
    // aligned, but its cell carries style 99, far past the 18 entries, and must read as a plain
    // number.
    const int style = cases[i].format_id == 99 ? 99 : static_cast<int>(i);
    spec.cell_formats.push_back(cases[i].format_id == 99 ? 0 : cases[i].format_id);
    // Sheet row 1 is the header, so case i sits in row i + 2: case 0 in A2, case 17 in A19.
    std::string ref = "A";
    ref += std::to_string(i + 2);
    data += row(static_cast<int>(i + 2), number_cell(ref, cases[i].value, style));
  }
  spec.sheets.push_back({"Sheet1", data, "", "worksheet"});
  TempDir dir;
  const Table t = read_both(write_book(dir, spec));
  const Rows rows = rows_of(t);
  // Has to be fatal, because the loop below indexes rows by the case number.
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(rows[i][0], cases[i].expected);
  }
}

// The same serial names a day 1,462 days later in the 1904 system: 45296 is 2024-01-05 by the 1900
// system and 2028-01-06 by the other. The flag may be written as a digit or as a word.
TEST(XlsxReader, ReadsTheDate1904Flag) {
  struct Case {
    const char* flag;
    std::string expected;
  };
  const Case cases[] = {
      {"", "2024-01-05 00:00:00"},  {"0", "2024-01-05 00:00:00"},    {"false", "2024-01-05 00:00:00"},
      {"1", "2028-01-06 00:00:00"}, {"true", "2028-01-06 00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    WorkbookSpec spec = one_sheet(row(1, inline_cell("A1", "d")) + row(2, number_cell("A2", "45296", 0)) +
                                  row(3, R"(<c r="A3" t="d"><v>2024-01-05</v></c>)"));
    // Both cells use style 0, A2 explicitly and A3 by having no s attribute, so the single format
    // here makes the number in A2 a date.
    spec.cell_formats = {14};
    spec.date1904 = c.flag;
    TempDir dir;
    const Table t = read_both(write_book(dir, spec));
    // An ISO date cell names its day in either system.
    EXPECT_EQ(rows_of(t), (Rows{{c.expected}, {"2024-01-05 00:00:00"}}));
  }
}

// Element names carry a namespace prefix here, in the sheet as in the shared strings, so a parser
// that compares raw tag names would find no cells.
TEST(XlsxReader, ReadsPrefixedElementsAndCellsWithoutReferences) {
  WorkbookSpec spec;
  spec.prefix = "x";
  spec.cell_formats = {0, 14};
  spec.shared_strings = {"<x:t>城市</x:t>", "<x:r><x:t>北</x:t></x:r><x:r><x:t>京</x:t></x:r>"};
  spec.sheets.push_back(
      {"Sheet1",
       // Rows and cells without r attributes take the next position; a row with r jumps.
       R"(<x:row><x:c t="s"><x:v>0</x:v></x:c><x:c t="inlineStr"><x:is><x:t>n</x:t></x:is></x:c></x:row>)"
       R"(<x:row><x:c t="s"><x:v>1</x:v></x:c><x:c s="1"><x:v>45296</x:v></x:c></x:row>)"
       R"(<x:row r="5"><x:c r="B5"><x:v>7</x:v></x:c><x:c><x:v>8</x:v></x:c></x:row>)"
       R"(<x:row><x:c><x:v>9</x:v></x:c></x:row>)",
       "", "worksheet"});
  TempDir dir;
  const Table t = read_both(write_book(dir, spec));
  // Column C has no header cell, yet data reaches it, so it gets a name made from its zero-based
  // index.
  EXPECT_EQ(names_of(t), (Names{"城市", "n", "Unnamed: 2"}));
  // The first row without r is row 1 and the second row 2; r="5" jumps over rows 3 and 4, which
  // still appear as rows without values. After B5 the next cell is C5, and the row after row 5 is
  // row 6, where the count of cells starts again at column A. The s="1" cell takes the second
  // format, a date.
  EXPECT_EQ(rows_of(t), (Rows{{"北京", "2024-01-05 00:00:00", M}, {M, M, M}, {M, M, M}, {M, "7", "8"}, {"9", M, M}}));
}

// Positions count worksheets only, hidden and very hidden ones included: Visible is 0, Hidden 1
// and 汇总 2, with the chart, macro and dialog sheets between them passed over. Negative positions
// count from the end, so -1 is 汇总 and -3 is Visible. The one header cell of each worksheet tells
// which sheet was read.
TEST(XlsxReader, ChoosesAmongWorksheetsOnly) {
  WorkbookSpec spec;
  spec.sheets = {
      {"Visible", row(1, inline_cell("A1", "v")), "", "worksheet"},
      {"Chart", "", "", "chartsheet"},
      {"Hidden", row(1, inline_cell("A1", "h")), "hidden", "worksheet"},
      {"Macro", row(1, inline_cell("A1", "m")), "", "macrosheet"},
      {"Dialog", row(1, inline_cell("A1", "d")), "", "dialogsheet"},
      {"汇总", row(1, inline_cell("A1", "z")), "veryHidden", "worksheet"},
  };
  TempDir dir;
  const std::string path = write_book(dir, spec);
  struct Case {
    SheetSelector sheet;
    const char* first_name;
  };
  const Case cases[] = {
      {SheetSelector::position(0), "v"},  {SheetSelector::position(1), "h"},  {SheetSelector::position(2), "z"},
      {SheetSelector::position(-1), "z"}, {SheetSelector::position(-3), "v"}, {SheetSelector::name("Hidden"), "h"},
      {SheetSelector::name("汇总"), "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sheet.to_string());
    EXPECT_EQ(names_of(read_xlsx(path, c.sheet, std::nullopt)), (Names{c.first_name}));
  }
  // Position 3 is the first one out of range for three worksheets, and the message gives that
  // count, not the six sheets of the workbook.
  EXPECT_THAT([&] { read_xlsx(path, SheetSelector::position(3), std::nullopt); },
              ThrowsMessage<SplitError>(StrEq("工作表位置 3 超出范围：工作簿共有 3 个工作表")));
  // A chart sheet is reported as not being there at all, although the workbook lists one by that
  // name.
  EXPECT_THAT([&] { read_xlsx(path, SheetSelector::name("Chart"), std::nullopt); },
              ThrowsMessage<SplitError>(StrEq("工作簿中没有名为“Chart”的工作表")));
}

// A relative target is resolved from the folder of the workbook part, xl/, so "../other/s.xml"
// leads to other/s.xml, while a target with a leading slash starts at the package root. The last
// case stores the part in lower case and asks for it in mixed case.
TEST(XlsxReader, ResolvesRelationshipTargets) {
  struct Case {
    const char* name;
    std::string target;  // of the worksheet, as the workbook's relationships give it
    std::string stored;  // where the part is stored
  };
  const Case cases[] = {
      {"relative", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"absolute", "/xl/data/s.xml", "xl/data/s.xml"},
      {"dot-dot", "../other/s.xml", "other/s.xml"},
      {"letter case differs", "Worksheets/Sheet1.XML", "xl/worksheets/sheet1.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto book = make_workbook(one_sheet(row(1, inline_cell("A1", "ok"))));
    const std::string sheet =
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
        row(1, inline_cell("A1", "ok")) + "</sheetData></worksheet>";
    // The builder's own sheet part goes first, so that a wrongly resolved target cannot find it.
    // In the cases stored at the same path, the part call puts it back.
    book.remove("xl/worksheets/sheet1.xml").part(c.stored, sheet);
    // This replaces the whole relationship list, leaving the worksheet as its only entry. The Id
    // has to be the one by which the workbook part refers to its sheet. The cell is an inline
    // string, so no shared strings or styles are needed.
    book.part(
        "xl/_rels/workbook.xml.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId10" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target=")" +
            c.target + R"("/></Relationships>)");
    TempDir dir;
    book.write(dir.file("in.xlsx"));
    EXPECT_EQ(names_of(read_xlsx(dir.file("in.xlsx"), SheetSelector{}, std::nullopt)), (Names{"ok"}));
  }
}

TEST(XlsxReader, FindsTheWorkbookWithoutPackageRelationships) {
  auto book = make_workbook(one_sheet(row(1, inline_cell("A1", "ok"))));
  // Package relationships are the usual way to the workbook part. Here that part is still stored
  // as xl/workbook.xml and must be found without them; once it is removed as well, the refusal
  // test below expects a message about the lost part.
  book.remove("_rels/.rels");
  TempDir dir;
  book.write(dir.file("in.xlsx"));
  EXPECT_EQ(names_of(read_xlsx(dir.file("in.xlsx"), SheetSelector{}, std::nullopt)), (Names{"ok"}));
}

TEST(XlsxReader, ReadsOnlyTheSharedStringsTheFirstRowsNeed) {
  // The shared strings break off after the entries the first two rows use: a read of those rows
  // succeeds, a whole read reports the damage.
  WorkbookSpec spec = one_sheet(row(1, shared_cell("A1", 0) + shared_cell("B1", 1)) +
                                row(2, shared_cell("A2", 1) + number_cell("B2", "5")) + row(3, shared_cell("A3", 2)));
  spec.shared_strings = {"<t>a</t>", "<t>b</t>", "<t>c</t>"};
  auto book = make_workbook(spec);
  book.part(
      "xl/sharedStrings.xml",
      R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>a</t></si><si><t>b</t></si><si><t>c</t><broken)");
  TempDir dir;
  const std::string path = dir.file("in.xlsx");
  book.write(path);
  // One row means one data row besides the header, so sheet rows 1 and 2 are read. They refer to
  // entries 0 and 1, both complete before the break. Row 3 needs entry 2, which is where the
  // damage begins.
  const Table t = read_both(path, SheetSelector{}, 1);
  EXPECT_EQ(names_of(t), (Names{"a", "b"}));
  EXPECT_EQ(rows_of(t), (Rows{{"b", "5"}}));
  // Only the start of the message is compared, up to the line number. The reason after it is the
  // XML parser's wording and is left open here.
  EXPECT_THAT([&] { read_xlsx(path, SheetSelector{}, std::nullopt); },
              ThrowsMessage<SplitError>(
                  StartsWith("无法读取工作簿 in.xlsx：部件 xl/sharedStrings.xml 不是有效的 XML（第 1 行：")));
}

// Each case makes one file and expects its complete message from both parsers, so a changed word
// in any of these texts fails here. Checks that come before the sheet is parsed, such as those for
// an empty file or a foreign format, must not depend on the parser chosen.
TEST(XlsxReader, RefusesDamagedWorkbooksWithAClearMessage) {
  TempDir dir;
  const auto good = make_workbook(one_sheet(row(1, inline_cell("A1", "a"))));
  struct Case {
    const char* name;
    std::function<std::string()> make;  // returns the path
    std::string message;
  };
  // Both helpers return a function that writes the file only when its case runs. Bytes and builder
  // are captured by value, so later changes to the originals do not reach the case; dir is
  // captured by reference and has to outlive the list of cases. The name is kept as a pointer,
  // which is fine for string literals.
  const auto bytes_file = [&](const char* name, std::string bytes) {
    return [&dir, name, bytes] { return dir.write(name, bytes); };
  };
  const auto book_file = [&](const char* name, testing::XlsxBuilder book) {
    return [&dir, name, book] {
      book.write(dir.file(name));
      return dir.file(name);
    };
  };
  // A minimal header of a compound file, the container of legacy .xls workbooks: 512 bytes
  // starting with the 8-byte signature. The sector size is a power of two, so the 9 stored at byte
  // 30 means 2^9 = 512. The case appends another 512 zero bytes as sector 0, an empty directory,
  // which therefore names no encryption stream and leads to the advice to rename the file.
  std::string ole(512, '\0');
  const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(signature, signature + 8, ole.begin());
  ole[30] = 9;  // 512-byte sectors; the directory at sector 0
  // What Office writes for a workbook with an opening password: a compound file of an
  // "EncryptionInfo" stream and the encrypted package.
  const std::string encrypted = testing::build_compound_file({{"EncryptionInfo", std::string(200, '\1')},
                                                              {"EncryptedPackage", std::string(5000, '\2')}})
                                    .bytes;

  // The variants are copies, so good stays intact and can be written out whole further down.
  auto no_sheet_part = good;
  no_sheet_part.remove("xl/worksheets/sheet1.xml");
  auto bad_xml = good;
  // The row is closed by the end tag of its parent. "mismatched tag" in the expected message is
  // expat's own wording, and the fast parser has to report exactly the same.
  bad_xml.part("xl/worksheets/sheet1.xml", "<worksheet><sheetData><row></sheetData></worksheet>");
  auto no_workbook = good;
  // With the package relationships and the content types gone too, nothing in the package points
  // to a workbook part any more.
  no_workbook.remove("xl/workbook.xml").remove("_rels/.rels").remove("[Content_Types].xml");
  // The function is called on the spot, because the shared strings must be in the spec before
  // make_workbook turns it into a package. B2 refers to entry 5 where the list has one entry.
  auto bad_index = make_workbook([] {
    WorkbookSpec s = one_sheet(row(1, shared_cell("A1", 0)) + row(2, shared_cell("B2", 5)));
    s.shared_strings = {"<t>a</t>"};
    return s;
  }());
  // A sheet ends at column XFD, the 16,384th, and at row 1,048,576. Both of these positions are
  // one step past the edge. For the row the message quotes the row number alone, not the cell
  // reference.
  const auto far_cell = make_workbook(one_sheet(row(1, number_cell("XFE1", "1"))));
  const auto far_row = make_workbook(one_sheet(row(1048577, number_cell("A1048577", "1"))));

  good.write(dir.file("good.xlsx"));
  // A zip archive keeps its central directory at the end, so the first half of the file still
  // begins like an archive but has lost the record that closes it. That makes it damaged rather
  // than "not a zip", and its message differs from that of the text file.
  std::string truncated = testing::read_bytes(dir.file("good.xlsx"));
  truncated.resize(truncated.size() / 2);

  const Case cases[] = {
      {"text file", bytes_file("t.xlsx", "id,name\n1,a\n"),
       "无法读取工作簿 t.xlsx：不是有效的 .xlsx/.xlsm 文件（文件已损坏或并非 zip 压缩包）"},
      {"empty file", bytes_file("e.xlsx", ""), "无法读取工作簿 e.xlsx：文件是空的"},
      {"legacy workbook named .xlsx", bytes_file("o.xlsx", ole + std::string(512, '\0')),
       "无法读取工作簿 o.xlsx：这是旧版 Excel（.xls）格式的文件，请把扩展名改为 .xls 后再试"},
      {"encrypted", bytes_file("p.xlsx", encrypted),
       "无法读取工作簿 p.xlsx：文件已加密（设有打开密码），请在 Excel 中取消密码后另存再试"},
      {"truncated zip", bytes_file("cut.xlsx", truncated),
       "无法读取工作簿 cut.xlsx：文件已损坏，或不是有效的 .xlsx/.xlsm 文件"},
      {"no workbook part", book_file("nw.xlsx", no_workbook),
       "无法读取工作簿 nw.xlsx：文件中没有工作簿部件（xl/workbook.xml），文件可能已损坏"},
      {"no sheet part", book_file("ns.xlsx", no_sheet_part),
       "无法读取工作簿 ns.xlsx：缺少工作表“Sheet1”的部件 xl/worksheets/sheet1.xml，文件可能已损坏"},
      {"malformed sheet", book_file("bx.xlsx", bad_xml),
       "无法读取工作簿 bx.xlsx：部件 xl/worksheets/sheet1.xml 不是有效的 XML（第 1 行：mismatched tag）"},
      {"shared string out of range", book_file("bi.xlsx", bad_index),
       "无法读取工作簿 bi.xlsx：单元格 B2 引用的共享字符串 5 不存在（共 1 个），文件可能已损坏"},
      {"column past XFD", book_file("fc.xlsx", far_cell),
       "无法读取工作簿 fc.xlsx：单元格位置 XFE1 超出工作表范围，文件可能已损坏"},
      {"row past 1048576", book_file("fr.xlsx", far_row),
       "无法读取工作簿 fr.xlsx：单元格位置 1048577 超出工作表范围，文件可能已损坏"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is made once and then read by both parsers.
    const std::string path = c.make();
    for (auto parser : {SheetParser::Fast, SheetParser::Expat}) {
      EXPECT_THAT([&] { read_xlsx_with(path, SheetSelector{}, std::nullopt, parser); },
                  ThrowsMessage<SplitError>(StrEq(c.message)));
    }
  }
}

// The reference of row r's cell in column A.
std::string cell_a(int r) { return std::string("A").append(std::to_string(r)); }

// Flips the checksum that the central directory of the package at path keeps for part.
void spoil_checksum(const TempDir& dir, const std::string& path, const std::string& part) {
  // The package is read whole, changed in memory and written back under its own file name, so path
  // has to be a file directly inside dir. The function returns void because FAIL() returns from
  // the function it stands in.
  std::string bytes = testing::read_bytes(path);
  const std::string header = std::string("PK\x01\x02", 4);
  // Walks the central directory entries by their signature. Counted from that signature, an entry
  // holds the CRC-32 at byte 16 and the part's name at byte 46. The local header in front of the
  // data stays as it was.
  for (std::size_t at = bytes.find(header); at != std::string::npos; at = bytes.find(header, at + 1)) {
    if (bytes.compare(at + 46, part.size(), part) == 0) {
      // Inverting one byte of the checksum always changes it, whatever the value was, while the
      // compressed data stays intact. The part still inflates in full, and the damage can only
      // show once its end is reached.
      bytes[at + 16] = static_cast<char>(bytes[at + 16] ^ 0xFF);
      dir.write(file_name_of(path), bytes);
      return;
    }
  }
  FAIL() << "no central directory entry for " << part;
}

// A whole sheet is inflated on one thread and scanned on another. What the sheet's cells hold
// comes before what the package shows later, as when one thread does both: an error in row 2
// wins over a checksum that fails at the part's end, in a sheet of one block or of many.
TEST(XlsxReader, AnErrorInTheCellsComesBeforeDamageLaterInThePart) {
  // No filler gives a sheet small enough for one block; 30,000 rows give one of many blocks, where
  // the checksum failure lies far behind the bad cell. In both, A2 asks for shared string 5 of a
  // list of one.
  for (const int filler_rows : {0, 30000}) {
    SCOPED_TRACE(filler_rows);
    std::string data = row(1, shared_cell("A1", 0)) + row(2, shared_cell("A2", 5));
    for (int r = 3; r < 3 + filler_rows; ++r) data += row(r, number_cell(cell_a(r), "12345"));
    WorkbookSpec spec = one_sheet(data);
    spec.shared_strings = {"<t>a</t>"};
    TempDir dir;
    const std::string path = write_book(dir, spec);
    spoil_checksum(dir, path, "xl/worksheets/sheet1.xml");
    for (auto parser : {SheetParser::Fast, SheetParser::Expat}) {
      EXPECT_THAT([&] { read_xlsx_with(path, SheetSelector{}, std::nullopt, parser); },
                  ThrowsMessage<SplitError>(
                      StrEq("无法读取工作簿 in.xlsx：单元格 A2 引用的共享字符串 5 不存在（共 1 个），文件可能已损坏")));
    }
  }
}

// A worksheet whose bytes no longer match their checksum is refused as other damaged parts are,
// read whole by either parser, streamed on one thread or two, or read for its first rows when
// they are all it has. A read of the first rows that stops early in a longer sheet reads too
// little of the part to check it, on purpose: the header of a large sheet stays quick to read.
TEST(XlsxReader, RefusesASheetWhoseChecksumFails) {
  // A sink that drops what it receives, since the streaming calls are judged only by the error
  // they raise.
  struct Discard : RowSink {
    void names(const std::vector<ColumnName>&) override {}
    void row(std::string_view) override {}
  };
  const std::string message = "无法读取工作簿 in.xlsx：部件 xl/worksheets/sheet1.xml 已损坏（校验和不符）";
  for (const int filler_rows : {0, 30000}) {
    SCOPED_TRACE(filler_rows);
    // Row 1 is the header and the filler begins at row 2, so without filler the sheet has no data
    // rows at all.
    std::string data = row(1, inline_cell("A1", "h"));
    for (int r = 2; r < 2 + filler_rows; ++r) data += row(r, number_cell(cell_a(r), "12345"));
    TempDir dir;
    const std::string path = write_book(dir, one_sheet(data));
    spoil_checksum(dir, path, "xl/worksheets/sheet1.xml");
    for (auto parser : {SheetParser::Fast, SheetParser::Expat}) {
      EXPECT_THAT([&] { read_xlsx_with(path, SheetSelector{}, std::nullopt, parser); },
                  ThrowsMessage<SplitError>(StrEq(message)));
    }
    for (const bool one_thread : {false, true}) {
      SCOPED_TRACE(one_thread);
      Discard rows;
      EXPECT_THAT([&] { excel_stream(path, SheetSelector{}, rows, one_thread); },
                  ThrowsMessage<SplitError>(StrEq(message)));
    }
    // Asking for five rows of a sheet with only a header runs to the end of the part, where the
    // checksum is compared. With 30,000 rows the read stops after five and returns them.
    if (filler_rows == 0) {
      EXPECT_THAT([&] { excel_read(path, SheetSelector{}, 5); }, ThrowsMessage<SplitError>(StrEq(message)));
    } else {
      EXPECT_EQ(excel_read(path, SheetSelector{}, 5).row_count(), 5u);
    }
  }
}

// The scanner hands a sheet to expat when it meets XML it leaves to expat, also after many blocks.
TEST(XlsxReader, ASheetLeftToExpatLateReadsAsExpatReadsIt) {
  std::string data = row(1, inline_cell("A1", "h"));
  // Rows 2 to 29,999 are plain numbers that the scanner can read itself; only row 30,000, with its
  // CDATA section, is left to expat. The table must come out complete with 29,999 data rows, none
  // lost or doubled at the handover.
  for (int r = 2; r < 30000; ++r) data += row(r, number_cell(cell_a(r), std::to_string(r)));
  data += R"(<row r="30000"><c r="A30000" t="inlineStr"><is><t><![CDATA[<x>]]></t></is></c></row>)";
  TempDir dir;
  const Table t = read_both(write_book(dir, one_sheet(data)));
  ASSERT_EQ(t.row_count(), 29999u);
  EXPECT_EQ(rows_of(t).back(), (std::vector<std::string>{"<x>"}));
}

// Each case is a complete worksheet part, so that declarations, encodings and markup before the
// root element can vary as well. They share a header "h" and one data cell, which both parsers
// must read as the same text.
TEST(XlsxReader, BothSheetParsersReadUnusualXmlAlike) {
  const std::string ns = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  // Opens sheetData and leaves it open; the cases add their second row and then close it.
  const std::string body = R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>h</t></is></c></row>)";
  struct Case {
    const char* name;
    std::string xml;
    std::string expected;  // the one data cell
  };
  // References are resolved in attributes too: &#50; is row 2, &#65;2 is A2 and s&#x74;r is the
  // type str. That type keeps the blanks of " 7 ", while the same content in a cell without a type
  // is a number and gives "7". XML turns \r\n and a lone \r into \n, and the Latin-1 byte E9 must
  // arrive as the UTF-8 pair C3 A9.
  const Case cases[] = {
      {"entities and character references",
       "<worksheet" + ns + ">" + body +
           R"(<row r="2"><c r="A2" t="inlineStr"><is><t>&lt;a&amp;b&gt; &quot;&apos; &#x4E2D;&#25991;</t></is></c></row></sheetData></worksheet>)",
       "<a&b> \"' 中文"},
      {"line ends in text",
       "<worksheet" + ns + ">" + body +
           "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>a\r\nb\rc</t></is></c></row></sheetData></worksheet>",
       "a\nb\nc"},
      {"comments, instructions, single quotes, '>' in a value",
       "<?xml version='1.0' encoding='utf-8'?><!-- a > b --><worksheet" + ns + "><?pi x?>" + body +
           R"(<row r='2' x='a>b'><!-- c --><c r='A2' t='str'><f>"&gt;"</f><v>ok</v></c></row></sheetData></worksheet>)",
       "ok"},
      {"references in attribute values",
       "<worksheet" + ns + ">" + body +
           R"(<row r="&#50;"><c r="&#65;2" t="s&#x74;r"><v> 7 </v></c></row></sheetData></worksheet>)",
       " 7 "},
      {"CDATA",
       "<worksheet" + ns + ">" + body +
           R"(<row r="2"><c r="A2" t="inlineStr"><is><t><![CDATA[<x>]]></t></is></c></row></sheetData></worksheet>)",
       "<x>"},
      {"DOCTYPE with an entity",
       "<!DOCTYPE worksheet [<!ENTITY e \"entity\">]><worksheet" + ns + ">" + body +
           R"(<row r="2"><c r="A2" t="inlineStr"><is><t>&e;</t></is></c></row></sheetData></worksheet>)",
       "entity"},
      {"another encoding",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet" + ns + ">" + body +
           "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>caf\xE9</t></is></c></row></sheetData></worksheet>",
       "caf\xC3\xA9"},
      {"byte-order mark",
       "\xEF\xBB\xBF<worksheet" + ns + ">" + body +
           R"(<row r="2"><c r="A2"><v> 7 </v></c></row></sheetData></worksheet>)",
       "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The package is built around an empty sheet, whose part is then replaced by the text of the
    // case.
    auto book = make_workbook(one_sheet(""));
    book.part("xl/worksheets/sheet1.xml", c.xml);
    TempDir dir;
    book.write(dir.file("in.xlsx"));
    const Table t = read_both(dir.file("in.xlsx"));
    EXPECT_EQ(names_of(t), (Names{"h"}));
    EXPECT_EQ(rows_of(t), (Rows{{c.expected}}));
  }
}

// A text of n copies of unit.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The namespace and the first row every hostile sheet below starts with.
const std::string kSheetNs = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
const std::string kHeaderRow = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>h</t></is></c></row>)";

// Texts of a cell are kept up to 32,767 characters, however they are written and however long the
// stored run is; a run of gigabytes between cells is read through without being held.
TEST(XlsxReader, ReadsLongTextRunsKeepingTheFirst32767CharactersOfACell) {
  const std::string mixed = repeat("x中", 20000);                 // 40,000 characters
  // "x中" is 2 characters in 1 + 3 = 4 bytes. The limit of 32,767 characters is 16,383 pairs and
  // one more "x", hence 16,383 × 4 + 1 = 65,533 bytes. The cut falls between characters, never
  // inside the three bytes of 中.
  const std::string kept_mixed = mixed.substr(0, 16383 * 4 + 1);  // "x中" 16,383 times, then "x"
  // The limit counts characters after decoding: each seven-character escape yields one 中, so
  // 32,767 of the 40,000 remain, not the first 32,767 characters of the source. In the next text a
  // surrogate pair counts as one character, so 32,767 whole emoji are kept.
  const std::string escaped = repeat("_x4E2D_", 40000);
  const std::string pairs = repeat("_xD83D__xDE00_", 40000);  // one emoji each
  const std::string blanks(std::size_t{1} << 20, ' ');
  struct Case {
    const char* name;
    std::string head, block;  // the part: head, then block repeated, then the tail of the case
    std::uint64_t count;
    std::string tail;
    std::string part;      // which part is big
    bool both_parsers;     // expat reads a few hundred MB a second: only the smaller cases use it
    std::string expected;  // the one data cell
  };
  const std::string sheet_head =
      R"(<?xml version="1.0" encoding="UTF-8"?><worksheet)" + kSheetNs + "><sheetData>" + kHeaderRow;
  const std::string sheet_tail = "</sheetData></worksheet>";
  const std::string inline_open = R"(<row r="2"><c r="A2" t="inlineStr"><is><t>)";
  const std::string inline_close = "</t></is></c></row>" + sheet_tail;
  // Where blanks follow the mixed text inside a cell, its 40,000 characters have already passed
  // the limit, so the expected value holds no blank, however many follow. Blocks are one mebibyte,
  // so a count of 4096 makes 4 GiB. The cases with an empty block and a count of 0 put all of
  // their text into the head.
  const Case cases[] = {
      {"4 GiB of blanks between rows", sheet_head, blanks, 4096, row(2, inline_cell("A2", "v")) + sheet_tail,
       "xl/worksheets/sheet1.xml", false, "v"},
      {"256 MiB of blanks before the root element", R"(<?xml version="1.0" encoding="UTF-8"?>)", blanks, 256,
       "<worksheet" + kSheetNs + "><sheetData>" + kHeaderRow + row(2, inline_cell("A2", "v")) + sheet_tail,
       "xl/worksheets/sheet1.xml", false, "v"},
      {"1 GiB in one inline string", sheet_head + inline_open + mixed, blanks, 1024, inline_close,
       "xl/worksheets/sheet1.xml", false, kept_mixed},
      {"64 MiB in one inline string", sheet_head + inline_open + mixed, blanks, 64, inline_close,
       "xl/worksheets/sheet1.xml", true, kept_mixed},
      {"64 MiB in a formula's text result", sheet_head + R"(<row r="2"><c r="A2" t="str"><f>A1</f><v>)" + mixed, blanks,
       64, "</v></c></row>" + sheet_tail, "xl/worksheets/sheet1.xml", true, kept_mixed},
      {"escapes of one unit each", sheet_head + inline_open + escaped, "", 0, inline_close, "xl/worksheets/sheet1.xml",
       true, repeat("中", 32767)},
      {"escapes of surrogate pairs", sheet_head + inline_open + pairs, "", 0, inline_close, "xl/worksheets/sheet1.xml",
       true, repeat("\xF0\x9F\x98\x80", 32767)},
      {"64 MiB in a shared string",
       R"(<?xml version="1.0" encoding="UTF-8"?><sst)" + kSheetNs + "><si><t>h</t></si><si><r><t>" + mixed, blanks, 64,
       "</t></r></si></sst>", "xl/sharedStrings.xml", true, kept_mixed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This sheet is what the shared string case reads: A1 and A2 refer to entries 0 and 1 of the
    // list put in below. The other cases replace the sheet itself with inline or formula text, and
    // these shared strings go unused.
    WorkbookSpec spec = one_sheet(row(1, shared_cell("A1", 0)) + row(2, shared_cell("A2", 1)));
    spec.shared_strings = {"<t>h</t>", "<t>unused</t>"};
    auto book = make_workbook(spec);
    book.repeated_part(c.part, c.head, c.block, c.count, c.tail);
    TempDir dir;
    book.write(dir.file("long.xlsx"));
    const Table t = c.both_parsers ? read_both(dir.file("long.xlsx")) : excel_read(dir.file("long.xlsx"));
    EXPECT_EQ(names_of(t), (Names{"h"}));
    ASSERT_EQ(t.row_count(), 1u);
    const Cell cell = t.cell(0, 0);
    // Fatal, because the next line dereferences the cell.
    ASSERT_TRUE(cell);
    EXPECT_EQ(*cell, c.expected);
    // Column detection reads the first rows alone, shared strings included.
    EXPECT_EQ(names_of(excel_read(dir.file("long.xlsx"), SheetSelector{}, 0)), (Names{"h"}));
  }
}

TEST(XlsxReader, KeepsOneCopyOfALongSharedStringHoweverManyCellsRepeatIt) {
  const std::string mixed = repeat("x中", 20000);           // 40,000 characters
  // The same arithmetic as in the test above: 16,383 pairs of 4 bytes and one "x" make 65,533
  // bytes.
  const std::string kept = mixed.substr(0, 16383 * 4 + 1);  // a cell's first 32,767
  constexpr int kRows = 2000;
  std::string data = row(1, inline_cell("A1", "id") + shared_cell("B1", 0) + inline_cell("C1", "city"));
  for (int r = 2; r <= kRows + 1; ++r) {
    const std::string n = std::to_string(r);
    // Column B refers to entry 2, the long text, in every data row, and column C to entry 1. The
    // number in column A is r - 1, so sheet row 2 has id 1 and the last row, 2,001, has id 2,000.
    data += row(r, number_cell("A" + n, std::to_string(r - 1)) + shared_cell("B" + n, 2) + shared_cell("C" + n, 1));
  }
  WorkbookSpec spec = one_sheet(data);
  spec.shared_strings = {"<t>text</t>", "<t>上海</t>", "<t>" + mixed + "</t>"};
  TempDir dir;
  const std::string path = write_book(dir, spec, "repeated.xlsx");
  Rows expected;
  for (int r = 1; r <= kRows; ++r) expected.push_back({std::to_string(r), kept, "上海"});
  for (auto parser : {SheetParser::Fast, SheetParser::Expat}) {
    SCOPED_TRACE(parser == SheetParser::Fast ? "fast" : "expat");
    // A mebibyte is room for the one copy, not for a copy in each of the 2,000 cells.
    const Table t = read_xlsx_with(path, SheetSelector{}, std::nullopt, parser, 1);
    EXPECT_EQ(names_of(t), (Names{"id", "text", "city"}));
    EXPECT_EQ(rows_of(t), expected);
    // Allows about two copies of the text plus 64 bytes a row: 131,066 + 128,000 = 259,066 bytes.
    // A table that stored even a handful of copies would exceed it.
    EXPECT_LT(t.stored_bytes(), 2 * kept.size() + 64 * kRows);
  }
  // Column detection holds the cells of its rows until the shared strings are loaded.
  EXPECT_EQ(rows_of(excel_read(path, SheetSelector{}, 2)), Rows(expected.begin(), expected.begin() + 2));
}

// Each sheet goes past a limit of 1 MB in a different way, and both parsers must give the same
// message. The far-apart cells are tiny, but each sits in the last column, so padding 100 rows to
// 16,384 cells makes 1,638,400 cells.
TEST(XlsxReader, StopsAtTheMemoryLimitOfSharedStringsAndCells) {
  const std::string text(30000, 't');
  std::string far_apart, long_rows, long_row;
  for (int r = 2; r <= 101; ++r) {
    const std::string n = std::to_string(r);
    far_apart += row(r, inline_cell("XFD" + n, "v"));
    // Rows 2 to 41 take the long text: 40 × 30,000 = 1,200,000 bytes, just past a mebibyte. The
    // single long row and the shared strings reach the same total.
    if (r <= 41) long_rows += row(r, inline_cell("A" + n, text));
  }
  for (int c = 0; c < 40; ++c) long_row += inline_cell(column_letters(static_cast<std::uint32_t>(c)) + "2", text);
  struct Case {
    const char* name;
    std::string sheet_data;
    std::size_t shared_strings;  // entries of 30,000 bytes
  };
  const Case cases[] = {
      {"shared strings past the limit", "", 40},
      {"far-apart cells, each row padded with missing ones", far_apart, 0},
      {"long texts in many rows", long_rows, 0},
      {"long texts in one row", row(2, long_row), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the shared string case no cell refers to an entry, since the sheet holds only the inline
    // header. The list counts toward the limit all the same.
    WorkbookSpec spec = one_sheet(kHeaderRow + c.sheet_data);
    for (std::size_t i = 0; i < c.shared_strings; ++i) spec.shared_strings.push_back("<t>" + text + "</t>");
    TempDir dir;
    const std::string path = write_book(dir, spec, "big.xlsx");
    for (auto parser : {SheetParser::Fast, SheetParser::Expat}) {
      EXPECT_THAT([&] { read_xlsx_with(path, SheetSelector{}, std::nullopt, parser, 1); },
                  ThrowsMessage<SplitError>(StrEq("无法读取工作簿 big.xlsx：表格内容超出内存上限（1 MB）")));
    }
    // The files themselves are in order: without the limit of 1 they read normally.
    EXPECT_NO_THROW(excel_read(path));
  }
}

// Elements nested past 256 levels, or one piece of markup past 16 MB, make a part damaged: both
// parsers stop there, however much follows.
TEST(XlsxReader, RefusesDeepNestingAndHugeMarkup) {
  const std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?>)";
  const std::string sheet_head = doc + "<worksheet" + kSheetNs + "><sheetData>" + kHeaderRow;
  const std::string sheet_tail = "</sheetData></worksheet>";
  const std::string too_deep = "元素嵌套超过 256 层";
  const std::string too_long = "单个标记超过 16 MB";
  const std::string huge(std::size_t{1} << 20, 'y');
  struct Case {
    const char* name;
    std::string part;
    std::string head, block;
    std::uint64_t count;
    std::string tail;
    std::string reason;  // empty: the workbook reads
  };
  // The worksheet and sheetData elements are two levels; each <x> adds one.
  const Case cases[] = {
      {"256 levels", "xl/worksheets/sheet1.xml", sheet_head + repeat("<x>", 253) + "<x/>", "", 0,
       repeat("</x>", 253) + sheet_tail, ""},
      {"257 levels", "xl/worksheets/sheet1.xml", sheet_head + repeat("<x>", 254) + "<x/>", "", 0,
       repeat("</x>", 254) + sheet_tail, too_deep},
      {"20 million unclosed elements", "xl/worksheets/sheet1.xml", sheet_head, repeat("<x>", 1000), 20000, "",
       too_deep},
      {"nesting in the shared strings", "xl/sharedStrings.xml", doc + "<sst" + kSheetNs + "><si><t>h</t></si>", "<x>",
       1000, "", too_deep},
      {"nesting in the workbook part", "xl/workbook.xml", doc + "<workbook" + kSheetNs + ">", "<x>", 1000, "",
       too_deep},
      {"a 4 GiB attribute value", "xl/worksheets/sheet1.xml", sheet_head + R"(<row r="2" x=")", huge, 4096,
       R"("/>)" + sheet_tail, too_long},
      {"a 4 GiB comment", "xl/worksheets/sheet1.xml", sheet_head + "<!--", huge, 4096, "-->" + sheet_tail, too_long},
      {"a 15 MiB attribute value", "xl/worksheets/sheet1.xml", sheet_head + R"(<row r="2" x=")", huge, 15,
       R"("/>)" + sheet_tail, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto book = make_workbook(one_sheet(kHeaderRow));
    book.repeated_part(c.part, c.head, c.block, c.count, c.tail);
    TempDir dir;
    book.write(dir.file("deep.xlsx"));
    for (auto parser : {SheetParser::Fast, SheetParser::Expat}) {
      // An empty reason marks a workbook that must read, with the extra elements or the long
      // attribute ignored. Otherwise the message names the part at fault, which may also be the
      // shared strings or the workbook part.
      if (c.reason.empty()) {
        EXPECT_EQ(names_of(read_xlsx_with(dir.file("deep.xlsx"), SheetSelector{}, std::nullopt, parser)), (Names{"h"}));
      } else {
        EXPECT_THAT([&] { read_xlsx_with(dir.file("deep.xlsx"), SheetSelector{}, std::nullopt, parser); },
                    ThrowsMessage<SplitError>(
                        StrEq("无法读取工作簿 deep.xlsx：部件 " + c.part + " 已损坏（" + c.reason + "）")));
      }
    }
  }
}

// Parts past 2 GiB and past 4 GiB (ZIP64) of uncompressed XML: a row of three cells, then a
// mebibyte of blanks, over and over.
TEST(XlsxReader, ReadsPartsOfAnySize) {
  const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?><worksheet)" + kSheetNs + "><sheetData>" +
                           row(1, inline_cell("A1", "id") + inline_cell("B1", "城市") + inline_cell("C1", "n"));
  const std::string block = R"(<row><c t="inlineStr"><is><t>R</t></is></c><c t="inlineStr"><is><t>上海</t></is></c>)"
                            R"(<c><v>7</v></c></row>)" +
                            std::string(std::size_t{1} << 20, ' ');
  // The two sizes lie past 2 GiB and past 4 GiB, where signed and unsigned 32-bit sizes run out.
  for (const std::uint64_t gib : {3, 5}) {
    SCOPED_TRACE(std::to_string(gib) + " GiB");
    // The division rounds down, so the repeated blocks come to just under the named size. A block
    // is 1,048,576 blanks and 107 bytes of row, which gives 3,071 blocks for 3 GiB and 5,119 for 5
    // GiB, both still beyond the boundary they test. Each block holds one row, so this is also the
    // expected row count.
    const std::uint64_t count = (gib << 30) / block.size();
    auto book = make_workbook(one_sheet(""));
    book.repeated_part("xl/worksheets/sheet1.xml", head, block, count, "</sheetData></worksheet>");
    TempDir dir;
    book.write(dir.file("big.xlsx"));
    const Table t = excel_read(dir.file("big.xlsx"));
    EXPECT_EQ(names_of(t), (Names{"id", "城市", "n"}));
    ASSERT_EQ(t.row_count(), count);
    EXPECT_EQ(rows_of(t).back(), (std::vector<std::string>{"R", "上海", "7"}));
  }
}

// The same package is written under each name, so only the extension can change how it is read.
TEST(ExcelRead, ChoosesTheReaderByTheLowerCasedExtension) {
  TempDir dir;
  const auto book = make_workbook(one_sheet(row(1, inline_cell("A1", "a")) + row(2, inline_cell("A2", "1"))));
  for (const char* name : {"a.xlsx", "b.XLSX", "c.xlsm", "d.XlSm"}) {
    SCOPED_TRACE(name);
    book.write(dir.file(name));
    const Table t = excel_read(dir.file(name), SheetSelector{}, std::nullopt);
    EXPECT_EQ(names_of(t), (Names{"a"}));
    EXPECT_EQ(rows_of(t), (Rows{{"1"}}));
  }
  // A zip package named .xls goes to the legacy reader, which refuses it.
  book.write(dir.file("e.XLS"));
  EXPECT_THROW(excel_read(dir.file("e.XLS")), SplitError);
}

// A cell's style index points into cellXfs. If it were looked up in cellStyleXfs, serial 45296
// would come out as a date and not as the plain number expected here.
TEST(XlsxReader, UsesCellFormatsNotCellStyleFormats) {
  // The builder's cellStyleXfs entry has the date format 14; cellXfs entry 0 is General.
  WorkbookSpec spec = one_sheet(row(1, inline_cell("A1", "n")) + row(2, number_cell("A2", "45296", 0)));
  spec.cell_formats = {0};
  TempDir dir;
  EXPECT_EQ(rows_of(read_both(write_book(dir, spec))), (Rows{{"45296"}}));
}

TEST(XlsxSheet, TurnsIsoDatesIntoSerials) {
  struct Case {
    const char* text;
    bool date1904;
    std::optional<double> serial;
  };
  // Serials count days, with the time as a fraction: 06:00 adds 0.25. In the 1904 system
  // 2024-01-05 is 45296 - 1462 = 43834. A time without a date gives the fraction alone, 8.5 / 24
  // for 08:30. A month of 13 or text that is no date gives no serial.
  const Case cases[] = {
      {"1900-01-01", false, 1},
      {"1900-02-28", false, 59},
      {"1900-03-01", false, 61},  // 60 is the 29 February 1900 that never was
      {"2024-01-05T12:00:00", false, 45296.5},
      {"2024-01-05T12:00:00Z", false, 45296.5},
      {"2024-01-05 06:00", false, 45296.25},
      {"1904-01-01", true, 0},
      {"2024-01-05", true, 45296 - 1462},
      {"08:30:00", false, 8.5 / 24},
      {"2024-13-01", false, std::nullopt},
      {"yesterday", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto serial = iso_date_serial(c.text, c.date1904);
    // Fatal when only one side has a value, so that the expected serial can be dereferenced below
    // whenever there is a result.
    ASSERT_EQ(serial.has_value(), c.serial.has_value());
    if (serial) {
      EXPECT_DOUBLE_EQ(*serial, *c.serial);
    }
  }
}

TEST(XlsxXml, DecodesEscapes) {
  struct Case {
    std::string in, out;
  };
  // Decoding goes over the text once: _x005F_ yields an underscore, and the "x000D_" after it
  // stays text and is not read as a new escape. Hex digits may be in either case. A surrogate
  // without its partner becomes U+FFFD, and anything that is not exactly four hex digits between
  // "_x" and "_" is left as written.
  const Case cases[] = {
      {"plain", "plain"},          {"_x000D_", "\r"},
      {"a_x000a_b", "a\nb"},       {"_x005F_x000D_", "_x000D_"},
      {"_x00e9_", "\xC3\xA9"},     {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},
      {"_xD83D_", "\xEF\xBF\xBD"}, {"_x12_ _xZZZZ_ _x0041", "_x12_ _xZZZZ_ _x0041"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(decode_ooxml_escapes(c.in), c.out);
  }
}

// --- the corpus of real workbooks ---

TEST(XlsxReaderCorpus, EveryWorkbookReadsOrFailsClearly) {
  const char* files[] = {
      "chinese_bool_error_formula.xlsx",
      "dates_1900_with_duration.xlsx",
      "dates_1904_with_duration.xlsx",
      "dates_cjk_number_formats.xlsx",
      "dates_leap_year_1900.xlsx",
      "datetime_rounding.xlsx",
      "durations_elapsed_formats_1904.xlsx",
      "durations_negative_inline_strings.xlsx",
      "empty_and_header_only_sheets.xlsx",
      "errors_all_types.xlsx",
      "escaped_x000D.xlsx",
      "float_precision.xlsx",
      "formula_without_cached_value.xlsx",
      "grid_offset_B4.xlsx",
      "header_empty_and_duplicate_names.xlsx",
      "many_sheets.xlsx",
      "merged_cells_chinese_form.xlsx",
      "no_styles_no_shared_strings.xlsx",
      "percent_format.xlsx",
      "phonetic_japanese.xlsx",
      "rich_text.xlsx",
      "sheets_hidden_veryhidden_chart.xlsx",
      "single_date_at_M12_1904.xlsx",
      "types_smorgasbord.xlsx",
      "wide_255_columns.xlsx",
      "wps_styled_to_XFD.xlsx",
      "macro_dialog_chart_sheets.xlsm",
      "macros_vba.xlsm",
  };
  // An empty path from corpus_file means that the file is absent. The first file stands for the
  // whole folder; if that one exists but another does not, the test fails instead of skipping.
  if (corpus_file(files[0]).empty()) GTEST_SKIP() << "corpus folder absent";
  for (const char* f : files) {
    SCOPED_TRACE(f);
    const std::string path = corpus_file(f);
    ASSERT_FALSE(path.empty());
    // Every worksheet, by both parsers, whole and by its first row.
    for (long long p = 0;; ++p) {
      // The number of worksheets is not known beforehand, so positions go up until one is out of
      // range. That refusal is the only SplitError accepted: any other message, such as one about
      // a damaged sheet, fails the expectation, and the loop ends either way.
      try {
        read_both(path, SheetSelector::position(p));
        read_both(path, SheetSelector::position(p), 1);
      } catch (const SplitError& e) {
        EXPECT_THAT(e.what(), StartsWith("工作表位置 " + std::to_string(p) + " 超出范围"));
        break;
      }
    }
  }
  EXPECT_THAT([] { read_xlsx(corpus_file("broken_empty_zip.xlsx"), SheetSelector{}, std::nullopt); },
              ThrowsMessage<SplitError>(StrEq(
                  "无法读取工作簿 broken_empty_zip.xlsx：文件中没有工作簿部件（xl/workbook.xml），文件可能已损坏")));
}

// One sheet of a corpus workbook and what it must give. first_rows may be shorter than the sheet,
// while row_count is checked against the whole table.
struct CorpusCase {
  const char* file;
  SheetSelector sheet;
  Names names;
  Rows first_rows;  // the first data rows, as many as given
  std::size_t row_count;
};

TEST(XlsxReaderCorpus, GivesTheStoredValues) {
  if (corpus_file("grid_offset_B4.xlsx").empty()) GTEST_SKIP() << "corpus folder absent";
  // The grid starts at A1 even where the data does not: in grid_offset_B4.xlsx the header row is
  // blank, so the columns get names from their zero-based index, and two empty rows come before
  // "label" and "value". A repeated header name gets a suffix, as in "var2.1". The workbooks of
  // the 1900 and the 1904 system must give identical dates.
  const CorpusCase cases[] = {
      {"dates_1900_with_duration.xlsx",
       {},
       {"2021-01-01 00:00:00", "15"},
       {{"2021-01-02 00:00:00", "16"}, {"10 days, 15:10:10", "17"}},
       2},
      {"dates_1904_with_duration.xlsx",
       {},
       {"2021-01-01 00:00:00", "15"},
       {{"2021-01-02 00:00:00", "16"}, {"10 days, 15:10:10", "17"}},
       2},
      {"dates_leap_year_1900.xlsx",
       {},
       {"dttm", "dttm_string", "expect_success"},
       {{"1900-01-01 08:00:00", "1900-01-01 08:00:00", "True"},
        {"1900-01-02 08:00:00", "1900-01-02 08:00:00", "True"},
        {"1900-02-28 08:00:00", "1900-02-28 08:00:00", "True"},
        {"1900-02-29 08:00:00", "1900-02-29 08:00:00", "False"},
        {"1900-03-01 08:00:00", "1900-03-01 08:00:00", "True"}},
       7},
      {"datetime_rounding.xlsx",
       {},
       {"dttm", "dttm_string"},
       {{"2016-04-28 11:30:00", "2016-04-28 11:30:00"}, {"2016-03-23 09:50:00", "2016-03-23 09:50:00"}},
       4},
      {"percent_format.xlsx", {}, {"col1", "col2"}, {{"123", "0.52"}, {"456", "0.3"}, {"789", "0.06"}}, 3},
      {"grid_offset_B4.xlsx",
       {},
       {"Unnamed: 0", "Unnamed: 1", "Unnamed: 2"},
       {{M, M, M}, {M, M, M}, {M, "label", "value"}, {M, "celsius", "22.2222"}, {M, "fahrenheit", "72"}},
       5},
      {"formula_without_cached_value.xlsx", {}, {"A", "B", "A + B"}, {{"1", "2", M}}, 1},
      {"phonetic_japanese.xlsx", {}, {"漢字"}, {{"漢字withColor"}}, 1},
      {"escaped_x000D.xlsx", {}, {"ABC\r\nDEF"}, {}, 0},
      {"header_empty_and_duplicate_names.xlsx",
       {},
       {"Unnamed: 0", "var2", "Unnamed: 2", "var2.1"},
       {{"1", "a", "1.1", "aa"}},
       2},
      {"sheets_hidden_veryhidden_chart.xlsx", SheetSelector::position(-1), {}, {}, 0},
      {"sheets_hidden_veryhidden_chart.xlsx", SheetSelector::name("Visible"), {"1", "2"}, {{"3", "4"}, {"5", "6"}}, 4},
      {"empty_and_header_only_sheets.xlsx", SheetSelector::name("empty"), {}, {}, 0},
      {"empty_and_header_only_sheets.xlsx", SheetSelector::name("header_only"), {"var1", "var2"}, {}, 0},
      {"wps_styled_to_XFD.xlsx",
       {},
       {"单据号", "服务产品编码", "用户昵称", "来源系统", "计费节点", "用户类型编码(选填)", "费用项名称", "报价版本ID",
        "报价明细ID", "重算一级原因", "重算二级原因", "重算三级原因"},
       {{"3", "3", "4", "3", "3", "3", "3", "3", "6", "5", "4", "3"}},
       1},
      {"macro_dialog_chart_sheets.xlsm", SheetSelector::position(-1), {}, {}, 0},
      {"errors_all_types.xlsx",
       {},
       {"Error", "Bang", "Que", "Non", "Val", "ErrType", "Type", "ISERR", "ISNA", "ErrTypeIsErr"},
       {{M, M, "#NULL?", "#NULL", "1", "1", "16", "True", "False", "False"}},
       13},
      {"types_smorgasbord.xlsx",
       {},
       {"blank", "boolean", "date", "numeric", "text"},
       {{M, "True", "2017-02-27 00:00:00", "1", "hello"}, {M, "False", "2017-02-28 00:00:00", "2", "world"}},
       5},
      {"float_precision.xlsx",
       {},
       {"value", "date1904", "val1900", "format", "formula", "expected", "correct", "desc"},
       {{"4018.99999998843", "False", "4018.99999998843", "mm/dd/yyyy hh:mm:ss.000", "12/31/1910 23:59:59.999",
         "12/31/1910 23:59:59.999", "True", "end-of-year thousandths rounding"}},
       36},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.sheet.to_string());
    const Table t = read_both(corpus_file(c.file), c.sheet);
    EXPECT_EQ(names_of(t), c.names);
    EXPECT_EQ(t.row_count(), c.row_count);
    Rows rows = rows_of(t);
    // Cuts the table to the rows given, but never lengthens it: if it has fewer rows than
    // expected, the sizes differ and the comparison fails rather than meeting filled-in rows.
    rows.resize(std::min(rows.size(), c.first_rows.size()));
    EXPECT_EQ(rows, c.first_rows);
  }
}

TEST(XlsxReaderCorpus, CountsHiddenSheetsButNotChartMacroOrDialogSheets) {
  struct Case {
    const char* file;
    int worksheets;
  };
  const Case cases[] = {
      {"sheets_hidden_veryhidden_chart.xlsx", 3},  // Visible, Hidden, VeryHidden; not Chart
      {"macro_dialog_chart_sheets.xlsm", 1},       // Sheet1; not Chart1, Macro1, Dialog1
      {"many_sheets.xlsx", 14},
  };
  if (corpus_file(cases[0].file).empty()) GTEST_SKIP() << "corpus folder absent";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = corpus_file(c.file);
    const std::string count = std::to_string(c.worksheets);
    // The count itself is the first position out of range, so the same number appears twice in the
    // message. Taken as a negative position it is the first worksheet and must read, which pins
    // the count from both sides.
    EXPECT_THAT(
        [&] { read_xlsx(path, SheetSelector::position(c.worksheets), std::nullopt); },
        ThrowsMessage<SplitError>(StrEq("工作表位置 " + count + " 超出范围：工作簿共有 " + count + " 个工作表")));
    EXPECT_NO_THROW(read_xlsx(path, SheetSelector::position(-c.worksheets), std::nullopt));
  }
  EXPECT_THAT(
      [] { read_xlsx(corpus_file("sheets_hidden_veryhidden_chart.xlsx"), SheetSelector::name("Chart"), std::nullopt); },
      ThrowsMessage<SplitError>(StrEq("工作簿中没有名为“Chart”的工作表")));
  // The blank at the end belongs to the sheet's name; names are matched as stored, without
  // trimming.
  EXPECT_EQ(
      names_of(read_xlsx(corpus_file("many_sheets.xlsx"), SheetSelector::name("$E GUIDANCE NOTES "), std::nullopt))
          .size(),
      3u);
}

TEST(XlsxReaderCorpus, ReadsChineseDateFormatsWithoutStoredCodesAsDates) {
  const std::string path = corpus_file("dates_cjk_number_formats.xlsx");
  if (path.empty()) GTEST_SKIP() << "corpus folder absent";
  const Rows rows = rows_of(read_both(path));
  // A8:A10 and A23:A25 use the built-in ids 31, 57, 58, 32, 55 and 56.
  for (std::size_t r : {6u, 7u, 8u, 21u, 22u, 23u}) {
    // Data row r is sheet row r + 2, because the header takes row 1: index 6 is A8, index 21 is
    // A23.
    SCOPED_TRACE(r + 2);
    EXPECT_EQ(rows[r][0], "2020-01-01 01:01:01");
  }
}

TEST(XlsxReaderCorpus, KeepsTheKindOfHeaderCells) {
  const std::string path = corpus_file("dates_1904_with_duration.xlsx");
  if (path.empty()) GTEST_SKIP() << "corpus folder absent";
  const Table t = read_both(path);
  ASSERT_EQ(t.column_count(), 2u);
  // A date in the header keeps its serial and date system beside its text. 42735 counted in the
  // 1904 system is 42735 + 1462 = 44197 in the 1900 system, which is 2021-01-01, the name the
  // corpus table above expects for this column.
  EXPECT_EQ(t.column_names()[0].kind, Kind::DateTime);
  EXPECT_TRUE(t.column_names()[0].date1904);
  EXPECT_DOUBLE_EQ(t.column_names()[0].number, 42735);
  EXPECT_EQ(t.column_names()[1].kind, Kind::Number);
}

}  // namespace
}  // namespace tessaline
