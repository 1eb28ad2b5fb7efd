#include "engine/base/naming.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <algorithm>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/split_error.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;

TEST(CleanFilename, MakesASafeNonEmptyLabel) {
  struct Case {
    std::string value;
    std::string label;
  };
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
      // Control characters cannot stand in a file name (a NUL would end it); the white-space ones
      // at the ends are trimmed first.
      {std::string("x.csv\0tail", 10), "x.csv_tail"},
      {std::string(1, '\0'), "_"},
      {"a\x01"
       "b\x1F"
       "c\x7F",
       "a_b_c_"},
      {"\x0B a\x0C"
       "b \x0C",
       "a_b"},
      {"\x1C", "_"},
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
  EXPECT_EQ(label.size(), 255u * 3);
  // The cut does not trim blanks it brings to the end.
  const std::string padded = std::string(254, 'x') + "  tail";
  EXPECT_EQ(clean_filename(padded), std::string(254, 'x') + " ");
}

TEST(BuildPartName, PadsThePartNumberToTheWidthOfTheTotal) {
  EXPECT_EQ(build_part_name("orders", 3, 12, "csv"), "orders_part03_of12.csv");
  EXPECT_EQ(build_part_name("orders", 7, 7, "csv"), "orders_part7_of7.csv");
  EXPECT_EQ(build_part_name("orders", 1, 100, "csv"), "orders_part001_of100.csv");
  EXPECT_EQ(build_part_name("sales", 1, 10, "xlsx", "华北"), "sales__华北_part01_of10.xlsx");
  EXPECT_EQ(build_part_name("orders", 1, 1, "csv", ""), "orders_part1_of1.csv");
}

TEST(FitLabel, CutsAtACharacterBoundaryToFitTheRoom) {
  struct Case {
    std::string label;
    std::size_t room;
    std::string fitted;
  };
#ifdef _WIN32
  // Windows counts a name in UTF-16 units.
  const Case cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdef", 4, "abcd"},
      {"北京朝阳", 4, "北京朝阳"},
      {"北京朝阳", 3, "北京朝"},
      {"北京朝阳", 2, "北京"},
      {"a😀b", 2, "a"},
      {"a😀b", 3, "a😀"},
      // Not even the first character fits: the name cannot fit, and the system will say so.
      {"😀", 1, "😀"},
      {"x", 0, "x"},
  };
#else
  // Other systems count a name in bytes.
  const Case cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdef", 4, "abcd"},
      {"北京朝阳", 12, "北京朝阳"},
      {"北京朝阳", 11, "北京朝"},
      {"北京朝阳", 7, "北京"},
      {"a😀b", 4, "a"},
      {"a😀b", 5, "a😀"},
      // Not even the first character fits: the name cannot fit, and the system will say so.
      {"北京", 2, "北京"},
      {"x", 0, "x"},
  };
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " in " + std::to_string(c.room));
    EXPECT_EQ(fit_label(c.label, c.room), c.fitted);
  }
}

TEST(LabelRegistry, GivesLaterCollidingLabelsADistinctName) {
  LabelRegistry labels;
  EXPECT_EQ(labels.claim("a_b"), "a_b");
  EXPECT_EQ(labels.claim("a_b"), "a_b (2)");
  EXPECT_EQ(labels.claim("ABC"), "ABC");
  EXPECT_EQ(labels.claim("abc"), "abc (2)");  // a case-insensitive file system would merge them
  EXPECT_EQ(labels.claim("a_b (2)"), "a_b (2) (2)");
  EXPECT_EQ(labels.claim("a_b"), "a_b (3)");
}

TEST(LabelRegistry, KeepsLabelsCutToTheirRoomApartWithTheSuffixInside) {
  const std::string a(300, 'a');
  LabelRegistry labels;
  EXPECT_EQ(labels.claim(a + "1", 10), "aaaaaaaaaa");
  EXPECT_EQ(labels.claim(a + "2", 10), "aaaaaa (2)");
  EXPECT_EQ(labels.claim("AAAAAAAAAAzz", 10), "AAAAAA (3)");
  EXPECT_EQ(labels.claim("short", 10), "short");
  EXPECT_EQ(labels.claim("short", 10), "short (2)");
  std::string cjk;
  for (int i = 0; i < 10; ++i) cjk += "字";
#ifdef _WIN32
  // One UTF-16 unit a character.
  EXPECT_EQ(labels.claim(cjk, 6), "字字字字字字");
  EXPECT_EQ(labels.claim(cjk, 6), "字字 (2)");
#else
  EXPECT_EQ(labels.claim(cjk, 10), "字字字");
  EXPECT_EQ(labels.claim(cjk, 10), "字字 (2)");
  EXPECT_EQ(labels.claim(cjk, 9), "字 (2)");  // 3 + 4 bytes: a second 字 would not fit
#endif
  // A wider number leaves less room for the label.
  for (int n = 4; n <= 12; ++n) labels.claim(a, 10);
  EXPECT_EQ(labels.claim(a, 10), "aaaaa (13)");
}

