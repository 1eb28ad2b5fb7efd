#include "engine/workbook/xlsx/xlsx_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/workbook/cell_format.h"
#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/messages.h"
#include "engine/base/split_error.h"
#include "engine/workbook/xlsx/sheet_xml.h"
#include "engine/workbook/xlsx/workbook_parts.h"
#include "engine/workbook/xlsx/zip_writer.h"

namespace tessaline {

namespace {

// The most UTF-16 units one cell can hold.
constexpr std::size_t MAX_CELL_UNITS = 32767;
constexpr std::size_t MAX_ROWS = 1048576;
constexpr std::size_t MAX_COLUMNS = 16384;
// The most characters of a sheet name.
constexpr std::size_t MAX_SHEET_NAME_CHARS = 31;

std::string cell_name(std::size_t row, std::size_t column) {
  return column_letters(static_cast<std::uint32_t>(column)) + std::to_string(row + 1);
}

// Why Excel refuses a sheet name, or nothing when it takes it (checked in this order).
std::string sheet_name_problem(std::string_view name) {
  std::size_t characters = 0;
  for (const char c : name) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (characters > MAX_SHEET_NAME_CHARS) return "长度超过 31 个字符";
  if (name.find_first_of("[]:*?/\\") != std::string_view::npos) return "不能含有 [ ] : * ? / \\ 这些字符";
  if (name.front() == '\'' || name.back() == '\'') return "不能以单引号开头或结尾";
  // The workbook part names the sheet in XML, which holds no control character (nor keeps a tab or
  // line break of an attribute).
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return "不能含有控制字符";
  return {};
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True when text[i..] is "_xHHHH_" with either case of x, which some reader may decode as U+HHHH.
bool reads_as_escape_at(std::string_view text, std::size_t i) {
  return i + 7 <= text.size() && text[i] == '_' && (text[i + 1] == 'x' || text[i + 1] == 'X') && is_hex(text[i + 2]) &&
         is_hex(text[i + 3]) && is_hex(text[i + 4]) && is_hex(text[i + 5]) && text[i + 6] == '_';
}

// U+0000-U+0008, U+000B, U+000C and U+000E-U+001F: characters a worksheet cannot store.
bool is_forbidden_control(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// The UTF-16 units of a UTF-8 text: one per character, two for a character past U+FFFF.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    units += ((c & 0xC0) != 0x80) + (c >= 0xF0);
  }
  return units;
}

// Byte length of the longest prefix of text that is stored in at most budget UTF-16 units, a
// character past U+FFFF (two units) kept whole or not at all. It counts the escaped text, so a
// literal "_xHHHH_" costs seven units more (its "_" is escaped as "_x005F_"). An escape is complete
// when its closing "_" is reached.
std::size_t fitting_prefix(std::string_view text, std::size_t budget) {
  std::size_t cost = 0;
  std::size_t keep = 0;
  for (; keep < text.size(); ++keep) {
    const auto c = static_cast<unsigned char>(text[keep]);
    if ((c & 0xC0) == 0x80) continue;  // inside a character already counted
    const std::size_t add = (c == '_' && keep >= 6 && reads_as_escape_at(text, keep - 6)) ? 7 : 1 + (c >= 0xF0);
    if (cost + add > budget) break;
    cost += add;
  }
  return keep;
}

// Prepares texts for the sheet: at most MAX_CELL_UNITS UTF-16 units (a longer one cut, or
// refused), a literal "_xHHHH_" kept literal by escaping its "_" as "_x005F_". Reuses one buffer
// for every cell that needs one.
class CellText {
 public:
  explicit CellText(LongCells long_cells) : long_cells_(long_cells) {}
  // Returns the text to write, or nothing when the text holds a forbidden control character or,
  // when long texts are refused, is longer than a cell holds (too_long() then tells its length).
  std::optional<std::string_view> prepare(std::string_view text) {
    bool plain = text.size() <= MAX_CELL_UNITS;
    for (unsigned char c : text) {
      if (c <= '_') {
        if (is_forbidden_control(c)) {
          forbidden_ = c;
          return std::nullopt;
        }
        plain &= c != '_';
      }
    }
    // Most texts are short and hold no "_": nothing to cut or escape.
    if (plain) return text;
    std::size_t keep = text.size();
    if (long_cells_ == LongCells::Refuse) {
      // Written whole or not at all: the escapes cost the reader nothing, only the units count.
      if (text.size() > MAX_CELL_UNITS) {
        too_long_ = utf16_units(text);
        if (too_long_ > MAX_CELL_UNITS) return std::nullopt;
        too_long_ = 0;
      }
    } else {
      keep = fitting_prefix(text, MAX_CELL_UNITS);
    }
    buffer_.clear();
    const std::string_view cut = text.substr(0, keep);
    for (std::size_t i = 0; i < cut.size(); ++i) {
      if (reads_as_escape_at(cut, i)) buffer_ += "_x005F";
      buffer_ += cut[i];
    }
    return std::string_view(buffer_);
  }
  // The control character that made prepare() refuse a text, if that was the reason.
  unsigned char forbidden() const { return forbidden_; }
  // The UTF-16 units of the text that prepare() refused as too long, or 0.
  std::size_t too_long() const { return too_long_; }
  LongCells long_cells() const { return long_cells_; }

