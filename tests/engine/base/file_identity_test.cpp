/*
 * Gives drop_repeated_files a list in which the same files appear under several spellings and
 * checks both of its results. The returned list keeps the first spelling of each file in input
 * order, and the repeated list pairs a dropped path with the kept path it stands for. Equal bytes
 * alone do not make two paths one file.
 */
#include "engine/base/file_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/paths.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;

TEST(DropRepeatedFiles, KeepsTheFirstEntryOfEachFileWhateverItsSpelling) {
  TempDir dir;
  const std::string a = dir.write("a.csv", "k\n1\n");
  const std::string b = dir.write("sub/b.csv", "k\n1\n");  // the same bytes, another file
  const std::string twin = dir.file("sub/../a.csv");
  // gone.csv is never written, so its two spellings have to match without a file on disk to
  // compare.
  std::vector<std::string> files{
      a, b, dir.file("./a.csv"), twin, dir.file("sub//b.csv"), dir.file("gone.csv"), dir.file("./gone.csv")};
  std::vector<std::string> expected_repeated{dir.file("./a.csv"), twin, dir.file("sub//b.csv"), dir.file("./gone.csv")};
  // Entry i is the kept path for expected_repeated[i], so the two vectors must grow together.
  std::vector<std::string> expected_first{a, a, b, dir.file("gone.csv")};
#ifndef _WIN32
  // A link to a file and a second name of it are the file too.
  std::filesystem::create_symlink(fs_path(a), fs_path(dir.file("link.csv")));
  std::filesystem::create_hard_link(fs_path(b), fs_path(dir.file("hard.csv")));
  files.push_back(dir.file("link.csv"));
  files.push_back(dir.file("hard.csv"));
  expected_repeated.push_back(dir.file("link.csv"));
  expected_repeated.push_back(dir.file("hard.csv"));
  expected_first.push_back(a);
  expected_first.push_back(b);
#endif
  std::vector<RepeatedFile> repeated;
  EXPECT_EQ(drop_repeated_files(files, repeated), (std::vector<std::string>{a, b, dir.file("gone.csv")}));
  ASSERT_EQ(repeated.size(), expected_repeated.size());
  for (std::size_t i = 0; i < repeated.size(); ++i) {
    EXPECT_EQ(repeated[i].path, expected_repeated[i]);
    EXPECT_EQ(repeated[i].first, expected_first[i]);
  }
}

}  // namespace
}  // namespace tessaline
