/*
 * Checks the path handling behind a list of files: repairing names that arrive with each byte
 * turned into a character, bringing paths to one spelling, deriving the key by which two paths
 * count as equal, and turning given files and folders into the accepted files. The path tables use
 * POSIX spellings and are compiled out on Windows, which has its own key test. The collecting
 * tests work on real files in a temporary folder, and where a folder is listed they take the
 * expected order from the file system itself.
 */
#include "app/file_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/base/paths.h"
#include "engine/base/split_error.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

#ifndef _WIN32
// Each byte of the name's UTF-8 as one character, as the system's tkdnd decodes a file URI.
std::string as_byte_characters(const std::string& utf8) {
  std::string out;
  for (const unsigned char b : utf8) {
    if (b < 0x80) {
      // ASCII bytes are the same in UTF-8, so a plain name comes out unchanged.
      out.push_back(static_cast<char>(b));
    } else {
      // A byte from 80 to FF becomes the two-byte UTF-8 form of the code point with that number.
      // The first byte of 订, E8, turns into C3 A8: E8 >> 6 is 3, and E8 & 3F is 28.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

// Mangled names must come back as the real ones, while names that arrived intact must pass through
// unchanged.
TEST(RepairDroppedName, DecodesNamesThatArriveByteByByte) {
  TempDir dir;
  const std::string latin = dir.write("Ã©t\u00e9.csv", "x");  // exists under its byte-looking name
  struct Case {
    const char* what;
    std::string dropped;
    std::string listed;
  };
  const Case cases[] = {
      {"Chinese, mangled", as_byte_characters(dir.file("订单 {1}.csv")), dir.file("订单 {1}.csv")},
      {"Chinese folder, mangled", as_byte_characters(dir.file("数据")), dir.file("数据")},
      {"plain ASCII", dir.file("a b.csv"), dir.file("a b.csv")},
      {"already decoded", dir.file("订单.csv"), dir.file("订单.csv")},
      // U+00E9 alone stands for the byte E9, which is no UTF-8: a real Latin-1 name.
      {"a Latin-1 name", dir.file("caf\u00e9.csv"), dir.file("caf\u00e9.csv")},
      // Its bytes would decode, but the name exists as it is and the decoded one does not.
      {"an existing name that looks mangled", latin, latin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(repair_dropped_name(c.dropped), c.listed);
  }
}

// The clean-up works on the text of the path. A ".." stays, since dropping it together with the
// component before it could name another file when that component is a link. An empty path becomes
// ".", and the root keeps its one separator.
TEST(NormalisePath, DropsRepeatedSeparatorsDotsAndTrailingSeparator) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/data/orders.csv", "/data/orders.csv"},
      {"/data//orders.csv", "/data/orders.csv"},
      {"/data/./orders.csv", "/data/orders.csv"},
      {"/data/sub/", "/data/sub"},
      {"/data/../orders.csv", "/data/../orders.csv"},
      {"./a.csv", "a.csv"},
      {"a [exec rm x].csv", "a [exec rm x].csv"},
      {"/", "/"},
      {"//", "/"},
      {".", "."},
      {"", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalise_path(c.in), c.out);
  }
}

#endif

#ifdef _WIN32
// The key folds case, but the normalised path keeps it, so the spelling the user gave survives for
// display and opening.
TEST(PathKey, IgnoresCaseAndSeparatorKind) {
  EXPECT_EQ(path_key("C:/Data//A.CSV"), path_key("c:\\data\\a.csv"));
  EXPECT_EQ(normalise_path("C:/Data//A.CSV"), "C:\\Data\\A.CSV");
}
#else
// The key here is the normalised path with its case kept, so names differing in case are two
// files.
TEST(PathKey, IsExactOnThisPlatform) {
  EXPECT_EQ(path_key("/d//A.csv/"), "/d/A.csv");
  EXPECT_NE(path_key("/d/A.csv"), path_key("/d/a.csv"));
}
#endif

#ifndef _WIN32
// The result is normalised as well, as "/data//sub/{b}.csv" shows. A bare name gives "." and a
// file in the root gives "/", so the answer is never empty in these cases.
TEST(ParentFolder, IsThePathWithoutItsLastComponent) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/data/orders.csv", "/data"}, {"/data//sub/{b}.csv", "/data/sub"}, {"/orders.csv", "/"},
      {"orders.csv", "."},           {"rel/orders.csv", "rel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parent_folder(c.in), c.out);
  }
}

TEST(FileList, KeepsOrderAndRefusesEqualPaths) {
  FileList list;
  EXPECT_TRUE(list.add("/d/b.csv"));
  EXPECT_TRUE(list.add("/d/a.csv"));
  // Equality is judged after normalising: "/d//b.csv" and "/d/./a.csv" are the two paths already
  // listed. "/d/A.csv" below differs in case and is therefore a new entry.
  EXPECT_FALSE(list.add("/d//b.csv"));
  EXPECT_FALSE(list.add("/d/./a.csv"));
  EXPECT_TRUE(list.add("/d/A.csv"));
  EXPECT_EQ(list.files(), (std::vector<std::string>{"/d/b.csv", "/d/a.csv", "/d/A.csv"}));
  EXPECT_TRUE(list.remove("/d//a.csv"));
  // The path went with the call before, so removing it again reports false and changes nothing.
  EXPECT_FALSE(list.remove("/d/a.csv"));
  EXPECT_EQ(list.files(), (std::vector<std::string>{"/d/b.csv", "/d/A.csv"}));
  list.clear();
  EXPECT_TRUE(list.empty());
  // Clearing must also forget which paths were taken, or this one would be refused as a duplicate.
  EXPECT_TRUE(list.add("/d/b.csv"));
}

#endif

// Names of a folder's entries in the file system's own order.
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs_path(folder))) names.push_back(utf8_path(e.path().filename()));
  return names;
}