 private:
  LongCells long_cells_;
  std::string buffer_;
  unsigned char forbidden_ = 0;
  std::size_t too_long_ = 0;
};

// name cut to fit one cell, its ending kept whole.
std::string cut_before(std::string_view name, std::string_view ending) {
  const std::size_t budget = MAX_CELL_UNITS - ending.size();
  return std::string(name.substr(0, fitting_prefix(name, budget))) + std::string(ending);
}

// The header texts as written (empty for names that are not text). A name too long for a cell is
// cut before its ".n" ending, which made it unique; a cut name that another name already has
// gets the next free ".n", so the written names stay unique.
std::vector<std::string> written_header_texts(const std::vector<ColumnName>& names) {
  std::vector<std::string> out(names.size());
  std::unordered_set<std::string> taken;
  std::vector<std::size_t> too_long;
  for (std::size_t c = 0; c < names.size(); ++c) {
    if (!names[c].is_text() && names[c].kind != ColumnName::Kind::Time) continue;
    const std::string& text = names[c].text;
    if (fitting_prefix(text, MAX_CELL_UNITS) < text.size()) too_long.push_back(c);
    else taken.insert(out[c] = text);
  }
  for (const std::size_t c : too_long) {
    std::string_view base = names[c].text;
    std::string_view ending;
    const std::size_t dot = base.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < base.size() && dot + 12 > base.size() &&
        base.find_first_not_of("0123456789", dot + 1) == std::string_view::npos) {
      ending = base.substr(dot);
      base = base.substr(0, dot);
    }
    std::string candidate = cut_before(base, ending);
    for (long long n = 1; taken.count(candidate); ++n) {
      std::string numbered = std::to_string(n);
      numbered.insert(numbered.begin(), '.');
      candidate = cut_before(base, numbered);
    }
    taken.insert(out[c] = std::move(candidate));
  }
  return out;
}

// Fails naming the cell and why prepare() refused its text.
[[noreturn]] void fail_cell(const std::string& path, std::size_t row, std::size_t column, const CellText& text) {
  if (text.too_long())
    throw SplitError(messages::cell_text_too_long(path, cell_name(row, column), text.too_long(), MAX_CELL_UNITS));
  const unsigned char character = text.forbidden();
  char code[8];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(character));
  throw SplitError(messages::control_character_in_cell(path, cell_name(row, column), code));
}

// Writes the header row: each name by its kind, in the header style.
void write_header(SheetXml& sheet, const std::vector<ColumnName>& names, CellText& text, const std::string& path) {
  // Names too long for a cell are cut to stay unique, unless long texts are refused.
  std::vector<std::string> header_texts;
  if (text.long_cells() == LongCells::Cut) header_texts = written_header_texts(names);
  else
    for (const ColumnName& name : names) header_texts.push_back(name.text);
  sheet.begin_row(0);
  for (std::size_t c = 0; c < names.size(); ++c) {
    const ColumnName& name = names[c];
    switch (name.kind) {
      case ColumnName::Kind::Number:
        sheet.number(c, name.number, CellStyle::header);
        break;
      case ColumnName::Kind::Boolean:
        sheet.boolean(c, name.number != 0, CellStyle::header);
        break;
      case ColumnName::Kind::DateTime:
        // Written in the 1900 system; 1904-01-01 is its day 1462.
        sheet.number(c, name.number + (name.date1904 ? 1462 : 0), CellStyle::header_date_time);
        break;
      case ColumnName::Kind::Duration:
        sheet.number(c, name.number, CellStyle::header_days);
        break;
      case ColumnName::Kind::None:
        sheet.blank(c, CellStyle::header);
        break;
      case ColumnName::Kind::Text:
      case ColumnName::Kind::Time:
        if (name.text.empty()) {
          sheet.blank(c, CellStyle::header);
        } else {
          const std::optional<std::string_view> s = text.prepare(header_texts[c]);
          if (!s) fail_cell(path, 0, c, text);
          sheet.text(c, *s, CellStyle::header);
        }
        break;
    }
  }
}

