/*
 * Checks that CompoundFile returns the exact bytes of a root stream and reports damage with a
 * specific message. Files are mostly built in memory by build_compound_file; the tests then
 * overwrite single fields through the returned layout, so that one structure at a time is broken.
 * Streams below 4096 bytes are padded by that builder, so the mini-stream test uses a file from
 * the corpus folder and is skipped without it.
 */
#include "engine/workbook/xls/compound_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/base/split_error.h"
#include "tests/engine/workbook/xls/compound_file_builder.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::build_compound_file;
using testing::CompoundLayout;
using testing::CompoundOptions;
using testing::put_u16;
using testing::put_u32;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

constexpr std::uint32_t END_OF_CHAIN = 0xFFFFFFFE;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // The first term alone repeats after 256 bytes, which would make all 512-byte sectors alike.
  // Adding i / 251 makes neighbouring sectors differ, so a swapped or repeated sector shows up in
  // the comparison.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

TEST(CompoundFile, ReadsRootStreamsOfEveryLayout) {
  struct Case {
    const char* name;
    CompoundOptions options;
  };
  const Case cases[] = {
      {"512-byte sectors", {9, 0}},
      {"4096-byte sectors", {12, 0}},
      // Sector numbers past 109 * 128 are mapped by allocation sectors listed in DIFAT sectors.
      {"allocation table continued in DIFAT sectors", {9, 14100}},
  };
  // Both sizes exceed 4096, so the builder adds no padding and the streams must come back with
  // exactly these lengths. Neither is a multiple of the sector size, so the unused end of the last
  // sector has to be cut off.
  const std::string workbook = pattern(9000);
  const std::string other = pattern(5000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CompoundLayout layout = build_compound_file({{"Other", other}, {"Workbook", workbook}}, c.options);
    const CompoundFile file(layout.bytes);
    EXPECT_EQ(file.read_root_stream("Workbook"), workbook);
    // Stream names are found without regard to case; an unknown name gives nullopt instead of an
    // error.
    EXPECT_EQ(file.read_root_stream("WORKBOOK"), workbook);
    EXPECT_EQ(file.read_root_stream("Other"), other);
    EXPECT_EQ(file.read_root_stream("Book"), std::nullopt);
  }
}

