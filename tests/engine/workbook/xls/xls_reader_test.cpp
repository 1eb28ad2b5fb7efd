/*
 * Checks read_xls against workbooks from three sources: byte strings built here record by record,
 * committed fixtures, and a corpus folder whose tests are skipped when it is absent. The small
 * builders nest: field bytes go into a record, records into sheet substreams, and substreams
 * behind globals that hold their offsets. The finished stream is usually wrapped in a compound
 * file, written to a temporary directory and read back as a Table, whose column names and rows are
 * compared as text. BIFF8 has free builder functions, while OldBiff writes the same kinds of
 * record for BIFF2 to BIFF5.
 */
#include "engine/workbook/xls/xls_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/split_error.h"
#include "engine/workbook/workbook.h"
#include "tests/engine/workbook/xls/compound_file_builder.h"
#include "tests/support/table_text.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::build_compound_file;
using testing::CompoundLayout;
using testing::corpus_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::StrEq;
using testing::TempDir;
using ::testing::ThrowsMessage;

using testing::M;
using testing::Names;
using testing::names_of;
using testing::Rows;
using testing::rows_of;

std::string fixture(const char* name) { return std::string(TESSALINE_TEST_DATA) + "/" + name; }

// --- BIFF8 records built in code ---

std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// The low half goes first, so the bytes come out little-endian on any host: le32(0x00010002) gives
// 02 00 01 00.
std::string le32(std::uint32_t v) {
  return le16(static_cast<std::uint16_t>(v & 0xFFFF)) + le16(static_cast<std::uint16_t>(v >> 16));
}
// Copies the bits of the double into an integer and shifts them out from there, so the result does
// not depend on the byte order of the machine running the tests.
std::string f64(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof v);
  return le32(static_cast<std::uint32_t>(bits)) + le32(static_cast<std::uint32_t>(bits >> 32));
}
// Writes each UTF-16 unit by itself and does not check pairs, which lets tests store half of a
// surrogate pair.
std::string wide(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += le16(c);
  return out;
}
// The size field has 16 bits, so a body must stay under 65,536 bytes or the record would announce
// a wrong length. The size is taken from the body, so a test that wants a false length has to
// write the record header by hand.
std::string rec(std::uint16_t type, const std::string& body) {
  return le16(type) + le16(static_cast<std::uint16_t>(body.size())) + body;
}
// The six bytes that open a BIFF8 cell record. Style 0 is the default, and many tests store no XF
// record at all, so they also rely on the reader showing such numbers plainly.
std::string cell_head(std::uint16_t row, std::uint16_t col, std::uint16_t xf = 0) {
  return le16(row) + le16(col) + le16(xf);
}

// The body is 2 + 2 + 12 bytes, which makes the whole record 20 bytes with its header. A test
// below patches the stream at an offset counted from that size. The substream values used here are
// 5 for globals, 0x10 for a worksheet and 0x20 for a chart.
std::string bof(std::uint16_t substream, std::uint16_t version = 0x0600) {
  return rec(0x0809, le16(version) + le16(substream) + std::string(12, '\0'));
}
std::string eof() { return rec(0x000A, ""); }
// An XF record carries no number of its own. Cells refer to it by its place among the XF records,
// so the order in which a test adds them decides what a cell's style index means.
std::string xf(std::uint16_t format_id) { return rec(0x00E0, le16(0) + le16(format_id) + std::string(16, '\0')); }
// The count and the option byte 0 declare one byte to a character. A code holding UTF-8 text is
// therefore read as several one-byte characters for each original one, which does not matter
// inside a quoted part of the code.
std::string format(std::uint16_t id, const std::string& ascii_code) {
  // The option byte is added as a char; the literal "\0" would be taken as an empty C string and
  // add nothing.
  return rec(0x041E, le16(id) + le16(static_cast<std::uint16_t>(ascii_code.size())) + '\0' + ascii_code);
}
std::string number(std::uint16_t row, std::uint16_t col, double v, std::uint16_t xf_index = 0) {
  return rec(0x0203, cell_head(row, col, xf_index) + f64(v));
}
// Takes the encoded 32-bit word and not the number it stands for, so that a test can choose the
// two flag bits itself.
std::string rk(std::uint16_t row, std::uint16_t col, std::uint32_t v) {
  return rec(0x027E, cell_head(row, col) + le32(v));
}
// The count is in UTF-16 units, so a character outside the basic plane counts as two. Option byte
// 1 announces two bytes for each unit.
std::string label(std::uint16_t row, std::uint16_t col, std::u16string_view text) {
  return rec(0x0204, cell_head(row, col) + le16(static_cast<std::uint16_t>(text.size())) + '\1' + wide(text));
}
// The index is zero-based and points into the SST record of the globals, which the test must
// supply separately.
std::string labelsst(std::uint16_t row, std::uint16_t col, std::uint32_t index) {
  return rec(0x00FD, cell_head(row, col) + le32(index));
}
// The second byte decides how the first is read: with flag 1 it is an error code, with flag 0 a
// boolean.
std::string boolerr(std::uint16_t row, std::uint16_t col, std::uint8_t value, bool error) {
  return rec(0x0205, cell_head(row, col) + static_cast<char>(value) + static_cast<char>(error ? 1 : 0));
}
// A FORMULA record; its formula bytes are a single token that the reader never looks at.
std::string formula(std::uint16_t row, std::uint16_t col, const std::string& result) {
  // The result must be exactly eight bytes, from f64 for a number or from special_result for
  // anything else, because the fields after it are found by position.
  return rec(0x0006, cell_head(row, col) + result + le16(0) + le32(0) + le16(1) + '\x1E');
}
// The eight result bytes of a formula that did not give a number. FF FF at the end is the mark:
// read as a double, those top bits would be a NaN. Kind 0 is a text held in a following STRING
// record, 1 a boolean, 2 an error code and 3 an empty text; kinds 1 and 2 keep their value in the
// third byte.
std::string special_result(std::uint8_t kind, std::uint8_t value = 0) {
  return std::string{static_cast<char>(kind), '\0', static_cast<char>(value), '\0', '\0', '\0', '\xFF', '\xFF'};
}
// Adds no option byte. When the break falls among the characters of a string, the caller must
// begin the body with one.
std::string continue_rec(const std::string& body) { return rec(0x003C, body); }

struct Sheet {
  // Raw bytes, written with a one-byte length, so at most 255 of them. In the older versions they
  // are in the workbook's code page.
  std::string name;
  // Only what lies between the sheet's BOF and EOF; the stream builders add those two.
  std::string records;
  std::uint8_t type = 0;  // 0 worksheet, 2 chart
  // Sheets marked 1 are hidden. They still count when a sheet is chosen by position.
  std::uint8_t visibility = 0;
};

// A workbook stream: globals (with the given records), then one substream per sheet.
std::string workbook_stream(const std::string& globals, const std::vector<Sheet>& sheets) {
  std::vector<std::string> boundsheets;
  // A BOUNDSHEET record holds its sheet's offset from the start of the stream, so the full size of
  // the globals must be known before the first one is written.
  std::size_t globals_size = bof(5).size() + globals.size() + eof().size();
  auto boundsheet = [](std::uint32_t offset, const Sheet& s) {
    return rec(0x0085, le32(offset) + static_cast<char>(s.visibility) + static_cast<char>(s.type) +
                           static_cast<char>(s.name.size()) + '\0' + s.name);
  };
  // First pass, for sizes only: offset 0 will do, as the length of the record does not depend on
  // it. With no extra globals and one sheet named S this gives 20 for BOF, 4 for EOF and 13 for
  // BOUNDSHEET, so the sheet starts at byte 37.
  for (const Sheet& s : sheets) globals_size += boundsheet(0, s).size();
  std::string stream = bof(5) + globals;
  std::string substreams;
  for (const Sheet& s : sheets) {
    // Second pass: the substreams gathered so far are exactly what lies between the end of the
    // globals and this sheet, so the offset must be taken before the sheet is appended.
    stream += boundsheet(static_cast<std::uint32_t>(globals_size + substreams.size()), s);
    substreams += bof(s.type == 2 ? 0x20 : 0x10) + s.records + eof();
  }
  // The globals' EOF was counted in globals_size, so it has to stand here, between the last
  // BOUNDSHEET and the first substream.
  return stream + eof() + substreams;
}

// The file name matters to one test: the memory limit message quotes book.xls.
std::string write_xls(const TempDir& dir, const std::string& stream) {
  return dir.write("book.xls", build_compound_file({{"Workbook", stream}}).bytes);
}

// Callers use the Table after the directory object has gone out of scope, so the result must not
// depend on the file still being there.
Table read_stream(const std::string& stream, const SheetSelector& sheet = {}) {
  TempDir dir;
  return read_xls(write_xls(dir, stream), sheet, std::nullopt);
}

// --- tests on the committed fixtures (tests/data/make_xls_fixtures.py) ---

