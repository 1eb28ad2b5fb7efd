/*
 * Pins down how output names are formed: a cell value becomes a label, the label joins the stem
 * and part numbers, and a registry keeps equal labels apart. The last tests cover the output
 * folder, derived from the input's path and created on disk in a temporary directory.
 */
#include "engine/naming.h"

#include <gtest/gtest.h>

#include "engine/files.h"
#include "engine/split_error.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;

TEST(CleanFilename, MakesASafeNonEmptyLabel) {
  struct Case { std::string value; std::string label; };
  // Each forbidden character becomes one underscore, so nine give nine. A lone tab turns into an
  // underscore, yet a no-break space or vertical tab at an end is trimmed. Blank text shares its
  // label with the literal 空值, so different values can yield equal labels.
  const Case cases[] = {
      {"北京/朝阳", "北京_朝阳"},
      {"a:b?c", "a_b_c"},
      {"  华北  ", "华北"},
      {"第一行\n第二行", "第一行_第二行"},
      {"   ", "空值"},
      {"\u3000\u3000", "空值"},
      {"空值", "空值"},
      {"\t", "_"},
      {"\\/*?:\"<>|", "_________"},
      {"全角：？", "全角：？"},
      {"\u00A0x\u000B", "x"},
      {"ABC", "ABC"},
      {" a b ", "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(clean_filename(c.value), c.label);
  }
  EXPECT_EQ(clean_filename(std::nullopt), "空值");
}

TEST(CleanFilename, CutsToTheFirst255CodePoints) {
  std::string value;
  for (int i = 0; i < 300; ++i) value += "汉";
  const std::string label = clean_filename(value);
  // The limit counts code points, not bytes: 300 characters of 3 bytes are cut to 255, which is
  // 765 bytes.
  EXPECT_EQ(label.size(), 255u * 3);
  // The cut does not trim blanks it brings to the end.
  const std::string padded = std::string(254, 'x') + "  tail";
  // 254 letters plus the first of two blanks make 255, so one blank stays at the end.
  EXPECT_EQ(clean_filename(padded), std::string(254, 'x') + " ");
}

TEST(BuildPartName, PadsThePartNumberToTheWidthOfTheTotal) {
  // A total of 12 has two digits, so part 3 is written 03.
  EXPECT_EQ(build_part_name("orders", 3, 12, "csv"), "orders_part03_of12.csv");
  EXPECT_EQ(build_part_name("orders", 7, 7, "csv"), "orders_part7_of7.csv");
  EXPECT_EQ(build_part_name("orders", 1, 100, "csv"), "orders_part001_of100.csv");
  EXPECT_EQ(build_part_name("sales", 1, 10, "xlsx", "华北"), "sales__华北_part01_of10.xlsx");
  // An empty label acts like none: no double underscore is added.
  EXPECT_EQ(build_part_name("orders", 1, 1, "csv", ""), "orders_part1_of1.csv");
}

TEST(LabelRegistry, GivesLaterCollidingLabelsADistinctName) {
  // The claims build on each other, so their order matters.
  LabelRegistry labels;
  EXPECT_EQ(labels.claim("a_b"), "a_b");
  EXPECT_EQ(labels.claim("a_b"), "a_b (2)");
  EXPECT_EQ(labels.claim("ABC"), "ABC");
  EXPECT_EQ(labels.claim("abc"), "abc (2)");  // a case-insensitive file system would merge them
  // This name was already handed out for the second a_b, so it collides although no caller claimed
  // it before.
  EXPECT_EQ(labels.claim("a_b (2)"), "a_b (2) (2)");
  EXPECT_EQ(labels.claim("a_b"), "a_b (3)");
}

TEST(EnsureOutdir, CreatesTheSplitFolderBesideTheInputAndReusesIt) {
  TempDir dir;
  const std::string input = dir.write("data/orders.csv", "a\n1\n");
  const std::string folder = ensure_outdir(input);
  EXPECT_EQ(folder, dir.file("data/orders_split"));
  EXPECT_TRUE(is_folder(folder));
  // Planted between the two calls to show that the second leaves existing contents alone.
  dir.write("data/orders_split/keep.txt", "x");
  EXPECT_EQ(ensure_outdir(input), folder);
  EXPECT_TRUE(is_file(dir.file("data/orders_split/keep.txt")));
}

TEST(EnsureOutdir, FailsWhenAFileTakesTheFolderName) {
  TempDir dir;
  const std::string input = dir.write("orders.csv", "a\n1\n");
  dir.write("orders_split", "not a folder");
  EXPECT_THROW(ensure_outdir(input), SplitError);
}

}  // namespace
}  // namespace tessaline
