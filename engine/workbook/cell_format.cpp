#include "engine/workbook/cell_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace tessaline {

namespace {

constexpr std::int64_t MS_PER_DAY = 86'400'000;

// Built-in number formats that workbooks may use without storing a format code.
NumberKind builtin_kind(int id) {
  if (id == 46) return NumberKind::Duration;
  if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47)) return NumberKind::DateTime;
  // East-Asian (Chinese, Japanese, Korean) date and time formats.
  if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return NumberKind::DateTime;
  return NumberKind::Plain;
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True for the bracket content of an elapsed-time token: [h], [hh], [m], [mm], [s], [ss] and longer runs.
bool is_elapsed_bracket(std::string_view content) {
  if (content.empty()) return false;
  const char first = lower_ascii(content[0]);
  if (first != 'h' && first != 'm' && first != 's') return false;
  for (char c : content)
    if (lower_ascii(c) != first) return false;
  return true;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Days from 1970-01-01 to the two epochs: 1899-12-30 (1900 system from serial 61 on) and 1904-01-01.
constexpr std::int64_t EPOCH_1900 = -25569;
constexpr std::int64_t EPOCH_1904 = -24107;
// Last serials that fall on 9999-12-31.
constexpr double MAX_SERIAL_1900 = 2958466.0;
constexpr double MAX_SERIAL_1904 = 2957004.0;

// Appends a non-negative number with at least width digits (zeros in front), as printf's "%0*d".
void append_padded(std::string& out, std::int64_t value, int width) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  const auto n = static_cast<int>(r.ptr - digits);
  if (n < width) out.append(static_cast<std::size_t>(width - n), '0');
  out.append(digits, r.ptr);
}

// "HH:MM:SS" or "H:MM:SS" plus ".ffffff" when the milliseconds are not zero.
void append_clock(std::string& out, std::int64_t ms_of_day, bool pad_hours) {
  const std::int64_t ms = ms_of_day % 1000;
  const std::int64_t seconds = ms_of_day / 1000;
  append_padded(out, seconds / 3600, pad_hours ? 2 : 1);
  out += ':';
  append_padded(out, seconds / 60 % 60, 2);
  out += ':';
  append_padded(out, seconds % 60, 2);
  if (ms != 0) {
    out += '.';
    append_padded(out, ms * 1000, 6);
  }
}

}  // namespace

NumberKind classify_number_format(int format_id, std::string_view format_code) {
  if (format_code.empty()) return builtin_kind(format_id);
  bool date = false;
  bool elapsed = false;
  // Only the first section (the one for positive numbers) decides, as in common readers.
  for (std::size_t i = 0; i < format_code.size(); ++i) {
    const char c = format_code[i];
    if (c == ';') break;
    switch (c) {
      case '"': {  // quoted literal text
        const std::size_t close = format_code.find('"', i + 1);
        i = close == std::string_view::npos ? format_code.size() : close;
        break;
      }
      case '\\':  // escaped literal character
      case '_':   // space as wide as the next character
      case '*':   // fill with the next character
        if (i + 1 < format_code.size()) {
          // Skip the whole UTF-8 sequence of the next character.
          ++i;
          while (i + 1 < format_code.size() && (static_cast<unsigned char>(format_code[i + 1]) & 0xC0) == 0x80) ++i;
        }
        break;
      case '[': {  // colour, condition, locale ([$-804]), [DBNum1] or an elapsed-time token
        const std::size_t close = format_code.find(']', i + 1);
        if (close == std::string_view::npos) {
          i = format_code.size();
          break;
        }
        if (is_elapsed_bracket(format_code.substr(i + 1, close - i - 1))) elapsed = true;
        i = close;
        break;
      }
      default:
        switch (lower_ascii(c)) {
          case 'y':
          case 'm':
          case 'd':
          case 'h':
          case 's':
            date = true;
            break;
          default:
            break;
        }
    }
  }
  if (elapsed) return NumberKind::Duration;
  // "General" holds none of the date letters, so it needs no special case.
  return date ? NumberKind::DateTime : NumberKind::Plain;
}

