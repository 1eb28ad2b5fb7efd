#pragma once

// Tables decoded from fuzz input, for the targets that write tables rather than read files.
//
// The input is a stream of cells: the byte 0xFF ends a cell, 0xFE ends a cell and its row, 0xFC and
// the nine bytes after it make the cell a typed value (a kind byte, then the 64 bits of a double),
// 0xFB and a count byte repeat the cell's last character (count + 1) * 200 times, for long cells.
// Every other byte is text: valid UTF-8 sequences as they are, any other byte as the character of
// its value (so control characters, U+0080-U+00FF and characters outside the Basic Multilingual
// Plane all occur). The first row holds the column names.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/table.h"
#include "engine/base/utf8.h"
#include "engine/workbook/cell_format.h"

namespace tessaline::fuzz {

// One decoded cell: a text (empty for a missing cell), or a typed value with its text form.
struct InputCell {
  std::string text;
  bool typed = false;
  TypedValue value;
};

using InputRow = std::vector<InputCell>;

// The text form the workbook readers give a typed value.
inline std::string typed_text(const TypedValue& v) {
  switch (v.kind) {
    case TypedValue::Kind::Number:
      return number_text(v.number);
    case TypedValue::Kind::Boolean:
      return std::string(v.number != 0 ? TRUE_TEXT : FALSE_TEXT);
    case TypedValue::Kind::DateTime:
    case TypedValue::Kind::Time:
      return date_text(v.number, v.date1904);
    case TypedValue::Kind::Duration:
      return duration_text(v.number);
    case TypedValue::Kind::Error:
      // Its text is the error's own, which make_typed never makes.
      break;
  }
  return {};
}

// A typed value from a kind byte and 64 bits, kept to what a workbook cell of that kind holds: a
// truth value is 0 or 1, a time of day lies in [0, 1), and a 1904 serial is a multiple of 2^-20 so
// that its 1900 serial is exact.
inline TypedValue make_typed(unsigned char kind, double number) {
  TypedValue v;
  v.kind = static_cast<TypedValue::Kind>(kind % 5);
  v.number = number;
  switch (v.kind) {
    case TypedValue::Kind::Boolean:
      v.number = (kind / 5) & 1;
      break;
    case TypedValue::Kind::Time:
      if (std::isfinite(number)) v.number = std::fabs(std::fmod(number, 1.0));
      break;
    case TypedValue::Kind::DateTime:
      v.date1904 = (kind / 5) & 1;
      if (v.date1904 && std::isfinite(number)) v.number = std::ldexp(std::round(std::ldexp(std::fmod(number, 1e6), 20)), -20);
      break;
    default:
      break;
  }
  // Kinds as the readers give them: a serial no calendar shows is a number, one below 1 a time of
  // day, a duration past the range a number.
  if (std::isfinite(v.number) && (v.kind == TypedValue::Kind::DateTime || v.kind == TypedValue::Kind::Time)) {
    const DateForm form = date_form(v.number, v.date1904);
    if (form != DateForm::DateTime) {
      v.kind = form == DateForm::Time ? TypedValue::Kind::Time : TypedValue::Kind::Number;
      v.date1904 = false;
    }
  }
  if (v.kind == TypedValue::Kind::Duration && std::isfinite(v.number) && !duration_in_range(v.number))
    v.kind = TypedValue::Kind::Number;
  return v;
}

// Length of the valid UTF-8 sequence at s[i], or 0.
inline std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n;
  std::uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
  else return 0;
  if (i + n >= s.size()) return 0;
  for (std::size_t k = 1; k <= n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n + 1;
}

// Rows of cells from input, at most max_rows rows of at most max_cells cells.
inline std::vector<InputRow> decode_rows(std::string_view input, std::size_t max_rows, std::size_t max_cells) {
  std::vector<InputRow> rows(1);
  InputCell cell;
  std::size_t last_char = 0;  // where the cell's last character starts
  const auto end_cell = [&] {
    if (rows.back().size() < max_cells) rows.back().push_back(std::move(cell));
    cell = InputCell{};
    last_char = 0;
  };
  std::size_t i = 0;
  while (i < input.size() && rows.size() <= max_rows) {
    const auto b = static_cast<unsigned char>(input[i]);
    if (b == 0xFF || b == 0xFE) {
      end_cell();
      if (b == 0xFE) rows.emplace_back();
      ++i;
    } else if (b == 0xFC && i + 10 <= input.size()) {
      double number;
      std::memcpy(&number, input.data() + i + 2, sizeof number);
      cell.typed = true;
      cell.value = make_typed(static_cast<unsigned char>(input[i + 1]), number);
      cell.text = typed_text(cell.value);
      i += 10;
    } else if (b == 0xFB && i + 2 <= input.size()) {
      if (!cell.typed && !cell.text.empty()) {
        const std::string one = cell.text.substr(last_char);
        const std::size_t times = (static_cast<unsigned char>(input[i + 1]) + 1u) * 200u;
        cell.text.reserve(cell.text.size() + one.size() * times);
        for (std::size_t k = 0; k < times; ++k) cell.text += one;
        last_char = cell.text.size() - one.size();
      }
      i += 2;
    } else if (const std::size_t n = utf8_sequence(input, i)) {
      if (!cell.typed) {
        last_char = cell.text.size();
        cell.text.append(input.substr(i, n));
      }
      i += n;
    } else {
      if (!cell.typed) {
        last_char = cell.text.size();
        append_utf8(cell.text, b);
      }
      ++i;
    }
  }
  if (rows.size() <= max_rows && (!cell.text.empty() || !rows.back().empty())) end_cell();
  if (rows.back().empty() && rows.size() > 1) rows.pop_back();
  return rows;
}

// Column names from a first row: its texts, cut to 200 bytes, made unique by the readers' rule;
// names the rule would change again become "c{i}". At least one column.
inline std::vector<ColumnName> decode_names(const InputRow& first) {
  std::vector<std::string> raw;
  for (const InputCell& c : first) {
    std::string t = c.text;
    if (t.size() > 200) {
      std::size_t cut = 200;
      while (cut && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
      t.resize(cut);
    }
    raw.push_back(std::move(t));
  }
  if (raw.empty()) raw.push_back("a");
  std::vector<ColumnName> names = make_unique_names(raw);
  if (make_unique_names(names) != names)
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = ColumnName::of_text("c" + std::to_string(i));
  return names;
}

// A table of the names and the rows after the first, each cut to the names' width.
inline Table build_table(const std::vector<ColumnName>& names, const std::vector<InputRow>& rows) {
  Table t(names);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size() && c < names.size(); ++c) {
      const InputCell& cell = rows[r][c];
      if (cell.typed) t.add_typed_cell(cell.value, cell.text);
      else t.add_cell(cell.text);
    }
    t.end_row();
  }
  return t;
}

}  // namespace tessaline::fuzz
