/*
 * Checks how each input is given the folder its split results go to, through an OutputFolders
 * built once for a list and through the one-call output_folder_of. With a chosen folder the
 * results share one place, so equal stems from different folders are told apart by a label or a
 * number. With an empty chosen folder each result sits beside its input. The tests write no input
 * files.
 */
#include "engine/base/output_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/paths.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;

// Inside a chosen folder, every input's folder depends on the whole list and never on its order:
// checked in every order of each list.
TEST(OutputFolders, InsideTheChosenFolderEachInputsFolderDependsOnTheListNotItsOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> inputs;  // input below the test folder, its folder's name
  };
  // A label appears once one stem comes from two different folders: m2/a.xls pushes both files of
  // m1 onto "a (m1)_split". In the last case x/a (m1).csv owns "a (m1)_split" by its own stem, so
  // the labelled m1/a.csv takes " (2)".
  const Case cases[] = {
      {"unique stems keep their names", {{"m1/a.csv", "a_split"}, {"m2/b.csv", "b_split"}}},
      {"one stem from two folders", {{"m1/a.csv", "a (m1)_split"}, {"m2/a.csv", "a (m2)_split"}}},
      {"inputs of one folder share",
       {{"m1/a.csv", "a (m1)_split"}, {"m1/a.xlsx", "a (m1)_split"}, {"m2/a.xls", "a (m2)_split"}}},
      {"one folder under two spellings", {{"m1/a.csv", "a_split"}, {"./m1//a.xlsx", "a_split"}}},
      {"letter case aside, one stem", {{"m1/a.csv", "a (m1)_split"}, {"m2/A.csv", "A (m2)_split"}}},
      {"folders of one name: their parents tell them apart",
       {{"x/m1/a.csv", "a (x_m1)_split"}, {"y/m1/a.csv", "a (y_m1)_split"}, {"m2/a.csv", "a (m2)_split"}}},
      {"a labelled name another stem has",
       {{"x/a (m1).csv", "a (m1)_split"}, {"m1/a.csv", "a (m1)_split (2)"}, {"m2/a.csv", "a (m2)_split"}}},
  };
  TempDir dir;
  const std::string out = dir.file("out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::size_t> order(c.inputs.size());
    // next_permutation returns false on wrapping back to ascending order, so starting at 0, 1, 2
    // visits all 6 orders; another start would skip some.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    do {
      std::vector<std::string> inputs;
      for (const std::size_t i : order) inputs.push_back(join_path(dir.path(), c.inputs[i].first));
      const OutputFolders folders(inputs, out);
      for (const std::size_t i : order) {
        const std::string input = join_path(dir.path(), c.inputs[i].first);
        EXPECT_EQ(folders.folder_of(input), join_path(out, c.inputs[i].second)) << input;
        EXPECT_EQ(output_folder_of(input, inputs, out), join_path(out, c.inputs[i].second)) << input;
      }
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

TEST(OutputFolders, WithoutAChosenFolderEachInputsIsBesideIt) {
  TempDir dir;
  const std::vector<std::string> inputs{dir.file("m1/a.csv"), dir.file("m2/a.csv")};
  const OutputFolders folders(inputs, "");
  EXPECT_EQ(folders.folder_of(inputs[0]), dir.file("m1/a_split"));
  EXPECT_EQ(folders.folder_of(inputs[1]), dir.file("m2/a_split"));
  // A path the list does not hold: the rule of one input.
  EXPECT_EQ(folders.listed(dir.file("m3/a.csv")), std::nullopt);
  EXPECT_EQ(folders.folder_of(dir.file("m3/a.csv")), dir.file("m3/a_split"));
  // An unlisted path gets its bare stem even in the chosen folder, although the listed a.csv files
  // carry labels there.
  EXPECT_EQ(OutputFolders(inputs, dir.file("out")).folder_of(dir.file("m3/a.csv")), dir.file("out/a_split"));
}

TEST(OutputFolders, ALongStemKeepsItsFolderNameWithinTheLimit) {
  TempDir dir;
  // Only 20 units are left and "_split" takes 6 of them, so a 41-character parent label cannot fit
  // whole. The two labels differ just in their last character, which a cut loses.
  const std::string stem(MAX_NAME_UNITS - 20, 'x');
  const std::string parent(40, 'p');
  const std::vector<std::string> inputs{dir.file(parent + "1/" + stem + ".csv"),
                                        dir.file(parent + "2/" + stem + ".csv")};
  const OutputFolders folders(inputs, dir.file("out"));
  const std::string first = file_name_of(folders.folder_of(inputs[0]));
  const std::string second = file_name_of(folders.folder_of(inputs[1]));
  EXPECT_LE(name_units(first), MAX_NAME_UNITS);
  EXPECT_LE(name_units(second), MAX_NAME_UNITS);
  EXPECT_NE(first, second);  // cut alike, then numbered
}

}  // namespace
}  // namespace tessaline
