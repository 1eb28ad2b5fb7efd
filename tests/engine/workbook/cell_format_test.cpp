/*
 * Checks the text that numbers, dates and durations from workbook cells turn into, and the sorting
 * of number formats into plain, date-time and duration. The first three tests run tables of values
 * through number_text, date_text and duration_text; the last two feed ids and format codes to
 * classify_number_format. Number text is also the fallback: a date or duration out of range comes
 * out as its plain number. The tests share no state.
 */
#include "engine/workbook/cell_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tessaline {
namespace {

TEST(CellText, NumberText) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values keep their full digits, so 1e20 gives 21 of them, and negative zero loses its
  // sign. 9007199254740993 is 2^53 + 1, which no double holds, so the literal is already one less.
  // Fractions get just enough digits to read back as the same double (0.1 + 0.2 needs 17), and the
  // exponent form starts between 0.0001 and 1e-05.
  const Case cases[] = {
      {3, "3"},
      {-12, "-12"},
      {0, "0"},
      {-0.0, "0"},
      {1e20, "100000000000000000000"},
      {-1e20, "-100000000000000000000"},
      {1.5e16, "15000000000000000"},
      {1e23, "99999999999999991611392"},  // the double's exact value
      {9007199254740993.0, "9007199254740992"},
      {1234.5, "1234.5"},
      {0.5, "0.5"},
      {3.14, "3.14"},
      {-0.5, "-0.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {4018.99999998843, "4018.99999998843"},
      {123456789.123, "123456789.123"},
      {0.15, "0.15"},
      {0.0001, "0.0001"},
      {1e-05, "1e-05"},
      {2.5e-07, "2.5e-07"},
      {-2.5e-07, "-2.5e-07"},
      {9.900000000000001e-05, "9.900000000000001e-05"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(number_text(c.value), c.text);
  }
  // The largest double is whole: all 309 digits, no exponent.
  const std::string max = number_text(std::numeric_limits<double>::max());
  EXPECT_EQ(max.size(), 309u);
  // Seventeen significant digits tell a double from its neighbours, so this prefix together with
  // the length pins the value.
  EXPECT_EQ(max.substr(0, 17), "17976931348623157");
}

TEST(CellText, DateText) {
  struct Case {
    double serial;
    bool date1904;
    const char* text;
  };
  // In the 1900 system serial 60 is a 29 February that the real calendar lacks; dates from 61 on
  // depend on that extra day. Serial 0 of the 1904 system is 1462 in the other, so 43835 there
  // equals 45297 here, which is 2024-01-06. Rounding comes before the choice between time and
  // date: 0.99999999999 rounds up to serial 1 and prints a date.
  const Case cases[] = {
      {45296, false, "2024-01-05 00:00:00"},
      {45296.5, false, "2024-01-05 12:00:00"},
      {1, false, "1900-01-01 00:00:00"},
      {59, false, "1900-02-28 00:00:00"},
      {59.33333333333334, false, "1900-02-28 08:00:00"},
      {60, false, "1900-02-29 00:00:00"},
      {60.33333333333334, false, "1900-02-29 08:00:00"},
      {61, false, "1900-03-01 00:00:00"},
      {61.33333333333334, false, "1900-03-01 08:00:00"},
      {1461, false, "1903-12-31 00:00:00"},
      {1462, false, "1904-01-01 00:00:00"},
      {2958465, false, "9999-12-31 00:00:00"},
      {1, true, "1904-01-02 00:00:00"},
      {1461, true, "1908-01-01 00:00:00"},
      {43835, true, "2024-01-06 00:00:00"},
      {2957003.5, true, "9999-12-31 12:00:00"},
      // Serials a hair below a whole second round to it, once, to the millisecond.
      {42488.479166666664, false, "2016-04-28 11:30:00"},
      {42488.47916666666, false, "2016-04-28 11:30:00"},
      {45296.0000000058, false, "2024-01-05 00:00:00.001000"},
      {45296.5 + 0.25 / 86400, false, "2024-01-05 12:00:00.250000"},
      {45296.99999999999, false, "2024-01-06 00:00:00"},
      {59.999999, false, "1900-02-28 23:59:59.914000"},
      {4018.99999998843, false, "1910-12-31 23:59:59.999000"},
      // Time of day, in both systems.
      {0, false, "00:00:00"},
      {0.3541666666666667, false, "08:30:00"},
      {0.5 + 1.5 / 86400, true, "12:00:01.500000"},
      {0.99999999999, false, "1900-01-01 00:00:00"},
      // No real date: the number's text.
      {-1, false, "-1"},
      {-0.5, true, "-0.5"},
      {2958466, false, "2958466"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.serial << (c.date1904 ? " (1904)" : " (1900)"));
    EXPECT_EQ(date_text(c.serial, c.date1904), c.text);
  }
  // Converting values like these to an integer is undefined in C++, so they have to take the
  // fallback first. NaN compares false with both ends of a range, which a range check must allow
  // for.
  EXPECT_EQ(date_text(1e300, false), number_text(1e300));
  EXPECT_EQ(date_text(std::numeric_limits<double>::quiet_NaN(), false), "nan");
}

TEST(CellText, DurationText) {
  struct Case {
    double days;
    const char* text;
  };
  // Days are rounded down, so the clock part is never negative: -2.5 is -3 days plus 12 hours. A
  // day count of zero is left out, and 1 and -1 take the singular. 1e-7 days is 0.00864 s, which
  // rounds to 9 ms and prints with six decimals.
  const Case cases[] = {
      {0, "0:00:00"},
      {(2 * 3600 + 3 * 60 + 4) / 86400.0, "2:03:04"},
      {1 + (2 * 3600 + 3 * 60 + 4) / 86400.0, "1 day, 2:03:04"},
      {3, "3 days, 0:00:00"},
      {10.5, "10 days, 12:00:00"},
      {4018.99999998843, "4018 days, 23:59:59.999000"},
      {1.5 / 86400, "0:00:01.500000"},
      {1e-7, "0:00:00.009000"},
      {0.49999999999, "12:00:00"},
      {-1 / 24.0, "-1 day, 23:00:00"},
      {-2.5, "-3 days, 12:00:00"},
      {-1, "-1 day, 0:00:00"},
      {1e10, "10000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(duration_text(c.days), c.text);
  }
}

TEST(CellText, ClassifiesBuiltInFormatsWithoutCode) {
  for (int id = 0; id < 200; ++id) {
    SCOPED_TRACE(id);
    // Running through 199 also covers the gaps, such as 23 to 26 and 48, and the ids from 59 up,
    // which must stay Plain.
    NumberKind expected = NumberKind::Plain;
    if ((id >= 14 && id <= 22) || id == 45 || id == 47 || (id >= 27 && id <= 36) || (id >= 50 && id <= 58))
      expected = NumberKind::DateTime;
    if (id == 46) expected = NumberKind::Duration;
    EXPECT_EQ(classify_number_format(id, ""), expected);
  }
}

TEST(CellText, ClassifiesFormatCodes) {
  struct Case {
    const char* code;
    NumberKind kind;
  };
  const auto P = NumberKind::Plain, D = NumberKind::DateTime, E = NumberKind::Duration;
  // An elapsed-time bracket holds a run of one letter (h, m or s, in either case) and makes the
  // format a Duration even when date tokens stand before it, as in the code that starts with s:m.
  // Other brackets count for nothing, although [Red] and [DBNum1] contain a d, and [hm] mixes
  // letters and so is no elapsed time.
  const Case cases[] = {
      // Codes found in real workbooks.
      {"General", P},
      {"[DBNum1][$-804]General", P},
      {"0.00%", P},
      {"#,##0", P},
      {"0.00_ ", P},
      {"@", P},
      {"0.00000000E+00", P},
      {"\\¥#,##0;\\¥\\-#,##0", P},
      {"\"￥\"#,##0.00;\"￥\"\\-#,##0.00", P},
      {"\\$#,##0.0000;[Red]\\$#,##0.0000", P},
      {"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)", P},
      {"_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)", P},
      {"_-* #,##0.00_-;\\-* #,##0.00_-;_-* \"-\"??_-;_-@_-", P},
      {"_ \"￥\"* #,##0_ ;_ \"￥\"* \\-#,##0_ ;_ \"￥\"* \"-\"_ ;_ @_ ", P},
      {"yyyy\\-mm\\-dd", D},
      {"mmmm/yy", D},
      {"yy/m/d", D},
      {"mmmmm", D},
      {"m/d", D},
      {"[DBNum1][$-804]yyyy\"年\"m\"月\"d\"日\"", D},
      {"[DBNum1][$-804]m\"月\"d\"日\"", D},
      {"[DBNum1]上午/下午h\"时\"mm\"分\"", D},
      {"yyyy\"年\"m\"月\"d\"日\"\\ h:mm:ss", D},
      {"yyyy/m/d\\ h:mm\\ AM/PM", D},
      {"[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy", D},
      {"mm\\/dd\\/yyyy\\ hh:mm:ss\\ AM/PM", D},
      {"dd\\-mmm\\-yyyy\\ hh:mm:ss.000", D},
      {"[$-809]dd\\ mmmm\\ yyyy;@", D},
      {"[$-F400]h:mm:ss\\ AM/PM", D},
      {"mm:ss.0", D},
      {"[hh]:mm:ss", E},
      {"[hh]:mm", E},
      {"[h]:m:s.000", E},
      {"[m]:s.000", E},
      {"[s].000", E},
      {"[ss].000", E},
      {"[mm]:ss.0", E},
      {"s:m\" @ hour \"[hh]", E},
      {"s\" secs and \"[m]\" mins\"", E},
      {"\"It was \"[h]\" [yes, \"h\"] hours and \"mm:ss", E},
      {"[H]:MM:SS", E},
      // Letters inside quotes, escaped, or after _ and * are no date tokens.
      {"0\" days\"", P},
      {"0\\d", P},
      {"0_s", P},
      {"*m0", P},
      {"[Red]0.00", P},
      {"[<=100]0;0.00", P},
      {"[hm]0", P},
      {"0;yyyy", P},  // only the first section counts
      {"\"unterminated yyyy", P},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Id 164 is Plain by itself, as the test above shows, so the kind found here comes from the
    // code alone.
    EXPECT_EQ(classify_number_format(164, c.code), c.kind);
  }
  // A stored code wins over the built-in meaning of its id.
  EXPECT_EQ(classify_number_format(14, "0.00"), NumberKind::Plain);
  EXPECT_EQ(classify_number_format(2, "yyyy-mm-dd"), NumberKind::DateTime);
}

}  // namespace
}  // namespace tessaline