// The extension counts in any case, so DATA.CSV and t.TsV are taken. Subfolders are not entered,
// and ".csv", "noext" and "data." are left out.
TEST(CollectPaths, TakesAFoldersAcceptedFilesInListingOrder) {
  TempDir dir;
  for (const char* name : {"a.csv", "b.xlsx", "notes.doc", "DATA.CSV", "sub/c.csv", "t.TsV", "x.txt", "y.xls", "z.xlsm",
                           ".csv", "noext", "data."})
    dir.write(std::string("in/") + name, "x");
#ifndef _WIN32
  fs::create_symlink(fs_path(dir.file("in/a.csv")), fs_path(dir.file("in/link.csv")));
#endif
  // A folder whose name ends in an accepted extension must not pass for a file.
  fs::create_directories(fs_path(dir.file("in/folder.csv")));
  const std::vector<std::string> accepted = {"a.csv", "b.xlsx", "DATA.CSV", "t.TsV",
                                             "x.txt", "y.xls",  "z.xlsm",   "link.csv"};
  std::vector<std::string> expected;
  // Filter the real listing instead of writing an order down, because the order of
  // directory_iterator is unspecified.
  for (const auto& name : listing(dir.file("in")))
    if (std::find(accepted.begin(), accepted.end(), name) != accepted.end()) expected.push_back(dir.file("in/" + name));
  EXPECT_EQ(collect_paths({dir.file("in")}), expected);
}

TEST(CollectPaths, KeepsGivenOrderAndSkipsWhatIsNotAnAcceptedFile) {
  TempDir dir;
  const std::string a = dir.write("a.csv", "x");
  const std::string b = dir.write("b [1].xlsx", "x");
  dir.write("notes.doc", "x");
  // The last path is a second spelling of a, and it comes back as a second a: spellings are
  // unified here but duplicates are kept.
  EXPECT_EQ(collect_paths({b, dir.file("missing.csv"), dir.file("notes.doc"), a, dir.path() + "//a.csv"}),
            (std::vector<std::string>{b, a, a}));
}

TEST(CollectPaths, FailsOnAFolderThatCannotBeListed) {
  TempDir dir;
  dir.write("locked/a.csv", "x");
  fs::permissions(fs_path(dir.file("locked")), fs::perms::none);
  // With an error code the probe reports a refusal instead of throwing. If it succeeds,
  // permissions do not bind this user and the test would prove nothing.
  std::error_code ec;
  fs::directory_iterator probe(fs_path(dir.file("locked")), ec);
  if (!ec) {
    fs::permissions(fs_path(dir.file("locked")), fs::perms::owner_all);
    GTEST_SKIP() << "this user can list any folder (root)";
  }
  EXPECT_THROW(collect_paths({dir.file("locked")}), SplitError);
  // Give the rights back on both ways out, so that the temporary folder can be removed afterwards.
  fs::permissions(fs_path(dir.file("locked")), fs::perms::owner_all);
}

}  // namespace
}  // namespace tessaline
