/*
 * Turns the texts that describe a split into the values the engine works with: mode names, file
 * extensions and the sheet box. The functions share no state, and answer an unusable text with an
 * empty optional, false or a fallback value. The sheet rule builds on the whole-number parser, so
 * whatever that parser accepts becomes a position.
 */
#include "engine/base/settings.h"

#include <algorithm>
#include <limits>

#include "engine/base/paths.h"
#include "engine/base/utf8.h"

namespace tessaline {

std::string SheetSelector::to_string() const { return is_name() ? as_name() : std::to_string(as_position()); }

std::string SheetSelector::output_sheet_name() const { return is_name() ? as_name() : std::string("Sheet1"); }

std::optional<SplitMode> split_mode_from_text(std::string_view text) {
  if (text == MODE_COL) return SplitMode::Column;
  if (text == MODE_ROWS) return SplitMode::Rows;
  if (text == MODE_COL_THEN_ROWS) return SplitMode::ColumnThenRows;
  return std::nullopt;
}

std::string_view split_mode_text(SplitMode mode) {
  switch (mode) {
    case SplitMode::Column:
      return MODE_COL;
    case SplitMode::Rows:
      return MODE_ROWS;
    case SplitMode::ColumnThenRows:
      // Leaves the switch for the last return, so every path returns a text.
      break;
  }
  return MODE_COL_THEN_ROWS;
}

// merge_name is not tested: a changed name has no effect here while merge is off.
bool has_output_options(const SplitSettings& s) {
  return !s.more_columns.empty() || !s.output_dir.empty() || s.merge || s.keep_types || s.format != OutputFormat::ByInput;
}

// Does not test support: a path ending in ".pdf", or without an extension, also counts as a
// workbook.
Family family_of(std::string_view path) {
  const std::string ext = lower_extension_of(path);
  return (ext == ".csv" || ext == ".tsv" || ext == ".txt") ? Family::DelimitedText : Family::Workbook;
}

bool is_excel(std::string_view path) {
  const std::string ext = lower_extension_of(path);
  return ext == ".xlsx" || ext == ".xlsm" || ext == ".xls";
}

bool is_supported(std::string_view path) {
  const std::string ext = lower_extension_of(path);
  return std::find(SUPPORTED_EXTS.begin(), SUPPORTED_EXTS.end(), ext) != SUPPORTED_EXTS.end();
}

std::optional<long long> parse_whole_number(std::string_view text) {
  text = trim_unicode_space(text);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  if (pos == text.size()) return std::nullopt;
  constexpr unsigned long long kLimit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  unsigned long long value = 0;
  bool previous_was_digit = false;
  while (pos < text.size()) {
    if (text[pos] == '_') {
      // A single underscore only, and only between two digits.
      if (!previous_was_digit || pos + 1 == text.size()) return std::nullopt;
      previous_was_digit = false;
      ++pos;
      continue;
    }
    const int d = decimal_digit_value(next_code_point(text, pos));
    if (d < 0) return std::nullopt;
    // Saturates at kLimit + 1 instead of wrapping. Later digits keep it there but are still
    // checked, so a long number followed by a letter gives none, not a clamped value.
    value = value > kLimit / 10 ? kLimit + 1 : value * 10 + static_cast<unsigned>(d);
    if (value > kLimit) value = kLimit + 1;
    previous_was_digit = true;
  }
  if (!previous_was_digit) return std::nullopt;
  if (value > kLimit) return negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
  return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

SheetSelector sheet_selector_from_text(std::string_view text) {
  const std::string_view trimmed = trim_unicode_space(text);
  // Numbers go first, so "2024" means position 2024 even if a sheet has that name.
  if (const auto position = parse_whole_number(trimmed)) return SheetSelector::position(*position);
  if (!trimmed.empty()) return SheetSelector::name(std::string(trimmed));
  return SheetSelector::position(0);
}

}  // namespace tessaline