TEST(LabelRegistry, NumbersManyCollisionsLikeTheFirstFreeNumber) {
  LabelRegistry labels;
  EXPECT_EQ(labels.claim("_____ (3)"), "_____ (3)");
  EXPECT_EQ(labels.claim("_____"), "_____");
  std::vector<std::string> got;
  for (int i = 0; i < 5; ++i) got.push_back(labels.claim("_____"));
  EXPECT_EQ(got, (std::vector<std::string>{"_____ (2)", "_____ (4)", "_____ (5)", "_____ (6)", "_____ (7)"}));
  EXPECT_EQ(labels.claim("_____ (8)"), "_____ (8)");
  EXPECT_EQ(labels.claim("_____"), "_____ (9)");
}

// Claims given back, in the reverse order they were made, leave the registry as if they had never
// been made: later claims get the names they would have got.
TEST(LabelRegistry, GivingClaimsBackLeavesLaterClaimsAsIfTheyWereNeverMade) {
  struct Claim {
    std::string label;
    std::size_t room;
  };
  constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();
  const std::string a(300, 'a');
  struct Case {
    const char* name;
    std::vector<Claim> before, given_back, after;
  };
  const Case cases[] = {
      {"fresh labels", {}, {{"b", kAny}, {"c", kAny}}, {{"B", kAny}, {"b", kAny}, {"c", kAny}}},
      {"numbered labels", {{"x", kAny}}, {{"x", kAny}, {"X", kAny}}, {{"x", kAny}, {"x", kAny}, {"x", kAny}}},
      {"a label that looks numbered", {{"_ (2)", kAny}, {"_", kAny}}, {{"_", kAny}}, {{"_", kAny}, {"_", kAny}}},
      {"a numbered label claimed as itself", {{"_", kAny}}, {{"_ (2)", kAny}}, {{"_", kAny}, {"_ (2)", kAny}}},
      {"cut labels", {{a + "1", 10}}, {{a + "2", 10}, {a + "3", 10}}, {{a + "4", 10}, {a, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto claim_all = [](LabelRegistry& labels, const std::vector<Claim>& claims) {
      std::vector<std::string> got;
      for (const auto& claim : claims) got.push_back(labels.claim(claim.label, claim.room));
      return got;
    };
    LabelRegistry plain;
    claim_all(plain, c.before);
    LabelRegistry released;
    claim_all(released, c.before);
    const std::vector<std::string> given = claim_all(released, c.given_back);
    for (std::size_t i = given.size(); i-- > 0;) released.release(c.given_back[i].label, c.given_back[i].room, given[i]);
    EXPECT_EQ(claim_all(released, c.after), claim_all(plain, c.after));
  }
}

TEST(BatchNames, NumbersANameAnEarlierOutputOfTheBatchTookBeforeItsExtension) {
  TempDir dir;
  const std::string folder = dir.file("a_split");
  create_folders(folder);
  BatchNames batch;
  struct Claim {
    std::string folder;
    std::string name;
    std::string got;
  };
  const Claim claims[] = {
      {folder, "a__x.csv", "a__x.csv"},
      {folder, "a__x.xlsx", "a__x.xlsx"},          // another extension is another name
      {folder, "a__X.csv", "a__X (2).csv"},        // as a case-insensitive file system sees it
      {folder + "/", "a__x.csv", "a__x (3).csv"},  // the same folder spelled otherwise
      {dir.path() + "/./a_split", "a__x (2).csv", "a__x (2) (2).csv"},
      {dir.file("b_split"), "a__x.csv", "a__x.csv"},
      {folder, "a_part1_of2.csv", "a_part1_of2.csv"},
      {folder, "a_part1_of2.csv", "a_part1_of2 (2).csv"},
  };
  for (const auto& c : claims) {
    SCOPED_TRACE(c.folder + " " + c.name);
    EXPECT_EQ(batch.claim(c.folder, c.name), c.got);
  }
  // A name at the limit is cut before its suffix so that it still fits.
  const std::string full = std::string(251, 'w') + ".csv";
  EXPECT_EQ(batch.claim(folder, full), full);
  EXPECT_EQ(batch.claim(folder, full), std::string(247, 'w') + " (2).csv");
  // A name over the limit is left whole: the system refuses it and says so.
  const std::string over = std::string(252, 'w') + ".csv";
  EXPECT_EQ(batch.claim(folder, over), over);
  EXPECT_EQ(batch.claim(folder, over), std::string(252, 'w') + " (2).csv");
}

TEST(EnsureOutdir, CreatesTheSplitFolderBesideTheInputAndReusesIt) {
  TempDir dir;
  const std::string input = dir.write("data/orders.csv", "a\n1\n");
  const std::string folder = ensure_outdir(input);
  EXPECT_EQ(folder, dir.file("data/orders_split"));
  EXPECT_TRUE(is_folder(folder));
  dir.write("data/orders_split/keep.txt", "x");
  EXPECT_EQ(ensure_outdir(input), folder);
  EXPECT_TRUE(is_file(dir.file("data/orders_split/keep.txt")));
}

#ifndef _WIN32
// A process id that no process holds: a child that has ended and been waited for.
long ended_process_id() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// Only this machine's files are removed: in a folder shared by several machines, another one's
// process ids say nothing here, and the names of earlier versions do not say which machine made
// them.
TEST(EnsureOutdir, RemovesTemporaryFilesOfEndedProcessesOfThisMachineOnly) {
  TempDir dir;
  const std::string input = dir.write("orders.csv", "a\n1\n");
  const std::string host = temp_file_host();
  const std::string dead = std::to_string(ended_process_id());
  const std::string live = std::to_string(getppid());
  const std::string own = std::to_string(getpid());
  const std::vector<std::string> kept = {
      ".tessaline-" + host + "-" + live + "-0.tmp",  // another process that still runs
      ".tessaline-" + host + "-" + own + "-7.tmp",   // this process's own, perhaps being written
      ".tessaline-" + host + "-" + dead + "-x.tmp",  // not a name the program makes
      ".tessaline-other-" + host + "-" + dead + "-0.tmp",  // other machines
      ".tessaline-" + host + "-2-" + dead + "-0.tmp",
      ".tessaline-" + host + "x-" + dead + "-0.tmp",
      ".tessaline-" + dead + "-0.tmp",  // an earlier version's, of any machine
      "tessaline-" + host + "-" + dead + "-0.tmp",
      ".tessaline-" + host + "-" + dead + "-0.tmp.csv",
      "orders__a.csv",
  };
  for (const auto& name : kept) dir.write("orders_split/" + name, "x");
  dir.write("orders_split/.tessaline-" + host + "-" + dead + "-0.tmp", "left by a killed run");
  dir.write("orders_split/.tessaline-" + host + "-" + dead + "-12.tmp", "");
  ensure_outdir(input);
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::list_folder(dir.file("orders_split")), expected);
}

// The machine's part of the names is fit for a file name on every system, short, and one of
// letters, digits, '-' and '_' (which a name of its own never holds, as the machine's name may).
TEST(TemporaryFiles, NameTheMachineThatMadeThem) {
  const std::string host = temp_file_host();
  EXPECT_THAT(host, ::testing::MatchesRegex("[A-Za-z0-9_-]+"));
  EXPECT_LE(host.size(), 32u);
  TempDir dir;
  const TempFile file(dir.path());
  EXPECT_EQ(file_name_of(file.path()).rfind(".tessaline-" + host + "-" + std::to_string(getpid()) + "-", 0), 0u);

  struct Case {
    std::string machine;
    std::string part;  // up to the hash, when there is one
    bool hashed;
  };
  const std::string long_name(40, 'm');
  const Case cases[] = {
      {"PC-01", "PC-01", false},
      {std::string(32, 'm'), std::string(32, 'm'), false},
      {"book.local", "book_local_", true},  // a domain's dots
      {long_name, std::string(23, 'm') + "_", true},
      {"财务", "_______", true},  // its six UTF-8 bytes
      {"a_b", "a_b_", true},    // '_' marks a hash: a name that holds one is hashed too
      {"", "_", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    const std::string part = temp_file_host_of(c.machine);
    EXPECT_THAT(part, ::testing::MatchesRegex("[A-Za-z0-9_-]+"));
    EXPECT_LE(part.size(), 32u);
    if (c.hashed) {
      EXPECT_THAT(part, ::testing::MatchesRegex(c.part + "[0-9a-f]{8}"));
    } else {
      EXPECT_EQ(part, c.part);
    }
  }
  // Long names that differ only past the part kept stay apart.
  EXPECT_NE(temp_file_host_of(long_name), temp_file_host_of(long_name + "x"));
  EXPECT_NE(temp_file_host_of("a.b"), temp_file_host_of("a_b"));
}
#endif

TEST(EnsureOutdir, FailsWhenAFileTakesTheFolderName) {
  TempDir dir;
  const std::string input = dir.write("orders.csv", "a\n1\n");
  dir.write("orders_split", "not a folder");
  EXPECT_THROW(ensure_outdir(input), SplitError);
}

}  // namespace
}  // namespace tessaline