// Writes a data cell that kept its type: a number with every digit it needs, a date, time or
// duration as a number in a standard format that shows what its text form shows, a truth value as a
// truth value, an error value as an error cell. False for a value no such cell holds (a number not
// finite, an error value a sheet does not know), whose text form goes instead.
bool write_typed_cell(SheetXml& sheet, std::size_t column, const TypedValue& v, std::string_view text) {
  using K = TypedValue::Kind;
  if (!std::isfinite(v.number)) return false;
  switch (v.kind) {
    case K::Error:
      if (!is_error_value(text)) return false;
      sheet.error(column, text);
      break;
    case K::Number:
      sheet.number(column, v.number, CellStyle::none, SheetXml::Digits::RoundTrip);
      break;
    case K::Boolean:
      sheet.boolean(column, v.number != 0, CellStyle::none);
      break;
    case K::DateTime:
      // Written in the 1900 system; 1904-01-01 is its day 1462.
      sheet.number(column, v.number + (v.date1904 ? 1462 : 0), CellStyle::date_time, SheetXml::Digits::RoundTrip);
      break;
    case K::Time:
      sheet.number(column, v.number, CellStyle::time, SheetXml::Digits::RoundTrip);
      break;
    case K::Duration:
      sheet.number(column, v.number, CellStyle::duration, SheetXml::Digits::RoundTrip);
      break;
  }
  return true;
}

// Writes one data cell (row counted from 0 for the header row), typed when it kept its type;
// every data cell goes through here.
inline void write_data_cell(SheetXml& sheet, std::size_t row, std::size_t column, Cell cell, const TypedValue* typed,
                            CellText& text, const std::string& path) {
  if (!cell) return;
  if (typed && write_typed_cell(sheet, column, *typed, *cell)) return;
  const std::optional<std::string_view> s = text.prepare(*cell);
  if (!s) fail_cell(path, row, column, text);
  sheet.text(column, *s, CellStyle::none);
}

// Writes the header row and the data rows; throws at a cell that cannot be written.
void write_cells(SheetXml& sheet, const std::vector<ColumnName>& names, const RowSequence& rows,
                 const std::string& path, LongCells long_cells) {
  CellText text(long_cells);
  write_header(sheet, names, text, path);
  std::size_t row = 1;
  rows.for_each([&](const RowView& r) {
    sheet.begin_row(row);
    std::size_t column = 0;
    r.for_each_typed(
        [&](Cell cell, const TypedValue* typed) { write_data_cell(sheet, row, column++, cell, typed, text, path); });
    ++row;
  });
  sheet.finish();
}

}  // namespace

void excel_write(const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path,
                 const SheetSelector& sheet, LongCells long_cells) {
  excel_stage(names, rows, path, sheet, long_cells).place();
}

StagedFile excel_stage(const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path,
                       const SheetSelector& sheet, LongCells long_cells) {
  if (names.size() > MAX_COLUMNS) throw SplitError(messages::workbook_too_wide(path, names.size(), MAX_COLUMNS));
  if (rows.size() + 1 > MAX_ROWS) throw SplitError(messages::workbook_too_long(path, rows.size() + 1, MAX_ROWS));
  refuse_nul_in_name(path, messages::cannot_write_file);
  const std::string name = sheet.output_sheet_name();
  if (name.empty()) throw SplitError(messages::empty_sheet_name());
  if (const std::string problem = sheet_name_problem(name); !problem.empty())
    throw SplitError(messages::invalid_sheet_name(name, problem));

  // A workbook given up half way is never finished: its temporary file goes with it.
  ZipWriter zip(path);
  add_workbook_parts(zip, name);
  // The dimension counts every row; rows of missing cells at the end, which are not written, are
  // counted too.
  SheetXml xml(zip, names.size(), rows.size() + 1);
  write_cells(xml, names, rows, path, long_cells);
  return zip.finish();
}

void excel_write(const Table& table, const std::string& path, const SheetSelector& sheet, LongCells long_cells) {
  RowSequence rows;
  rows.append(table);
  excel_write(table.column_names(), rows, path, sheet, long_cells);
}

}  // namespace tessaline
