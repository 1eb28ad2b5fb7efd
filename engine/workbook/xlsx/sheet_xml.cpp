#include "engine/workbook/xlsx/sheet_xml.h"

#include <charconv>
#include <cstring>

namespace tessaline {

namespace {

constexpr std::size_t BUFFER_SIZE = 256 * 1024;
// The most bytes one cell's markup adds to its escaped text.
constexpr std::size_t CELL_MARKUP = 128;
// Every byte of a text takes at most seven bytes once escaped (a carriage return as "_x000D_").
constexpr std::size_t ESCAPE_GROWTH = 7;

constexpr std::string_view SHEET_START =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";
// Then <dimension ref="..."/> and the rest.
constexpr std::string_view SHEET_VIEWS = R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews>)"
                                         R"(<sheetFormatPr defaultRowHeight="15"/><sheetData>)";
constexpr std::string_view SHEET_END =
    R"(</sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></worksheet>)";

// What a byte of a text becomes in the sheet: itself (0) or one of the escapes below.
enum Escape : unsigned char { as_is = 0, amp, lt, gt, cr };
constexpr std::string_view ESCAPES[] = {"", "&amp;", "&lt;", "&gt;", "_x000D_"};

constexpr std::array<unsigned char, 256> escape_table() {
  std::array<unsigned char, 256> t{};
  t['&'] = amp;
  t['<'] = lt;
  t['>'] = gt;
  // A carriage return would read back as a line feed; this form reads back as itself.
  t['\r'] = cr;
  return t;
}
constexpr std::array<unsigned char, 256> ESCAPE = escape_table();

// White space that a text keeps only under xml:space="preserve" when it begins or ends with it (a
// carriage return is written as the escape "_x000D_", which needs no preserving).
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\f'); }

char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

char* put_escaped(char* p, std::string_view text) {
  const char* run = text.data();
  const char* const end = run + text.size();
  for (const char* q = run; q < end; ++q) {
    const unsigned char e = ESCAPE[static_cast<unsigned char>(*q)];
    if (e == as_is) continue;
    p = put(p, std::string_view(run, static_cast<std::size_t>(q - run)));
    p = put(p, ESCAPES[e]);
    run = q + 1;
  }
  return put(p, std::string_view(run, static_cast<std::size_t>(end - run)));
}

constexpr std::string_view STYLE_ATTRIBUTES[] = {"",          R"( s="1")", R"( s="2")", R"( s="3")",
                                                 R"( s="4")", R"( s="5")", R"( s="6")"};

}  // namespace

SheetXml::SheetXml(ZipWriter& zip, std::size_t column_count, std::size_t row_count)
    : zip_(zip), buffer_(new char[BUFFER_SIZE]), capacity_(BUFFER_SIZE), columns_(column_count) {
  for (std::size_t c = 0; c < column_count; ++c) {
    // Letters A-Z, AA-ZZ, AAA-XFD: bijective base 26.
    char letters[4];
    std::size_t n = 0;
    for (std::size_t v = c + 1; v > 0; v = (v - 1) / 26) letters[n++] = static_cast<char>('A' + (v - 1) % 26);
    auto& slot = columns_[c];
    for (std::size_t i = 0; i < n; ++i) slot[i] = letters[n - 1 - i];
    slot[3] = static_cast<char>(n);
  }
  zip_.begin_part(SHEET_PART);
  char* p = reserve(SHEET_START.size() + SHEET_VIEWS.size() + CELL_MARKUP);
  p = put(p, SHEET_START);
  // From A1 to the last column of the last row; a sheet of one cell or none has the range A1.
  p = put(p, R"(<dimension ref="A1)");
  if (column_count > 0 && (column_count > 1 || row_count > 1)) {
    const auto& letters = columns_[column_count - 1];
    *p++ = ':';
    p = put(p, std::string_view(letters.data(), static_cast<std::size_t>(letters[3])));
    p = std::to_chars(p, p + 16, row_count).ptr;
  }
  p = put(p, R"("/>)");
  p = put(p, SHEET_VIEWS);
  used_ = static_cast<std::size_t>(p - buffer_.get());
}