TEST(CompoundFile, DamagedFilesFailWithAReason) {
  struct Case {
    const char* name;
    std::function<void(CompoundLayout&)> damage;
    const char* reason;
  };
  // Workbook has 6000 bytes, hence 12 sectors, and its chain is broken at the fourth: ending there
  // leaves 2048 bytes. Cutting the file in half keeps the allocation table and the directory but
  // ends inside Workbook's first sector, so the stream is what comes up short. In the last case
  // the right link of entry 1 names entry 1 itself.
  const Case cases[] = {
      {"loop in a stream's chain",
       [](CompoundLayout& l) { l.set_fat_entry(l.stream_first.back() + 3, l.stream_first.back()); },
       "文件已损坏（扇区链出现循环）"},
      {"chain into a sector past the end",
       [](CompoundLayout& l) { l.set_fat_entry(l.stream_first.back() + 3, 0x00FFFFFF); },
       "文件已损坏或不完整（扇区编号超出文件范围）"},
      {"chain ends early", [](CompoundLayout& l) { l.set_fat_entry(l.stream_first.back() + 3, END_OF_CHAIN); },
       "文件已损坏或不完整（数据流比记载的短）"},
      {"file cut in half", [](CompoundLayout& l) { l.bytes.resize(l.bytes.size() / 2); },
       "文件已损坏或不完整（数据流比记载的短）"},
      {"header cut", [](CompoundLayout& l) { l.bytes.resize(300); }, "文件已损坏或不完整（复合文档头不全）"},
      {"wrong byte order mark", [](CompoundLayout& l) { put_u16(l.bytes, 0x1C, 0xFEFF); },
       "文件已损坏（复合文档头无效）"},
      {"allocation sector past the end", [](CompoundLayout& l) { put_u32(l.bytes, 0x4C, 0x7FFFFFFF); },
       "文件已损坏或不完整（扇区编号超出文件范围）"},
      {"directory chain past the end", [](CompoundLayout& l) { put_u32(l.bytes, 0x30, 0x12345); },
       "文件已损坏或不完整（扇区编号超出文件范围）"},
      {"directory tree pointing at itself",
       [](CompoundLayout& l) { put_u32(l.bytes, l.sector_offset(l.directory_sector) + 128 + 0x48, 1); },
       "文件已损坏（目录无效）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, since the damage changes the layout in place.
    CompoundLayout layout = build_compound_file({{"Other", pattern(100)}, {"Workbook", pattern(6000)}});
    c.damage(layout);
    EXPECT_THAT(
        [&] {
          // Construction belongs inside the lambda because some damage is already reported there,
          // before a stream is asked for.
          const CompoundFile file(layout.bytes);
          (void)file.read_root_stream("Workbook");
        },
        ThrowsMessage<SplitError>(StrEq(c.reason)));
  }
}

TEST(CompoundFile, LoopInTheDifatChainFails) {
  CompoundLayout layout = build_compound_file({{"Workbook", pattern(5000)}}, {9, 14100});
  // Without more than 109 allocation sectors there would be no DIFAT sector to damage.
  ASSERT_GT(layout.fat_sectors, 109u);
  // The DIFAT sector names itself as the next one while the header asks for more allocation sectors.
  put_u32(layout.bytes, layout.sector_offset(layout.difat_first) + 127 * 4, layout.difat_first);
  // The header and one DIFAT sector list at most 109 + 127 = 236 allocation sectors. Asking for
  // 400 forces the reader to follow the link that leads back to the same sector.
  put_u32(layout.bytes, 0x2C, 400);
  EXPECT_THAT([&] { const CompoundFile file(layout.bytes); },
              ThrowsMessage<SplitError>(StrEq("文件已损坏（扇区链出现循环）")));
}

TEST(CompoundFile, ReadsSmallStreamsFromTheMiniStream) {
  const std::string path = testing::corpus_file("chinese_provinces.xls");
  if (path.empty()) GTEST_SKIP() << "corpus folder absent";
  const std::string good = testing::read_bytes(path);
  const std::optional<std::string> workbook = CompoundFile(good).read_root_stream("Workbook");
  ASSERT_TRUE(workbook);
  // The 31 mini sectors of 64 bytes hold 1984 bytes, so the last 57 must not be returned.
  EXPECT_EQ(workbook->size(), 1927u);
  // The explicit length keeps the final zero byte, which would otherwise end the literal.
  EXPECT_EQ(workbook->substr(0, 4), std::string("\x09\x08\x10\x00", 4));

  // The Workbook stream starts at mini sector 0 and runs over 31 mini sectors.
  const std::size_t mini_fat = (std::size_t{testing::get_u32(good, 0x3C)} + 1) * 512;
  struct Case {
    const char* name;
    // Replaces the link of the sixth mini sector. Ending the chain there leaves 6 * 64 = 384 bytes
    // of the 1927, and 0 leads back to the stream's start.
    std::uint32_t entry_5;
    const char* reason;
  };
  const Case cases[] = {
      {"loop", 0, "文件已损坏（扇区链出现循环）"},
      {"mini sector past the mini stream", 0x7FFF, "文件已损坏或不完整（扇区编号超出文件范围）"},
      {"chain ends early", END_OF_CHAIN, "文件已损坏或不完整（数据流比记载的短）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    put_u32(bytes, mini_fat + 5 * 4, c.entry_5);
    EXPECT_THAT([&] { (void)CompoundFile(bytes).read_root_stream("Workbook"); },
                ThrowsMessage<SplitError>(StrEq(c.reason)));
  }
}

TEST(CompoundFile, TellsItsSignature) {
  const CompoundLayout layout = build_compound_file({{"Workbook", "x"}});
  EXPECT_TRUE(CompoundFile::has_signature(layout.bytes));
  EXPECT_FALSE(CompoundFile::has_signature("<html><body>"));
  EXPECT_FALSE(CompoundFile::has_signature(""));
  // This input is also shorter than a header, yet the message is about the format: the signature
  // is judged before the length.
  EXPECT_THAT([] { const CompoundFile file("PK\x03\x04 not a compound file"); },
              ThrowsMessage<SplitError>(StrEq("文件不是复合文档格式")));
}

}  // namespace
}  // namespace tessaline