TEST(XlsReader, ReadsEveryKindOfCell) {
  const Table t = read_xls(fixture("xls_cell_kinds.xls"), SheetSelector{}, std::nullopt);
  EXPECT_EQ(names_of(t),
            (Names{"文本", "整数", "小数", "日期", "日期时间", "时间", "布尔", "错误", "百分比", "经过时间"}));
  // The third row has one filled cell and is padded to the ten columns of the header. The text
  // 00123 keeps its zeros, an elapsed time of a day and a half reads as a date, and the date
  // column can hold a time of day as well.
  EXPECT_EQ(rows_of(t),
            (Rows{{"北京", "3", "1234.5", "2024-01-05 00:00:00", "2024-01-05 08:30:15.250000", "08:30:00", "True", M,
                   "0.15", "1900-01-01 12:00:00"},
                  {"00123", "-12", "1e-05", "100000000000000000000", "123456789012", "0.1", "False", M, "0", M},
                  {M, M, M, "Ünïcödé ✓ 😀", M, M, M, M, M, M}}));
}

TEST(XlsReader, ChoosesAmongWorksheetsWithHiddenOnesCounted) {
  struct Case {
    const char* name;
    SheetSelector sheet;
    Names names;
    Rows rows;
  };
  // The last case shows that the grid starts at A1 and not at the first filled cell. The data
  // begins in C3, so the empty first row becomes four made-up names, the empty second row a row of
  // missing cells, and the real headings an ordinary row.
  const Case cases[] = {
      {"hidden, by position", SheetSelector::position(1), {"hidden sheet"}, {}},
      {"very hidden, by name", SheetSelector::name("VeryHidden"), {"very hidden sheet"}, {}},
      {"last, from the end; grid from A1",
       SheetSelector::position(-1),
       {"Unnamed: 0", "Unnamed: 1", "Unnamed: 2", "Unnamed: 3"},
       {{M, M, M, M}, {M, M, "id", "值"}, {M, M, "1", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Table t = read_xls(fixture("xls_cell_kinds.xls"), c.sheet, std::nullopt);
    EXPECT_EQ(names_of(t), c.names);
    EXPECT_EQ(rows_of(t), c.rows);
  }
  // Choosing the sheet by its name must give the three rows that the default selector finds.
  EXPECT_EQ(read_xls(fixture("xls_cell_kinds.xls"), SheetSelector::name("类型"), std::nullopt).row_count(), 3u);
  EXPECT_THROW(read_xls(fixture("xls_cell_kinds.xls"), SheetSelector::position(4), std::nullopt), SplitError);
  EXPECT_THROW(read_xls(fixture("xls_cell_kinds.xls"), SheetSelector::name("Sheet1"), std::nullopt), SplitError);
}

TEST(XlsReader, StopsAfterTheFirstRowsWhenAsked) {
  // The limit counts data rows and not the header, so 0 still gives ten columns and no rows. The
  // sheet has three data rows, so 5 gives three.
  for (std::size_t n : {0u, 1u, 2u, 5u}) {
    SCOPED_TRACE(n);
    const Table t = read_xls(fixture("xls_cell_kinds.xls"), SheetSelector{}, n);
    EXPECT_EQ(t.column_count(), 10u);
    EXPECT_EQ(t.row_count(), std::min<std::size_t>(n, 3));
  }
}

TEST(XlsReader, ReadsDatesOfThe1904System) {
  const Table t = read_xls(fixture("xls_dates_1904.xls"), SheetSelector{}, std::nullopt);
  EXPECT_EQ(names_of(t), Names{"日期"});
  // In this date system serial 1 is 1904-01-02, so the second value is what 1.5 reads as. A serial
  // without a whole day shows as a bare time, here midnight.
  EXPECT_EQ(rows_of(t), (Rows{{"00:00:00"}, {"1904-01-02 12:00:00"}, {"2024-01-02 00:00:00"}}));
}

TEST(XlsReader, ReadsSharedStringsRunningOverContinueRecords) {
  const Table t = read_xls(fixture("xls_long_strings.xls"), SheetSelector{}, std::nullopt);
  EXPECT_EQ(names_of(t), (Names{"n", "text"}));
  // Forty patterned rows and one very long string after them.
  ASSERT_EQ(t.row_count(), 41u);
  for (int i = 1; i <= 40; ++i) {
    SCOPED_TRACE(i);
    std::string expected;
    // Rows divisible by three hold Chinese text and the others Latin, so one-byte and two-byte
    // strings take turns in the table. The loop has to follow the same pattern as the fixture.
    if (i % 3 == 0) {
      expected = "中文字符串" + std::to_string(i) + "-";
      for (int k = 0; k < 60; ++k) expected += "汉字";
    } else {
      expected = "latin string " + std::to_string(i) + " ";
      for (int k = 0; k < 12; ++k) expected += "abcdefghij";
    }
    // The header row is not a data row, so the row numbered i sits at index i - 1.
    EXPECT_EQ(t.cell(static_cast<std::size_t>(i - 1), 0), std::to_string(i));
    EXPECT_EQ(t.cell(static_cast<std::size_t>(i - 1), 1), expected);
  }
  // These are 2,000 + 3,000 + 1 characters. Stored at two bytes each they take 10,002 bytes, more
  // than the 8,224 that a BIFF8 record body may hold, so the string has to run over into a
  // CONTINUE record.
  std::string longest(2000, 'L');
  for (int k = 0; k < 3000; ++k) longest += "长";
  longest += "E";
  EXPECT_EQ(t.cell(40, 1), longest);
}

// --- tests on workbooks built in code ---

TEST(XlsReader, DecodesSharedStringsSplitAcrossRecords) {
  struct Case {
    const char* name;
    std::vector<std::string> parts;  // SST body, then the bodies of its CONTINUE records
    Names texts;
  };
  // The two counts that open an SST body: references in the workbook and distinct strings.
  const std::string head2 = le32(2) + le32(2);
  // In the cases with characters left over, the CONTINUE body opens with a new option byte, which
  // may change the width in the middle of a string. Formatting runs and phonetic data go on
  // without one: two runs of 4 bytes split as 3 + 5, and a 10-byte phonetic block as 4 + 6. A
  // reader that skipped a byte there would lose its place. A pair of surrogates cut by the break
  // must still join into one character, while a lone one becomes U+FFFD.
  const Case cases[] = {
      {"one-byte characters go on as two-byte ones",
       {head2 + le16(5) + '\0' + "abc", '\1' + wide(u"中文") + le16(1) + '\0' + "z"},
       {"abc中文", "z"}},
      {"two-byte characters go on as one-byte ones",
       {head2 + le16(4) + '\1' + wide(u"中"), '\0' + std::string("xyz") + le16(1) + '\0' + "z"},
       {"中xyz", "z"}},
      {"characters begin in the next record",
       {head2 + le16(3) + '\0', '\1' + wide(u"한국어") + le16(1) + '\0' + "z"},
       {"한국어", "z"}},
      {"rich-text runs run on without an option byte",
       {head2 + le16(5) + '\x08' + le16(2) + "hello" + std::string("\1\0\0", 3),
        std::string("\0\2\0\0\0", 5) + le16(4) + '\0' + "next"},
       {"hello", "next"}},
      {"phonetic block runs on without an option byte",
       {head2 + le16(2) + '\x05' + le32(10) + wide(u"かな") + "1234", "567890" + le16(4) + '\0' + "next"},
       {"かな", "next"}},
      {"surrogate pair split between records",
       {head2 + le16(3) + '\1' + wide(u"a\xD83D"), '\1' + wide(u"\xDE00") + le16(1) + '\0' + "z"},
       {"a😀", "z"}},
      {"lone surrogates",
       {head2 + le16(3) + '\1' +
            wide(u"\xDE00"
                 "b\xD83D"),
        le16(1) + '\0' + "z"},
       {"\xEF\xBF\xBD"
        "b\xEF\xBF\xBD",
        "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sst = rec(0x00FC, c.parts[0]);
    for (std::size_t i = 1; i < c.parts.size(); ++i) sst += continue_rec(c.parts[i]);
    // Both strings go into row 0 and so come back as column names. The second one shows that the
    // reader ended the split string at the right byte, since any slip would spoil what follows.
    const Table t = read_stream(workbook_stream(sst, {{"S", labelsst(0, 0, 0) + labelsst(0, 1, 1)}}));
    EXPECT_EQ(names_of(t), c.texts);
  }
}

TEST(XlsReader, ReadsStoredFormulaResults) {
  const std::string string_record = rec(0x0207, le16(3) + '\0' + "ABC");
  // Four characters: two in one-byte form, then an option byte that switches to two-byte form for
  // the rest.
  const std::string split_string = rec(0x0207, le16(4) + '\0' + "ab") + continue_rec('\1' + wide(u"中文"));
  // Placed between a FORMULA and its STRING, this record must not make the reader give up waiting
  // for the text. Its body is zeros, as only its presence matters.
  const std::string shared_formula = rec(0x04BC, std::string(10, '\0'));
  // Column A names the case and column B holds the formula. The last formula promises a text, but
  // a NUMBER record follows instead of a STRING.
  const std::string records =
      label(0, 0, u"kind") + label(0, 1, u"value") + label(1, 0, u"number") + formula(1, 1, f64(0.5)) +
      label(2, 0, u"text after SHRFMLA") + formula(2, 1, special_result(0)) + shared_formula + string_record +
      label(3, 0, u"text over CONTINUE") + formula(3, 1, special_result(0)) + split_string + label(4, 0, u"true") +
      formula(4, 1, special_result(1, 1)) + label(5, 0, u"false") + formula(5, 1, special_result(1, 0)) +
      label(6, 0, u"error") + formula(6, 1, special_result(2, 7)) + label(7, 0, u"empty text") +
      formula(7, 1, special_result(3)) + label(8, 0, u"text without its STRING") + formula(8, 1, special_result(0)) +
      number(8, 2, 9);
  const Table t = read_stream(workbook_stream("", {{"S", records}}));
  // In the last row the formula's cell stays missing, and the record that came in place of its
  // STRING is still read as the 9 in the third column. That cell also widens the other rows by
  // one.
  EXPECT_EQ(rows_of(t), (Rows{{"number", "0.5", M},
                              {"text after SHRFMLA", "ABC", M},
                              {"text over CONTINUE", "ab中文", M},
                              {"true", "True", M},
                              {"false", "False", M},
                              {"error", M, M},
                              {"empty text", M, M},
                              {"text without its STRING", M, "9"}}));
}

// With types kept, an error value, stored or a formula's result, is a typed cell holding its text,
// which still reads as a missing cell; an unknown code gives "#N/A".
TEST(XlsReader, KeepsErrorValuesWithTheirText) {
  // Errors come both as formula results and as stored cells. The code 0x55 is the unknown one, and
  // the final record is a boolean, there to show that it is not marked as an error.
  const std::string records = label(0, 0, u"v") + formula(1, 0, special_result(2, 0x07)) + boolerr(2, 0, 0x2A, true) +
                              boolerr(3, 0, 0x0F, true) + formula(4, 0, special_result(2, 0x1D)) +
                              boolerr(5, 0, 0x55, true) + boolerr(6, 0, 1, false);
  TempDir dir;
  const std::string path = write_xls(dir, workbook_stream("", {{"S", records}}));
  // The memory limit and the null pointer are passed only to reach the last parameter, which asks
  // for types to be kept.
  const Table t = read_xls(path, SheetSelector{}, std::nullopt, WORKBOOK_MEMORY_LIMIT_MB, nullptr, CellTypes::Kept);
  std::vector<std::string> texts;
  std::vector<bool> errors;
  for (std::size_t r = 0; r < t.row_count(); ++r) {
    // Read without types, the five error rows must give no value. Row 5 is the boolean, which does
    // have one.
    EXPECT_FALSE(t.cell(r, 0).has_value() && r < 5) << r;
    t.row(r).for_each_typed([&](Cell c, const TypedValue* v) {
      texts.push_back(c ? std::string(*c) : "-");
      // The typed value can be a null pointer, so it is tested before its kind is read.
      errors.push_back(v && v->kind == TypedValue::Kind::Error);
    });
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"#DIV/0!", "#N/A", "#VALUE!", "#NAME?", "#N/A", "True"}));
  EXPECT_EQ(errors, (std::vector<bool>{true, true, true, true, true, false}));
}

TEST(XlsReader, MarksDatesByTheNumberFormatOfEachXf) {
  struct Case {
    const char* name;
    std::uint16_t format_id;
    double value;
    const char* text;
  };
  // Serial 45296 is 2024-01-05 and the half is noon, so one value shows clearly whether a format
  // counted as a date. A value below 1 has no day and reads as a time alone: 0.25 is 06:00:00.
  const Case cases[] = {
      {"General", 0, 45296.5, "45296.5"},
      {"built-in date 14", 14, 45296.5, "2024-01-05 12:00:00"},
      {"built-in date-time 22", 22, 45296.5, "2024-01-05 12:00:00"},
      {"built-in time 21, time of day", 21, 0.25, "06:00:00"},
      {"Chinese built-in 31 without a FORMAT record", 31, 45296.5, "2024-01-05 12:00:00"},
      {"Chinese built-in 57 without a FORMAT record", 57, 45296.5, "2024-01-05 12:00:00"},
      {"elapsed time 46 reads as a date", 46, 1.5, "1900-01-01 12:00:00"},
      {"custom date code", 164, 45296.5, "2024-01-05 12:00:00"},
      {"custom number code", 165, 45296.5, "45296.5"},
      {"FORMAT record overriding built-in 30", 30, 45296.5, "45296.5"},
      {"percent 10", 10, 0.15, "0.15"},
  };
  // These records are present in every case. The one for id 30 gives a plain number code, which
  // must win over the meaning the reader gives that id by itself. In the first code the Chinese
  // characters are quoted, so only y, m and d make it a date.
  const std::string formats = format(164, "yyyy\"年\"m\"月\"d\"日\"") + format(165, "#,##0.00") + format(30, "0.00");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // XF 0 is General; the cells use XF 1.
    const std::string globals = formats + xf(0) + xf(c.format_id);
    const Table t = read_stream(workbook_stream(globals, {{"S", label(0, 0, u"v") + number(1, 0, c.value, 1)}}));
    EXPECT_EQ(rows_of(t), (Rows{{c.text}}));
  }
}

TEST(XlsReader, DecodesRkValues) {
  // In an RK word bit 0 means divide by 100 and bit 1 means a signed integer in the upper 30 bits;
  // without bit 1 those bits are the top of a double. So (1234 << 2) | 3 is 1234 / 100 = 12.34,
  // and 0x3FF00000 | 1 is 1.0 / 100 = 0.01. The last record holds several cells: row 6, first
  // column 0, three pairs of style and RK word, and the last column 2.
  const std::string records = label(0, 0, u"v") + rk(1, 0, (7u << 2) | 2) +          // integer
                              rk(2, 0, (static_cast<std::uint32_t>(-5) << 2) | 2) +  // negative integer
                              rk(3, 0, (1234u << 2) | 3) +                           // integer / 100
                              rk(4, 0, 0x3FE00000u) +                                // double 0.5
                              rk(5, 0, 0x3FF00000u | 1) +                            // double 1 / 100
                              rec(0x00BD, le16(6) + le16(0) + le16(0) + le32((1u << 2) | 2) + le16(0) +
                                              le32((2u << 2) | 2) + le16(0) + le32(0x3FF80000u) + le16(2));
  const Table t = read_stream(workbook_stream("", {{"S", records}}));
  // Only the multiple-cell record reaches the third column, yet the header is widened to match,
  // with made-up names for the two columns that have none.
  EXPECT_EQ(names_of(t), (Names{"v", "Unnamed: 1", "Unnamed: 2"}));
  EXPECT_EQ(rows_of(t),
            (Rows{{"7", M, M}, {"-5", M, M}, {"12.34", M, M}, {"0.5", M, M}, {"0.01", M, M}, {"1", "2", "1.5"}}));
}

TEST(XlsReader, ReadsBooleansErrorsAndLabels) {
  // RSTRING: a one-byte string, then two formatting runs.
  const std::string rich = rec(0x00D6, cell_head(0, 2) + le16(4) + '\0' + "rich" + le16(2) + std::string(8, '\1'));
  // The error cell must read as missing, and the lone surrogate in the last label as U+FFFD, as it
  // does in shared strings.
  const std::string records = label(0, 0, u"a") + label(0, 1, u"b") + rich + boolerr(1, 0, 1, false) +
                              boolerr(1, 1, 0, false) + boolerr(2, 0, 0x2A, true) + label(2, 1, u"x\xD800y");
  const Table t = read_stream(workbook_stream("", {{"S", records}}));
  EXPECT_EQ(names_of(t), (Names{"a", "b", "rich"}));
  EXPECT_EQ(rows_of(t), (Rows{{"True", "False", M}, {M, "x\xEF\xBF\xBDy", M}}));
}

TEST(XlsReader, SortsRowsStoredOutOfOrder) {
  // Rows come in the order 2, 0, 1, and within row 1 the second column comes before the first, so
  // both rows and cells need sorting.
  const std::string records = number(2, 0, 3) + label(0, 0, u"n") + number(1, 1, 2) + number(1, 0, 1);
  const Table t = read_stream(workbook_stream("", {{"S", records}}));
  EXPECT_EQ(names_of(t), (Names{"n", "Unnamed: 1"}));
  EXPECT_EQ(rows_of(t), (Rows{{"1", "2"}, {"3", M}}));

  TempDir dir;
  // With a limit of one row the reader must not stop at the first data row it meets. Row 2 is
  // stored first, but the row to keep is row 1.
  const Table first = read_xls(write_xls(dir, workbook_stream("", {{"S", records}})), SheetSelector{}, 1);
  EXPECT_EQ(names_of(first), (Names{"n", "Unnamed: 1"}));
  EXPECT_EQ(rows_of(first), (Rows{{"1", "2"}}));
}

TEST(XlsReader, SkipsChartsAndCountsOnlyWorksheets) {
  // An embedded chart is a substream inside the worksheet; its records are not cells of the sheet.
  const std::string embedded_chart = bof(0x20) + number(5, 5, 99) + bof(0x20) + eof() + number(6, 6, 98) + eof();
  // The embedded chart holds another chart substream, so the reader has to count BOF and EOF
  // records. Stopping at the first EOF would take the 98 that follows it for a cell of the sheet.
  const std::vector<Sheet> sheets = {
      {"Chart1", number(0, 0, 1), 2, 0},
      {"Data", label(0, 0, u"n") + embedded_chart + number(1, 0, 7), 0, 0},
      {"Hidden", label(0, 0, u"h"), 0, 1},
  };
  const std::string stream = workbook_stream("", sheets);
  // The chart sheet stored first takes no position, so position 0 is Data, -1 is Hidden and 2 is
  // already past the end.
  const Table first = read_stream(stream, SheetSelector::position(0));
  EXPECT_EQ(names_of(first), Names{"n"});
  // A single column shows that neither chart number got in, as they would have widened the table
  // to six or seven columns.
  EXPECT_EQ(rows_of(first), (Rows{{"7"}}));
  EXPECT_EQ(names_of(read_stream(stream, SheetSelector::position(-1))), Names{"h"});
  EXPECT_THROW(read_stream(stream, SheetSelector::position(2)), SplitError);
  EXPECT_THROW(read_stream(stream, SheetSelector::name("Chart1")), SplitError);
}

TEST(XlsReader, ReadsLargeSectorsAndFilesPastTheHeaderAllocationSectors) {
  const std::string stream = workbook_stream("", {{"S", label(0, 0, u"n") + number(1, 0, 42)}});
  struct Case {
    const char* name;
    testing::CompoundOptions options;
  };
  // The first number is the sector size as a power of two: 12 gives 4,096 bytes and 9 gives 512. A
  // 512-byte allocation sector holds 128 entries and the file header lists 109 such sectors,
  // enough for 109 × 128 = 13,952 sectors; 14,100 goes past that, so the reader must follow the
  // further list.
  const Case cases[] = {{"4096-byte sectors", {12, 0}}, {"more than 109 allocation sectors", {9, 14100}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("big.xls", build_compound_file({{"Workbook", stream}}, c.options).bytes);
    EXPECT_EQ(rows_of(read_xls(path, SheetSelector{}, std::nullopt)), (Rows{{"42"}}));
  }
}

TEST(XlsReader, RefusesFilesItCannotReadWithAClearMessage) {
  const std::string good = workbook_stream("", {{"S", label(0, 0, u"n")}});
  // Takes the stream name as well, so that a valid workbook can be stored under a name that is not
  // a workbook's.
  auto in_container = [](const std::string& stream_name, const std::string& stream) {
    return build_compound_file({{stream_name, stream}}).bytes;
  };
  struct Case {
    const char* name;
    // A function and not a string, so each file is built only when its case runs, inside its
    // trace.
    std::function<std::string()> bytes;
    const char* message;
  };
  // The first half damages a valid workbook and the rest are other kinds of file. The cut record
  // replaces the closing four-byte EOF with a header that announces 40 bytes and supplies none.
  // The web page begins with a byte order mark and spaces, which the reader has to pass over
  // before it can see the tag.
  const Case cases[] = {
      {"encrypted",
       [&] {
         // The FILEPASS record alone must be enough for refusal; its body is filler and the rest
         // of the stream is not encrypted.
         return in_container("Workbook", workbook_stream(rec(0x002F, std::string(54, '\1')), {{"S", ""}}));
       },
       "无法读取 .xls 工作簿：工作簿已加密（设有打开密码），请先在 Excel 中取消密码再试"},
      {"no workbook stream", [&] { return in_container("WordDocument", good); },
       "无法读取 .xls 工作簿：文件中没有工作簿数据（缺少 Workbook 流）"},
      {"stream not starting with BOF", [&] { return in_container("Workbook", eof() + good); },
       "无法读取 .xls 工作簿：文件已损坏（工作簿数据不以 BOF 记录开头）"},
      // Without the container, so that no padding follows the cut record.
      {"record cut short", [&] { return good.substr(0, good.size() - 4) + le16(0x0203) + le16(40); },
       "无法读取 .xls 工作簿：文件已损坏（记录不完整）"},
      {"sheet position past the stream",
       [&] {
         std::string s = good;
         // BOUNDSHEET follows the 20-byte BOF; its offset is the first field.
         s.replace(24, 4, le32(0x7FFFFFF));
         return in_container("Workbook", s);
       },
       "无法读取 .xls 工作簿：文件已损坏（工作表位置无效）"},
      {"loop in the allocation table",
       [&] {
         CompoundLayout l = build_compound_file({{"Workbook", good}});
         // Points the third sector back at the first, so a reader that simply followed the chain
         // would never come to its end.
         l.set_fat_entry(l.stream_first[0] + 2, l.stream_first[0]);
         return l.bytes;
       },
       "无法读取 .xls 工作簿：文件已损坏（扇区链出现循环）"},
      {"truncated", [&] { return in_container("Workbook", good).substr(0, 3000); },
       "无法读取 .xls 工作簿：文件已损坏或不完整（数据流比记载的短）"},
      {"web page renamed",
       [] { return std::string("\xEF\xBB\xBF  <html><body><table><tr><td>1</td></tr></table></body></html>"); },
       "无法读取 .xls 工作簿：文件不是真正的 .xls 工作簿（内容是网页或 XML 文本，可能由其他程序导出后改了扩展名）"},
      {"xlsx renamed", [] { return std::string("PK\x03\x04\x14\0\0\0", 8); },
       "无法读取 .xls 工作簿：文件实际是 .xlsx 格式（扩展名不符），请把扩展名改为 .xlsx 后再试"},
      {"plain text", [] { return std::string("id,name\n1,a\n"); },
       "无法读取 .xls 工作簿：文件不是 .xls 工作簿（可能是改了扩展名的其他文件）"},
      {"empty file", [] { return std::string(); }, "无法读取 .xls 工作簿：文件为空"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("bad.xls", c.bytes());
    // The whole message is compared and not just a part, so any change of wording in the reader
    // must be repeated in the table above.
    EXPECT_THAT([&] { read_xls(path, SheetSelector{}, std::nullopt); }, ThrowsMessage<SplitError>(StrEq(c.message)));
  }
}

TEST(XlsReader, ReadsABareBiff8StreamWithoutContainer) {
  TempDir dir;
  // The stream is written as it is, with no compound file around it, so the reader must know the
  // format by the opening BOF record.
  const std::string path = dir.write("bare.xls", workbook_stream("", {{"S", label(0, 0, u"n") + number(1, 0, 5)}}));
  EXPECT_EQ(rows_of(read_xls(path, SheetSelector{}, std::nullopt)), (Rows{{"5"}}));
}

TEST(XlsReader, DamagedFixtureFailsAtEveryCut) {
  // Cutting a real file anywhere must give an error or a table, never a crash or a hang.
  const std::string bytes = testing::read_bytes(fixture("xls_cell_kinds.xls"));
  TempDir dir;
  // 97 has no factor in common with the sector size, a power of two, so the cuts fall at changing
  // places within sectors. The first cut leaves an empty file.
  for (std::size_t cut = 0; cut < bytes.size(); cut += 97) {
    SCOPED_TRACE(cut);
    const std::string path = dir.write("cut.xls", bytes.substr(0, cut));
    // A read that succeeds is accepted. An exception of another type is not caught here and fails
    // the test.
    try {
      read_xls(path, SheetSelector{}, std::nullopt);
    } catch (const SplitError& e) {
      EXPECT_THAT(e.what(), StartsWith("无法读取 .xls 工作簿："));
    }
  }
}

// --- BIFF2 to BIFF7 records built in code ---

// The records of one older BIFF version; text is bytes of the workbook's code page.
struct OldBiff {
  int version;  // 2, 3, 4 or 5 (BIFF5 and BIFF7 write the same records)

  // Up to BIFF4 the record number alone tells the version, and BIFF3 and BIFF4 leave the version
  // field at 0. BIFF5 shares 0x0809 with BIFF8, so there the field 0x0500 makes the difference.
  // The whole records take 8, 10, 10 and 12 bytes.
  std::string bof(std::uint16_t substream) const {
    switch (version) {
      case 2:
        return rec(0x0009, le16(2) + le16(substream));
      case 3:
        return rec(0x0209, le16(0) + le16(substream) + le16(0));
      case 4:
        return rec(0x0409, le16(0) + le16(substream) + le16(0));
      default:
        return rec(0x0809, le16(0x0500) + le16(substream) + le16(0) + le16(0));
    }
  }
  // Row, column and the style: BIFF2 keeps the number format in its cell attributes, later
  // versions point at an XF record.
  std::string head(std::uint16_t row, std::uint16_t col, std::uint16_t style = 0) const {
    // BIFF2 has three attribute bytes with the format number in the middle one, so its head is
    // seven bytes long, against six in the later versions.
    if (version == 2) return le16(row) + le16(col) + '\0' + static_cast<char>(style) + '\0';
    return cell_head(row, col, style);
  }
  std::string label(std::uint16_t row, std::uint16_t col, const std::string& bytes) const {
    // BIFF2 has a one-byte length, so a text is limited to 255 bytes. Neither form has the option
    // byte of BIFF8, as the text is plain code page bytes.
    if (version == 2) return rec(0x0004, head(row, col) + static_cast<char>(bytes.size()) + bytes);
    return rec(0x0204, head(row, col) + le16(static_cast<std::uint16_t>(bytes.size())) + bytes);
  }
  std::string number(std::uint16_t row, std::uint16_t col, double v, std::uint16_t style = 0) const {
    return rec(version == 2 ? 0x0003 : 0x0203, head(row, col, style) + f64(v));
  }
  std::string boolean(std::uint16_t row, std::uint16_t col, bool v) const {
    return rec(version == 2 ? 0x0005 : 0x0205, head(row, col) + static_cast<char>(v) + '\0');
  }
  std::string error(std::uint16_t row, std::uint16_t col) const {
    return rec(version == 2 ? 0x0005 : 0x0205, head(row, col) + '\x07' + '\1');
  }
  // A formula whose stored result is a text, in the STRING record after it.
  std::string text_formula(std::uint16_t row, std::uint16_t col, const std::string& bytes) const {
    const std::string result = special_result(0);
    // The fields after the result differ. BIFF2 has one byte of flags and one for the formula
    // length, BIFF3 and BIFF4 have two of each, and BIFF5 adds four more bytes in between. The
    // STRING that follows has a one-byte count in BIFF2 and a two-byte count later.
    switch (version) {
      case 2:
        return rec(0x0006, head(row, col) + result + '\0' + '\1' + '\x1E') +
               rec(0x0007, static_cast<char>(bytes.size()) + bytes);
      case 3:
      case 4:
        return rec(version == 3 ? 0x0206 : 0x0406, head(row, col) + result + le16(0) + le16(1) + '\x1E') +
               rec(0x0207, le16(static_cast<std::uint16_t>(bytes.size())) + bytes);
      default:
        return rec(0x0006, head(row, col) + result + le16(0) + le32(0) + le16(1) + '\x1E') +
               rec(0x0207, le16(static_cast<std::uint16_t>(bytes.size())) + bytes);
    }
  }
  // Number format records: BIFF2 to BIFF4 number them by position, BIFF5 by the id given.
  std::string format(std::uint16_t id, const std::string& code) const {
    const std::string counted = static_cast<char>(code.size()) + code;
    if (version <= 3) return rec(0x001E, counted);
    // BIFF4 already has the two-byte field in front, but its formats are numbered by position, so
    // 0 is written whatever id the caller gave.
    return rec(0x041E, le16(version == 4 ? 0 : id) + counted);
  }
  // A style pointing at a number format (nothing in BIFF2, whose cells name the format).
  std::string xf(std::uint16_t format_id) const {
    // BIFF3 and BIFF4 keep the format number in the second byte, BIFF5 in the second 16-bit field.
    // The leading zero byte needs an explicit length of 1, or the string would be empty.
    switch (version) {
      case 2:
        return "";
      case 3:
        return rec(0x0243, std::string("\0", 1) + static_cast<char>(format_id) + std::string(10, '\0'));
      case 4:
        return rec(0x0443, std::string("\0", 1) + static_cast<char>(format_id) + std::string(10, '\0'));
      default:
        return rec(0x00E0, le16(0) + le16(format_id) + std::string(12, '\0'));
    }
  }
};

std::string codepage(std::uint16_t n) { return rec(0x0042, le16(n)); }
std::string datemode(bool is1904) { return rec(0x0022, le16(is1904 ? 1 : 0)); }

// A BIFF5 "Book" stream: globals (with the given records), then one substream per sheet.
std::string biff5_stream(const std::string& globals, const std::vector<Sheet>& sheets) {
  const OldBiff b{5};
  // Unlike in BIFF8, no option byte stands between the length and the name.
  auto boundsheet = [](std::uint32_t offset, const Sheet& s) {
    return rec(0x0085, le32(offset) + static_cast<char>(s.visibility) + static_cast<char>(s.type) +
                           static_cast<char>(s.name.size()) + s.name);
  };
  // Works in two passes as workbook_stream does, with other record sizes: for one sheet named S
  // and no extra globals it is 12 + 4 + 12, so the sheet begins at byte 28.
  std::size_t globals_size = b.bof(5).size() + globals.size() + eof().size();
  for (const Sheet& s : sheets) globals_size += boundsheet(0, s).size();
  std::string stream = b.bof(5) + globals;
  std::string substreams;
  for (const Sheet& s : sheets) {
    stream += boundsheet(static_cast<std::uint32_t>(globals_size + substreams.size()), s);
    substreams += b.bof(s.type == 2 ? 0x20 : 0x10) + s.records + eof();
  }
  return stream + eof() + substreams;
}

// Where a BIFF4 workbook keeps its sheets: after the globals' EOF, or inside the globals, the
// globals' EOF last.
enum class Biff4Layout { SheetsAfterGlobals, SheetsInsideGlobals };

// A BIFF4 workbook: globals, and each sheet behind a SHEETHDR record holding its size and name.
std::string biff4_workbook(const std::string& globals, const std::vector<Sheet>& sheets,
                           Biff4Layout layout = Biff4Layout::SheetsAfterGlobals) {
  const OldBiff b{4};
  std::string stream = b.bof(0x0100) + globals;
  // In this layout the reader meets the end of the globals before the first sheet and has to go on
  // past it. In the other one the sheets' own BOF and EOF records lie nested in the globals.
  if (layout == Biff4Layout::SheetsAfterGlobals) stream += eof();
  for (const Sheet& s : sheets) {
    // The size stored in SHEETHDR covers the whole substream, from its BOF to its EOF, so it is
    // built before the header is written.
    const std::string sub = b.bof(s.type == 2 ? 0x20 : 0x10) + s.records + eof();
    stream +=
        rec(0x008F, le32(static_cast<std::uint32_t>(sub.size())) + static_cast<char>(s.name.size()) + s.name) + sub;
  }
  if (layout == Biff4Layout::SheetsInsideGlobals) stream += eof();
  return stream;
}

const std::string GBK_NAME = "\xC3\xFB\xB3\xC6";    // 名称
const std::string GBK_AMOUNT = "\xCA\xFD\xC1\xBF";  // 数量

TEST(XlsReaderOldVersions, ReadsTheSameSheetFromEveryVersion) {
  // One sheet in each version: GBK text, a plain and a dated number, a boolean, an error and a
  // formula's stored text; and the same as BIFF8 in a stream whose name has other capitals.
  auto sheet_of = [](const OldBiff& b) {
    // Dates use format 1: the second FORMAT record in BIFF2 (named by the cell), XF 1 elsewhere.
    return codepage(936) + b.format(0, "General") + b.format(b.version == 5 ? 164 : 1, "yyyy-mm-dd") + b.xf(0) +
           b.xf(b.version == 5 ? 164 : 1) + b.label(0, 0, GBK_NAME) + b.label(0, 1, GBK_AMOUNT) +
           b.label(0, 2, "when") + b.label(1, 0, "a" + GBK_NAME) + b.number(1, 1, 1.5) + b.number(1, 2, 45296.5, 1) +
           b.boolean(2, 0, true) + b.error(2, 1) + b.text_formula(2, 2, GBK_AMOUNT);
  };
  struct Case {
    const char* name;
    std::function<std::string()> bytes;
  };
  const Case cases[] = {
      {"BIFF2",
       [&] {
         const OldBiff b{2};
         return b.bof(0x10) + sheet_of(b) + eof();
       }},
      {"BIFF3",
       [&] {
         const OldBiff b{3};
         return b.bof(0x10) + sheet_of(b) + eof();
       }},
      {"BIFF4",
       [&] {
         const OldBiff b{4};
         return b.bof(0x10) + sheet_of(b) + eof();
       }},
      {"BIFF4 workbook",
       [&] {
         // The sheet brings its own formats and styles here, whereas in the BIFF5 case they belong
         // to the globals.
         return biff4_workbook(codepage(936), {{"S", sheet_of(OldBiff{4})}});
       }},
      {"BIFF4 workbook, sheets inside the globals",
       [&] {
         return biff4_workbook(codepage(936), {{"S", sheet_of(OldBiff{4})}}, Biff4Layout::SheetsInsideGlobals);
       }},
      {"BIFF5 in a Book stream",
       [&] {
         const OldBiff b{5};
         const std::string styles = codepage(936) + b.format(164, "yyyy-mm-dd") + b.xf(0) + b.xf(164);
         std::string cells = sheet_of(b);
         // Drops the code page, format and style records in front of the first label, as this
         // stream already has them in its globals. What is left is the cells alone.
         cells = cells.substr(cells.find(b.label(0, 0, GBK_NAME)));
         return build_compound_file({{"Book", biff5_stream(styles, {{"S", cells}})}}).bytes;
       }},
      {"BIFF8 in a BOOK stream",
       [&] {
         // BIFF8 stores Unicode text, so no code page is needed. The style index 1 of the date is
         // the second XF record in the globals, which points at format 164.
         const std::string cells = label(0, 0, u"名称") + label(0, 1, u"数量") + label(0, 2, u"when") +
                                   label(1, 0, u"a名称") + number(1, 1, 1.5) + number(1, 2, 45296.5, 1) +
                                   boolerr(2, 0, 1, false) + boolerr(2, 1, 7, true) + formula(2, 2, special_result(0)) +
                                   rec(0x0207, le16(2) + '\1' + wide(u"数量"));
         return build_compound_file(
                    {{"BOOK", workbook_stream(xf(0) + format(164, "yyyy-mm-dd") + xf(164), {{"S", cells}})}})
             .bytes;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("old.xls", c.bytes());
    const Table t = read_xls(path, SheetSelector{}, std::nullopt);
    EXPECT_EQ(names_of(t), (Names{"名称", "数量", "when"}));
    // The time is shown although the format code names only year, month and day: the format
    // decides that the number is a date, and the value supplies the noon.
    EXPECT_EQ(rows_of(t), (Rows{{"a名称", "1.5", "2024-01-05 12:00:00"}, {"True", M, "数量"}}));
  }
}

TEST(XlsReaderOldVersions, DecodesTextByTheCodePageRecord) {
  struct Case {
    const char* name;
    std::string records;  // before the cell
    std::string bytes;
    const char* text;
  };
  // Byte 0x80 is the euro sign in Windows-1252 but a control character in ISO 8859-1, so the first
  // case tells the two apart. The UTF-32 text holds zero bytes and needs its explicit length of 8.
  // An unknown code page is tolerated here because the text is pure ASCII.
  const Case cases[] = {
      {"no CODEPAGE record: Windows Latin 1", "", "Caf\xE9 \x80", "Café €"},
      {"1252", codepage(1252), "\xDCmsatz", "Ümsatz"},
      {"936 (GBK)", codepage(936), GBK_NAME, "名称"},
      {"932 (Shift-JIS)", codepage(932), "\x83\x65\x83\x58\x83\x67", "テスト"},
      {"1251 (Cyrillic)", codepage(1251), "\xC0\xE1", "Аб"},
      {"10000 (Mac Roman)", codepage(10000), "\x8A\x8E", "äé"},
      {"32768 (Mac Roman as BIFF2 numbers it)", codepage(32768), "\x8A", "ä"},
      {"32769 (Latin 1 as BIFF2 numbers it)", codepage(32769), "\xE9", "é"},
      {"1361 (Johab): syllables, a letter alone, Hanja, a symbol", codepage(1361),
       "\xD0\x65\x88\x61\xD3\xBD\x88\x41\xE0\x31\xF9\xFE\xDE\xF1", "한가힣\u1100伽詰я"},
      {"10001 (Mac Japanese)", codepage(10001), "\x83\x65\x83\x58\x83\x67", "テスト"},
      {"10008 (Mac Simplified Chinese)", codepage(10008), GBK_NAME, "名称"},
      {"12000 (UTF-32LE)", codepage(12000), std::string("A\0\0\0\x2D\x4E\0\0", 8), "A中"},
      {"20932 (EUC-JP)", codepage(20932), "\xA5\xC6\xA5\xB9\xA5\xC8", "テスト"},
      {"28591 (ISO 8859-1)", codepage(28591), "caf\xE9", "café"},
      {"51932 (EUC-JP)", codepage(51932), "\xA5\xC6\xA5\xB9\xA5\xC8", "テスト"},
#ifndef _WIN32  // wine's converters lack these two, which Windows has
      {"50220 (ISO-2022-JP)", codepage(50220), "\x1B$B%F%9%H\x1B(B", "テスト"},
      {"52936 (HZ)", codepage(52936), "~{C{3F~}", "名称"},
#endif
      {"an unknown code page with ASCII text", codepage(777), "plain", "plain"},
  };
  for (int version : {2, 5}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(version) + ": " + c.name);
      const OldBiff b{version};
      const std::string cells = b.label(0, 0, "h") + b.label(1, 0, c.bytes);
      // BIFF2 has a single substream, so the code page record goes before the cells; BIFF5 keeps
      // it in the globals, inside a container.
      const std::string bytes = version == 2
                                    ? b.bof(0x10) + c.records + cells + eof()
                                    : build_compound_file({{"Book", biff5_stream(c.records, {{"S", cells}})}}).bytes;
      TempDir dir;
      EXPECT_EQ(rows_of(read_xls(dir.write("cp.xls", bytes), SheetSelector{}, std::nullopt)), (Rows{{c.text}}));
    }
  }
  TempDir dir;
  const OldBiff b{3};
  // The same unknown code page with a byte above 0x7F, which cannot be decoded without knowing the
  // encoding, so the whole file is refused.
  const std::string path = dir.write("cp.xls", b.bof(0x10) + codepage(777) + b.label(0, 0, "\xE9") + eof());
  EXPECT_THAT([&] { read_xls(path, SheetSelector{}, std::nullopt); },
              ThrowsMessage<SplitError>(StrEq("无法读取 .xls 工作簿：工作簿的文字编码（代码页 777）无法识别")));
}

TEST(XlsReaderOldVersions, ChoosesSheetsByPositionAndName) {
  const OldBiff b4{4}, b5{5};
  // The chart stands between the two worksheets on purpose: if it were counted, position 1 would
  // not give Two.
  const std::vector<Sheet> sheets4 = {{"One", b4.label(0, 0, "x") + b4.number(1, 0, 1)},
                                      {"Chart", "", 2},
                                      {"Two", b4.label(0, 0, "y") + b4.number(1, 0, 2)}};
  // The last name is written in code page 1252 and must be found by its Unicode form. Its literal
  // is split because the letter b would otherwise be read as one more hexadecimal digit.
  const std::vector<Sheet> sheets5 = {{"One", b5.label(0, 0, "x") + b5.number(1, 0, 1)},
                                      {"Chart", "", 2},
                                      {"\xDC"
                                       "bersicht",
                                       b5.label(0, 0, "y") + b5.number(1, 0, 2), 0, 1}};
  struct Case {
    const char* name;
    std::string bytes;
    std::string second_name;
  };
  const Case cases[] = {
      {"BIFF4 workbook", biff4_workbook(codepage(1252), sheets4), "Two"},
      {"BIFF4 workbook, sheets inside the globals",
       biff4_workbook(codepage(1252), sheets4, Biff4Layout::SheetsInsideGlobals), "Two"},
      {"BIFF5", build_compound_file({{"Book", biff5_stream(codepage(1252), sheets5)}}).bytes, "Übersicht"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("multi.xls", c.bytes);
    EXPECT_EQ(rows_of(read_xls(path, SheetSelector::position(0), std::nullopt)), (Rows{{"1"}}));
    EXPECT_EQ(rows_of(read_xls(path, SheetSelector::position(1), std::nullopt)), (Rows{{"2"}}));
    EXPECT_EQ(rows_of(read_xls(path, SheetSelector::position(-1), std::nullopt)), (Rows{{"2"}}));
    EXPECT_EQ(names_of(read_xls(path, SheetSelector::name(c.second_name), std::nullopt)), (Names{"y"}));
    // The message counts two sheets although three entries are stored, as the chart is left out.
    EXPECT_THAT([&] { read_xls(path, SheetSelector::position(2), std::nullopt); },
                ThrowsMessage<SplitError>(StrEq("工作表位置 2 超出范围：工作簿共有 2 个工作表")));
    EXPECT_THAT([&] { read_xls(path, SheetSelector::name("Chart"), std::nullopt); },
                ThrowsMessage<SplitError>(StrEq("工作簿中没有名为“Chart”的工作表")));
  }
  // A BIFF2 to BIFF4 file of one worksheet stores no name; the sheet takes the file's, as in Excel.
  TempDir dir;
  const std::string path = dir.write("销售.xls", b4.bof(0x10) + b4.label(0, 0, "z") + eof());
  EXPECT_EQ(names_of(read_xls(path, SheetSelector::name("销售"), std::nullopt)), (Names{"z"}));
}

TEST(XlsReaderOldVersions, MarksDatesByFormatAndDateSystem) {
  // BIFF2 to BIFF4 store every format they use, numbered by position; BIFF5 may use a built-in id.
  struct Case {
    const char* name;
    std::string bytes;
    Rows rows;
  };
  const OldBiff b2{2}, b3{3}, b5{5};
  // In BIFF2 the same value 60 is read through two formats: the third gives a date and the second
  // a plain number. In the 1900 system serial 60 is 29 February 1900, a day that never existed but
  // is counted, so it must come out unchanged. In the 1904 system 1 is 1904-01-02, and 1.5 under
  // an elapsed-time code is noon of that day.
  const Case cases[] = {
      {"BIFF2 format by position",
       b2.bof(0x10) + b2.format(0, "General") + b2.format(0, "0.00") + b2.format(0, "d-mmm-yy") + b2.label(0, 0, "a") +
           b2.label(0, 1, "b") + b2.number(1, 0, 60, 2) + b2.number(1, 1, 60, 1) + eof(),
       {{"1900-02-29 00:00:00", "60"}}},
      {"BIFF3 1904 system, a time and elapsed time",
       b3.bof(0x10) + datemode(true) + b3.format(0, "General") + b3.format(0, "h:mm") + b3.format(0, "[h]:mm") +
           b3.xf(0) + b3.xf(1) + b3.xf(2) + b3.label(0, 0, "a") + b3.label(0, 1, "b") + b3.label(0, 2, "c") +
           b3.number(1, 0, 1, 1) + b3.number(1, 1, 0.25, 1) + b3.number(1, 2, 1.5, 2) + eof(),
       {{"1904-01-02 00:00:00", "06:00:00", "1904-01-02 12:00:00"}}},
      {"BIFF5 built-in date id without a FORMAT record",
       build_compound_file(
           {{"Book", biff5_stream(b5.xf(0) + b5.xf(14), {{"S", b5.label(0, 0, "a") + b5.number(1, 0, 45296, 1)}})}})
           .bytes,
       {{"2024-01-05 00:00:00"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    EXPECT_EQ(rows_of(read_xls(dir.write("d.xls", c.bytes), SheetSelector{}, std::nullopt)), c.rows);
  }
}

TEST(XlsReaderOldVersions, RefusesEncryptedAndCutFiles) {
  const OldBiff b2{2};
  const std::string good = b2.bof(0x10) + b2.label(0, 0, "h") + b2.number(1, 0, 3) + eof();
  TempDir dir;
  EXPECT_THAT(
      [&] {
        // The BIFF2 BOF is 8 bytes long, so substr(8) is the rest of the stream, and the
        // encryption record comes directly after BOF.
        read_xls(dir.write("e.xls", b2.bof(0x10) + rec(0x002F, "\1\2\3\4") + good.substr(8)), SheetSelector{},
                 std::nullopt);
      },
      ThrowsMessage<SplitError>(
          StrEq("无法读取 .xls 工作簿：工作簿已加密（设有打开密码），请先在 Excel 中取消密码再试")));
  // The stream has no container and is only 44 bytes long, so every cut can be tried. The start at
  // 4 leaves the header of the BOF record whole.
  for (std::size_t cut = 4; cut < good.size(); ++cut) {
    SCOPED_TRACE(cut);
    try {
      read_xls(dir.write("cut.xls", good.substr(0, cut)), SheetSelector{}, std::nullopt);
    } catch (const SplitError& e) {
      EXPECT_THAT(e.what(), StartsWith("无法读取 .xls 工作簿："));
    }
  }
}

TEST(XlsReader, RefusesCellsPastTheSharedStringsOrTheWrittenColumns) {
  // Two strings, so the valid indexes are 0 and 1, and index 2 is the first one past the table.
  const std::string sst = rec(0x00FC, le32(2) + le32(2) + le16(1) + '\0' + "a" + le16(1) + '\0' + "b");
  struct Case {
    const char* name;
    std::string records;
    const char* message;  // null: reads
  };
  // The last column allowed is index 16383, which is XFD; 16384 would be XFE. Messages give the
  // cell as a spreadsheet shows it, so row index 3 becomes 4 in CRXP4. The last valid index and
  // column are tested as well, to pin both limits from each side.
  const Case cases[] = {
      {"shared string index past the table", labelsst(0, 1, 2),
       "无法读取 .xls 工作簿：单元格 B1 引用的共享字符串 2 不存在（共 2 个），文件可能已损坏"},
      {"last shared string", labelsst(0, 1, 1), nullptr},
      {"column 16385", number(0, 16384, 1), "无法读取 .xls 工作簿：单元格位置 XFE1 超出工作表范围，文件可能已损坏"},
      {"column 65536", label(3, 65535, u"x"), "无法读取 .xls 工作簿：单元格位置 CRXP4 超出工作表范围，文件可能已损坏"},
      {"column 16384", number(0, 16383, 1), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = write_xls(dir, workbook_stream(sst, {{"S", c.records}}));
    if (c.message) {
      EXPECT_THAT([&] { read_xls(path, SheetSelector{}, std::nullopt); }, ThrowsMessage<SplitError>(StrEq(c.message)));
    } else {
      EXPECT_NO_THROW(read_xls(path, SheetSelector{}, std::nullopt));
    }
  }
}

// A BIFF8 string with a 16-bit character count, stored one byte or two to a character.
std::string narrow_string(const std::string& latin) {
  return le16(static_cast<std::uint16_t>(latin.size())) + '\0' + latin;
}
// The count is in UTF-16 units and not in bytes, as in label.
std::string wide_string(std::u16string_view text) {
  return le16(static_cast<std::uint16_t>(text.size())) + '\1' + wide(text);
}

TEST(XlsReader, KeepsOneCopyOfALongSharedStringHoweverManyCellsRepeatIt) {
  // Each character takes three bytes in UTF-8, so the expected text is 60,000 bytes long.
  const std::u16string long_text(20000, u'长');
  std::string kept;
  for (std::size_t i = 0; i < long_text.size(); ++i) kept += "长";
  constexpr std::uint16_t kRows = 2000;
  const std::string sst = rec(
      0x00FC, le32(2 * kRows + 1) + le32(3) + narrow_string("text") + wide_string(u"上海") + wide_string(long_text));
  std::vector<std::string> rows;  // the records of each data row
  Rows expected;
  for (std::uint16_t r = 1; r <= kRows; ++r) {
    // Index 2 is the long string and index 1 the short one. A copy for each of the 2,000 rows
    // would need 120 million bytes.
    rows.push_back(number(r, 0, r) + labelsst(r, 1, 2) + labelsst(r, 2, 1));
    expected.push_back({std::to_string(r), kept, "上海"});
  }
  const std::string header = label(0, 0, u"id") + labelsst(0, 1, 0) + label(0, 2, u"city");
  // Swapping only the first two rows is enough to make the order wrong, so that sorting too is
  // shown to keep the single copy.
  std::string in_order = header, out_of_order = header + rows[1] + rows[0];
  for (const auto& records : rows) in_order += records;
  for (std::size_t r = 2; r < rows.size(); ++r) out_of_order += rows[r];
  for (const auto& [name, records] :
       {std::pair{"rows in order", in_order}, std::pair{"rows out of order", out_of_order}}) {
    SCOPED_TRACE(name);
    TempDir dir;
    // A mebibyte is room for the one copy, not for a copy in each of the 2,000 cells.
    const Table t = read_xls(write_xls(dir, workbook_stream(sst, {{"S", records}})), SheetSelector{}, std::nullopt, 1);
    EXPECT_EQ(names_of(t), (Names{"id", "text", "city"}));
    EXPECT_EQ(rows_of(t), expected);
    // The bound is 2 × 60,000 + 64 × 2,000 = 248,000 bytes: room for two long texts and 64 bytes a
    // row, far less than even five copies.
    EXPECT_LT(t.stored_bytes(), 2 * kept.size() + 64 * kRows);
  }
}

TEST(XlsReader, StopsAtTheMemoryLimitOfSharedStringsAndCells) {
  // Forty shared strings of 30,000 characters, each in a record of its own.
  std::string big_sst = rec(0x00FC, le32(40) + le32(40) + narrow_string(std::string(30000, 's')));
  // Each string starts its own CONTINUE record, so none is split and the option byte is the
  // string's own. Together they hold 1,200,000 characters, more than the 1,048,576 bytes of a
  // mebibyte.
  for (int i = 1; i < 40; ++i) big_sst += continue_rec(narrow_string(std::string(30000, 's')));
  // A number in the last column of 100 rows: every row is padded with 16,383 missing cells.
  std::string far_apart, far_apart_reversed;
  for (std::uint16_t r = 1; r <= 100; ++r) {
    far_apart += number(r, 16383, r);
    // Putting each row in front of the earlier ones stores row 100 first, so the limit is also
    // tested where rows need sorting. The padding makes 100 × 16,384 = 1,638,400 cells from only
    // 100 numbers.
    far_apart_reversed = number(r, 16383, r) + far_apart_reversed;
  }
  struct Case {
    const char* name;
    std::string globals, records;
  };
  const Case cases[] = {
      {"shared strings past the limit", big_sst, label(0, 0, u"h")},
      {"far-apart cells", "", label(0, 0, u"h") + far_apart},
      {"far-apart cells stored out of order", "", label(0, 0, u"h") + far_apart_reversed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = write_xls(dir, workbook_stream(c.globals, {{"S", c.records}}));
    EXPECT_THAT([&] { read_xls(path, SheetSelector{}, std::nullopt, 1); },
                ThrowsMessage<SplitError>(StrEq("无法读取 .xls 工作簿：book.xls 的表格内容超出内存上限（1 MB）")));
    // The same file reads under the default limit, which shows that only the limit, and no damage,
    // caused the refusal.
    EXPECT_NO_THROW(read_xls(path, SheetSelector{}, std::nullopt));
  }
}

// --- the corpus ---

TEST(XlsReaderCorpus, EveryWorkbookReadsOrFailsClearly) {
  const char* files[] = {"chinese_bool_error_date.xls",
                         "chinese_provinces.xls",
                         "dates_1904.xls",
                         "dates_cjk_number_formats.xls",
                         "errors_all_types.xls",
                         "formula_results_text_bool_error.xls",
                         "merged_cells.xls",
                         "sheets_hidden_veryhidden.xls",
                         "stale_cached_formula.xls",
                         "types_smorgasbord_1904.xls"};
  // One file stands for the whole folder: if it is absent, the test is skipped and does not fail.
  if (corpus_file("chinese_provinces.xls").empty()) GTEST_SKIP() << "corpus folder absent";
  for (const char* f : files) {
    SCOPED_TRACE(f);
    const std::string path = corpus_file(f);
    // Has no end condition. It reads sheet after sheet until a position is out of range, so the
    // number of sheets in each file need not be known.
    for (long long p = 0;; ++p) {
      try {
        (void)read_xls(path, SheetSelector::position(p), std::nullopt);
      } catch (const SplitError& e) {
        EXPECT_THAT(e.what(), HasSubstr("超出范围"));
        // Failing at position 0 would mean that not even one worksheet could be read.
        EXPECT_GT(p, 0);
        break;
      }
    }
  }
  EXPECT_THAT(
      [] { read_xls(corpus_file("broken_not_biff.xls"), SheetSelector{}, std::nullopt); },
      ThrowsMessage<SplitError>(StrEq("无法读取 .xls 工作簿：文件不是 .xls 工作簿（可能是改了扩展名的其他文件）")));
}

TEST(XlsReaderCorpus, GivesTheStoredValues) {
  if (corpus_file("chinese_provinces.xls").empty()) GTEST_SKIP() << "corpus folder absent";
  struct Case {
    const char* file;
    SheetSelector sheet;
    std::size_t row;
    std::size_t column;
    std::string text;  // M for a missing cell
  };
  // Rows and columns are zero-based and row 0 is the first one below the header. So row 1 of the
  // merged cells file is sheet row 3, where only the first cell of the merged A3:B3 holds the text
  // and its neighbour is missing.
  const Case cases[] = {
      {"formula_results_text_bool_error.xls", {}, 0, 1, "МОСКВА Москва"},
      {"formula_results_text_bool_error.xls", {}, 1, 1, "0.14285714285714285"},
      {"formula_results_text_bool_error.xls", {}, 2, 1, "ABCDEF"},
      {"formula_results_text_bool_error.xls", {}, 3, 1, M},
      {"formula_results_text_bool_error.xls", {}, 4, 1, "True"},
      {"formula_results_text_bool_error.xls", {}, 5, 1, M},
      {"formula_results_text_bool_error.xls", {}, 6, 1, "МОСКВА Москва"},
      {"stale_cached_formula.xls", {}, 0, 4, "3"},
      {"dates_1904.xls", {}, 0, 0, "11"},
      {"dates_1904.xls", {}, 0, 1, "1904-01-12 00:00:00"},
      {"dates_1904.xls", {}, 3, 1, "1934-06-03 00:00:00"},
      {"chinese_provinces.xls", {}, 0, 1, "安徽省"},
      {"chinese_provinces.xls", {}, 2, 1, "重庆市"},
      {"errors_all_types.xls", {}, 0, 0, M},
      {"errors_all_types.xls", {}, 0, 1, M},
      {"errors_all_types.xls", {}, 0, 2, "#NULL?"},
      {"errors_all_types.xls", {}, 0, 7, "True"},
      {"errors_all_types.xls", {}, 10, 0, "2014-10-11 00:00:00"},
      {"dates_cjk_number_formats.xls", {}, 6, 0, "2020-01-01 01:01:01"},   // id 31
      {"dates_cjk_number_formats.xls", {}, 7, 0, "2020-01-01 01:01:01"},   // id 57
      {"dates_cjk_number_formats.xls", {}, 8, 0, "2020-01-01 01:01:01"},   // id 58
      {"dates_cjk_number_formats.xls", {}, 21, 0, "2020-01-01 01:01:01"},  // id 32
      {"dates_cjk_number_formats.xls", {}, 22, 0, "2020-01-01 01:01:01"},  // id 55
      {"dates_cjk_number_formats.xls", {}, 23, 0, "2020-01-01 01:01:01"},  // id 56
      {"dates_cjk_number_formats.xls", {}, 1, 4, "1.1111"},                // 111.11% is not a date
      {"merged_cells.xls", {}, 0, 0, M},
      {"merged_cells.xls", {}, 1, 0, "A3:B3"},
      {"merged_cells.xls", {}, 1, 1, M},
      {"merged_cells.xls", {}, 1, 2, "C3"},
      {"sheets_hidden_veryhidden.xls",
       {},
       3,
       0,
       "This workbook contains 4 sheets: Visible, Hidden, VeryHidden and Chart"},
      {"chinese_bool_error_date.xls", {}, 0, 0, "True"},
      {"chinese_bool_error_date.xls", {}, 0, 12, "2020-01-01 01:01:01"},
      {"chinese_bool_error_date.xls", {}, 0, 34, M},
      {"types_smorgasbord_1904.xls", {}, 0, 2, "2017-02-27 00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " row " + std::to_string(c.row) + " column " + std::to_string(c.column));
    const Table t = read_xls(corpus_file(c.file), c.sheet, std::nullopt);
    // Asserted and not merely expected, so that the cell below is not read outside the table.
    ASSERT_LT(c.row, t.row_count());
    ASSERT_LT(c.column, t.column_count());
    const Cell cell = t.cell(c.row, c.column);
    EXPECT_EQ(cell ? std::string(*cell) : M, c.text);
  }
}

TEST(XlsReaderCorpus, NamesSheetsAndGrids) {
  if (corpus_file("chinese_provinces.xls").empty()) GTEST_SKIP() << "corpus folder absent";
  struct Case {
    const char* file;
    SheetSelector sheet;
    Names names;
    std::size_t rows;
  };
  // A repeated heading gets a suffix, as in 1904-01-02.1, and a heading cell covered by a merge
  // has a made-up name. A worksheet without cells gives no names and no rows and is not an error.
  const Case cases[] = {
      {"chinese_provinces.xls", {}, {"Provinces in China", "Chinese Name"}, 3},
      {"merged_cells.xls", {}, {"A1:B2", "Unnamed: 1", "C1:C2", "Separate blocks"}, 3},
      {"dates_1904.xls", {}, {"1", "1904-01-02 00:00:00", "1904-01-02", "1904-01-02.1"}, 4},
      {"sheets_hidden_veryhidden.xls", SheetSelector::position(-1), {}, 0},
      {"sheets_hidden_veryhidden.xls", SheetSelector::name("Hidden"), {}, 0},
      {"stale_cached_formula.xls", {}, {"A", "+", "B", "=", "C"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Table t = read_xls(corpus_file(c.file), c.sheet, std::nullopt);
    EXPECT_EQ(names_of(t), c.names);
    EXPECT_EQ(t.row_count(), c.rows);
  }
  // Three worksheets; the chart sheet is not one of them.
  EXPECT_THAT([] { read_xls(corpus_file("sheets_hidden_veryhidden.xls"), SheetSelector::position(3), std::nullopt); },
              ThrowsMessage<SplitError>(HasSubstr("3")));
  EXPECT_THROW(read_xls(corpus_file("sheets_hidden_veryhidden.xls"), SheetSelector::name("Chart"), std::nullopt),
               SplitError);
  // A date header keeps its kind.
  const Table dates = read_xls(corpus_file("dates_1904.xls"), SheetSelector{}, std::nullopt);
  // names_of gives only text, in which a numeric heading 1 looks like the text 1, so the kinds are
  // checked separately.
  EXPECT_EQ(dates.column_names()[0].kind, ColumnName::Kind::Number);
  EXPECT_EQ(dates.column_names()[1].kind, ColumnName::Kind::DateTime);
  // The same serial means another day in the 1900 system, so the name has to keep the date system
  // along with its kind.
  EXPECT_TRUE(dates.column_names()[1].date1904);
}

}  // namespace
}  // namespace tessaline