void SheetXml::flush() {
  zip_.write(buffer_.get(), used_);
  used_ = 0;
}

char* SheetXml::reserve(std::size_t size) {
  if (size > capacity_ - used_) {
    flush();
    if (size > capacity_) {
      // Only a cell of many escaped characters needs more; it stays bounded by the cell limit.
      buffer_.reset(new char[size]);
      capacity_ = size;
    }
  }
  return buffer_.get() + used_;
}

void SheetXml::begin_row(std::size_t index) {
  if (row_open_) {
    char* p = reserve(6);
    used_ = static_cast<std::size_t>(put(p, "</row>") - buffer_.get());
  }
  row_open_ = false;
  row_length_ = static_cast<std::size_t>(
      std::to_chars(row_digits_.data(), row_digits_.data() + row_digits_.size(), index + 1).ptr - row_digits_.data());
}

char* SheetXml::open_cell(char* p, std::size_t column, CellStyle style, std::string_view type) {
  const std::string_view digits(row_digits_.data(), row_length_);
  if (!row_open_) {
    p = put(p, R"(<row r=")");
    p = put(p, digits);
    p = put(p, R"(">)");
    row_open_ = true;
  }
  const auto& letters = columns_[column];
  p = put(p, R"(<c r=")");
  p = put(p, std::string_view(letters.data(), static_cast<std::size_t>(letters[3])));
  p = put(p, digits);
  *p++ = '"';
  p = put(p, STYLE_ATTRIBUTES[static_cast<int>(style)]);
  return put(p, type);
}

void SheetXml::text(std::size_t column, std::string_view text, CellStyle style) {
  if (text.empty()) {
    if (style != CellStyle::none) blank(column, style);
    return;
  }
  char* p = reserve(text.size() * ESCAPE_GROWTH + CELL_MARKUP);
  p = open_cell(p, column, style, R"( t="inlineStr"><is>)");
  p = put(p, is_space(text.front()) || is_space(text.back()) ? std::string_view(R"(<t xml:space="preserve">)")
                                                             : std::string_view("<t>"));
  p = put_escaped(p, text);
  p = put(p, "</t></is></c>");
  used_ = static_cast<std::size_t>(p - buffer_.get());
}

void SheetXml::number(std::size_t column, double value, CellStyle style, Digits precision) {
  char digits[32];
  char* end = precision == Digits::Sixteen
                  ? std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 16).ptr
                  : std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (char* q = digits; q < end; ++q) {
    if (*q == 'e') *q = 'E';
  }
  char* p = reserve(sizeof digits + CELL_MARKUP);
  p = open_cell(p, column, style, "><v>");
  p = put(p, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  p = put(p, "</v></c>");
  used_ = static_cast<std::size_t>(p - buffer_.get());
}

void SheetXml::boolean(std::size_t column, bool value, CellStyle style) {
  char* p = reserve(CELL_MARKUP);
  p = open_cell(p, column, style, R"( t="b"><v>)");
  p = put(p, value ? "1</v></c>" : "0</v></c>");
  used_ = static_cast<std::size_t>(p - buffer_.get());
}

void SheetXml::error(std::size_t column, std::string_view value) {
  char* p = reserve(value.size() + CELL_MARKUP);
  p = open_cell(p, column, CellStyle::none, R"( t="e"><v>)");
  p = put(p, value);
  p = put(p, "</v></c>");
  used_ = static_cast<std::size_t>(p - buffer_.get());
}

void SheetXml::blank(std::size_t column, CellStyle style) {
  char* p = reserve(CELL_MARKUP);
  p = open_cell(p, column, style, "/>");
  used_ = static_cast<std::size_t>(p - buffer_.get());
}

void SheetXml::finish() {
  begin_row(0);
  char* p = reserve(SHEET_END.size());
  used_ = static_cast<std::size_t>(put(p, SHEET_END) - buffer_.get());
  flush();
  zip_.end_part();
}

}  // namespace tessaline
