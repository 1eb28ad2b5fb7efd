#pragma once

// How stored workbook values become text, one set of rules for .xlsx and .xls alike.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaline {

// What a number format makes of a numeric cell.
enum class NumberKind { Plain, DateTime, Duration };

// Classifies a number format. format_code is the code stored in the workbook, or empty for a
// built-in id without a code (ids 14-22, 45-47, 27-36 and 50-58 are dates or times; 46 is a duration).
NumberKind classify_number_format(int format_id, std::string_view format_code);

// Whole values as exact digits ("3", "-12", "100000000000000000000", -0 gives "0"); fractions as the
// shortest round-trip text, exponent form below 1e-4 ("1e-05", "2.5e-07").
std::string number_text(double value);

// A date serial as "YYYY-MM-DD HH:MM:SS[.ffffff]", or "HH:MM:SS[.ffffff]" for 0 <= serial < 1;
// rounded once to the millisecond. The 1900 system keeps its fictitious 1900-02-29 (serial 60).
// Negative serials, serials past 9999-12-31 and non-numbers give number_text(serial).
std::string date_text(double serial, bool date1904);

// What date_text makes of a serial: a date and time, a time of day alone, or (a serial no
// calendar shows) a number.
enum class DateForm { Number, Time, DateTime };
DateForm date_form(double serial, bool date1904);

// The serial of midnight on a calendar date in the given date system, the inverse of date_text.
double date_serial(int year, unsigned month, unsigned day, bool date1904);

// Days as "2:03:04", "1 day, 2:03:04", "3 days, 0:00:00", negative ones as "-1 day, 23:00:00";
// rounded to the millisecond. Beyond a billion days, number_text(days).
std::string duration_text(double days);

// Whether duration_text shows days as a duration rather than as a number.
bool duration_in_range(double days);

// The letters of a 0-based column number: 0 "A", 25 "Z", 26 "AA".
std::string column_letters(std::uint32_t column);

// The error value a legacy workbook's error code stands for ("#DIV/0!" for 0x07); "#N/A" for a
// code no version of the format defines.
std::string_view error_text(unsigned code);

// Whether text is an error value a workbook's error cell can hold: "#NULL!", "#DIV/0!", "#VALUE!",
// "#REF!", "#NAME?", "#NUM!", "#N/A" or "#GETTING_DATA".
bool is_error_value(std::string_view text);

inline constexpr std::string_view TRUE_TEXT = "True";
inline constexpr std::string_view FALSE_TEXT = "False";

}  // namespace tessaline
