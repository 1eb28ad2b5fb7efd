#include "engine/base/unicode_tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "engine/base/unicode_backend.h"

namespace tessaline {
namespace {

constexpr char32_t LAST_CODE_POINT = 0x10FFFF;

// The Windows build answers from the tables what the ICU build answers from ICU; after an ICU
// upgrade, cross/tools/gen_unicode_tables.cpp prints tables that agree again.
TEST(UnicodeTables, AgreeWithIcuForEveryCodePoint) {
  struct Case {
    const char* name;
    std::function<long(char32_t)> tables;
    std::function<long(char32_t)> icu;
  };
  const Case cases[] = {
      {"is_space", unicode_tables::is_space, unicode_backend::is_space},
      {"digit_value", unicode_tables::digit_value, unicode_backend::digit_value},
      {"fold", unicode_tables::fold, unicode_backend::fold},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int mismatches = 0;
    std::string first;
    for (char32_t cp = 0; cp <= LAST_CODE_POINT; ++cp) {
      const long got = c.tables(cp);
      const long want = c.icu(cp);
      if (got == want) continue;
      if (++mismatches <= 10) {
        char line[64];
        std::snprintf(line, sizeof line, " U+%04X: tables %ld, ICU %ld;", static_cast<unsigned>(cp), got, want);
        first += line;
      }
    }
    EXPECT_EQ(mismatches, 0) << "first:" << first;
  }
}

// A few answers known from the Unicode data, so that the comparison above cannot pass with both
// sides wrong in the same way (for instance an ICU that failed to load its data).
TEST(UnicodeTables, GiveKnownAnswers) {
  struct Case {
    char32_t cp;
    bool space;
    int digit;
    char32_t fold;
  };
  const Case cases[] = {
      {U' ', true, -1, U' '},        {0x3000, true, -1, 0x3000},   // ideographic space
      {0x200B, false, -1, 0x200B},                                 // zero width space is no White_Space
      {U'7', false, 7, U'7'},        {0xFF17, false, 7, 0xFF17},   // fullwidth seven
      {0x0669, false, 9, 0x0669},                                  // Arabic-Indic nine
      {0x1D7CE, false, 0, 0x1D7CE},                                // mathematical bold zero
      {0x2163, false, -1, 0x2173},                                 // Roman numeral four: a letter number, not a digit
      {U'Q', false, -1, U'q'},       {0x00C9, false, -1, 0x00E9},  // É
      {0x1E9E, false, -1, 0x00DF},                                 // capital sharp s
      {0x03A3, false, -1, 0x03C3},                                 // Σ
      {0x10400, false, -1, 0x10428},                               // Deseret
      {0x4E2D, false, -1, 0x4E2D},                                 // 中
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.cp));
    EXPECT_EQ(unicode_tables::is_space(c.cp), c.space);
    EXPECT_EQ(unicode_tables::digit_value(c.cp), c.digit);
    EXPECT_EQ(unicode_tables::fold(c.cp), c.fold);
  }
}

}  // namespace
}  // namespace tessaline
