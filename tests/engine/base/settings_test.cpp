/*
 * Checks the rules that turn typed text and paths into values: whole numbers, sheet selectors,
 * file families and path parts. The sheet rule follows the number rule, so text that reads as a
 * whole number selects by position, blank text selects position 0 and other text is a trimmed
 * name. The tests work on strings alone and open no files.
 */
#include "engine/base/settings.h"

#include <gtest/gtest.h>

#include "engine/base/paths.h"

namespace tessaline {
namespace {

TEST(WholeNumberText, ReadsDigitsOfAnyScriptAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<long long> value;
  };
  // Outer blanks are dropped, the ideographic and no-break spaces included, but a sign must touch
  // its digits. A single underscore between digits is skipped, so "-1_2_3" gives -123, while a
  // doubled, leading or trailing one refuses the text.
  const Case cases[] = {
      {"0", 0},
      {"007", 7},
      {"+12", 12},
      {"-1", -1},
      {" 2 ", 2},
      {"\u3000"
       "3\u00A0",
       3},
      {"１２", 12},
      {"٣", 3},
      {"1_000", 1000},
      {"-1_2_3", -123},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"a1", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"- 1", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_whole_number(c.text), c.value);
  }
  // Beyond 64 bits the value is clamped, so it stays out of any real range.
  EXPECT_EQ(parse_whole_number("99999999999999999999999"), std::numeric_limits<long long>::max());
  EXPECT_EQ(parse_whole_number("-99999999999999999999999"), std::numeric_limits<long long>::min());
}

TEST(SheetSelectorText, FollowsTheSheetBoxRule) {
  struct Case {
    const char* text;
    SheetSelector expected;
  };
  // "007" becomes position 7, so this function cannot ask for a sheet whose name is 007. Blanks
  // inside a name stay.
  const Case cases[] = {
      {"Sheet1", SheetSelector::name("Sheet1")}, {"-1", SheetSelector::position(-1)},
      {"２", SheetSelector::position(2)},        {"007", SheetSelector::position(7)},
      {"1.0", SheetSelector::name("1.0")},       {"0x1", SheetSelector::name("0x1")},
      {" 2 ", SheetSelector::position(2)},       {"", SheetSelector::position(0)},
      {"   ", SheetSelector::position(0)},       {" 汇总 ", SheetSelector::name("汇总")},
      {" 销售 表 ", SheetSelector::name("销售 表")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sheet_selector_from_text(c.text), c.expected);
  }
  EXPECT_EQ(SheetSelector::position(0).to_string(), "0");
  EXPECT_EQ(SheetSelector::name("汇总").output_sheet_name(), "汇总");
  // A position carries no name to reuse, so the output sheet gets the fixed name, not "Sheet3".
  EXPECT_EQ(SheetSelector::position(3).output_sheet_name(), "Sheet1");
}

TEST(Families, ToldByTheLowerCasedExtension) {
  struct Case {
    const char* path;
    Family family;
    bool excel;
    bool supported;
  };
  // Workbook is also the answer for unknown extensions, so the family alone does not tell that a
  // file can be read: notes.doc is a Workbook, yet is_supported refuses it.
  const Case cases[] = {
      {"a/DATA.CSV", Family::DelimitedText, false, true}, {"data.Txt", Family::DelimitedText, false, true},
      {"t.tsv", Family::DelimitedText, false, true},      {"Book.XLS", Family::Workbook, true, true},
      {"b.xlsm", Family::Workbook, true, true},           {"b.xlsx", Family::Workbook, true, true},
      {"notes.doc", Family::Workbook, false, false},      {"README", Family::Workbook, false, false},
      {"dir/.csv", Family::Workbook, false, false},       {"data.", Family::Workbook, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(family_of(c.path), c.family);
    EXPECT_EQ(is_excel(c.path), c.excel);
    EXPECT_EQ(is_supported(c.path), c.supported);
  }
}

TEST(PathParts, ExtensionStartsAtTheLastDotInsideTheName) {
  EXPECT_EQ(extension_of("d/销售.2024.csv"), ".csv");
  EXPECT_EQ(stem_of("d/销售.2024.csv"), "销售.2024");
  // A dot that opens or ends the name starts no extension, so ".csv" is all stem.
  EXPECT_EQ(extension_of(".csv"), "");
  EXPECT_EQ(stem_of(".csv"), ".csv");
  EXPECT_EQ(extension_of("data."), "");
  EXPECT_EQ(file_name_of("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(parent_of("/a/b/c.txt"), "/a/b");
  // A bare name gives the current folder rather than empty text.
  EXPECT_EQ(parent_of("c.txt"), ".");
  EXPECT_EQ(lower_extension_of("X.XLSX"), ".xlsx");
}

}  // namespace
}  // namespace tessaline