std::string number_text(double value) {
  char buf[400];  // the largest double has 309 digits in fixed form
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
  if (value == std::trunc(value)) {
    if (std::fabs(value) < 9.0e15) {
      const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value));  // -0 gives "0"
      return std::string(buf, r.ptr);
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  }
  // A fraction is below 2^52 in magnitude, so only the small end ever needs an exponent.
  const auto format = std::fabs(value) < 1e-4 ? std::chars_format::scientific : std::chars_format::fixed;
  const auto r = std::to_chars(buf, buf + sizeof buf, value, format);
  return std::string(buf, r.ptr);
}

DateForm date_form(double serial, bool date1904) {
  if (!(serial >= 0) || serial >= (date1904 ? MAX_SERIAL_1904 : MAX_SERIAL_1900)) return DateForm::Number;
  return std::llround(serial * static_cast<double>(MS_PER_DAY)) < MS_PER_DAY ? DateForm::Time : DateForm::DateTime;
}

std::string date_text(double serial, bool date1904) {
  // Negative serials and those past 9999-12-31 are no dates any spreadsheet shows: keep the number.
  if (!(serial >= 0) || serial >= (date1904 ? MAX_SERIAL_1904 : MAX_SERIAL_1900)) return number_text(serial);
  const std::int64_t total_ms = std::llround(serial * static_cast<double>(MS_PER_DAY));
  const std::int64_t days = total_ms / MS_PER_DAY;
  const std::int64_t ms_of_day = total_ms % MS_PER_DAY;
  std::string out;
  if (days == 0) {  // time of day (after rounding: 0.99999999 is the next midnight)
    append_clock(out, ms_of_day, true);
    return out;
  }
  int year, month, day;
  if (date1904) {
    civil_from_days(EPOCH_1904 + days, year, month, day);
  } else if (days == 60) {
    // The 1900 system counts a 29 February 1900 that never was.
    year = 1900, month = 2, day = 29;
  } else {
    civil_from_days(EPOCH_1900 + days + (days < 60 ? 1 : 0), year, month, day);
  }
  append_padded(out, year, 4);
  out += '-';
  append_padded(out, month, 2);
  out += '-';
  append_padded(out, day, 2);
  out += ' ';
  append_clock(out, ms_of_day, true);
  return out;
}

double date_serial(int year, unsigned month, unsigned day, bool date1904) {
  const std::int64_t days = days_from_civil(year, month, day);
  if (date1904) return static_cast<double>(days - EPOCH_1904);
  // The 1900 system counts a 29 February 1900 that never was: days before March shift by one.
  std::int64_t n = days - EPOCH_1900;
  if (n < 61) n -= 1;
  return static_cast<double>(n);
}

bool duration_in_range(double days) { return std::isfinite(days) && std::fabs(days) <= 999'999'999.0; }

std::string duration_text(double days) {
  // Beyond the range of any real duration: keep the number.
  if (!std::isfinite(days) || std::fabs(days) > 999'999'999.0) return number_text(days);
  const std::int64_t total_ms = std::llround(days * static_cast<double>(MS_PER_DAY));
  // Whole days rounded down and a non-negative rest, so -1 hour reads "-1 day, 23:00:00".
  std::int64_t whole_days = total_ms / MS_PER_DAY;
  std::int64_t rest = total_ms % MS_PER_DAY;
  if (rest < 0) {
    rest += MS_PER_DAY;
    --whole_days;
  }
  std::string out;
  if (whole_days != 0) {
    out += std::to_string(whole_days);
    out += (whole_days == 1 || whole_days == -1) ? " day, " : " days, ";
  }
  append_clock(out, rest, false);
  return out;
}

std::string column_letters(std::uint32_t column) {
  std::string letters;
  for (std::uint64_t c = std::uint64_t{column} + 1; c > 0; c = (c - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters;
}

namespace {

struct ErrorValue {
  unsigned code;
  std::string_view text;
};
constexpr ErrorValue ERROR_VALUES[] = {{0x00, "#NULL!"}, {0x07, "#DIV/0!"}, {0x0F, "#VALUE!"}, {0x17, "#REF!"},
                                       {0x1D, "#NAME?"}, {0x24, "#NUM!"},   {0x2A, "#N/A"},    {0x2B, "#GETTING_DATA"}};

}  // namespace

std::string_view error_text(unsigned code) {
  for (const ErrorValue& e : ERROR_VALUES)
    if (e.code == code) return e.text;
  return "#N/A";
}

bool is_error_value(std::string_view text) {
  for (const ErrorValue& e : ERROR_VALUES)
    if (e.text == text) return true;
  return false;
}

}  // namespace tessaline
