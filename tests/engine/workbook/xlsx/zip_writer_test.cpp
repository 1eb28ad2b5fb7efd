#include "engine/workbook/xlsx/zip_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/paths.h"
#include "engine/base/split_error.h"
#include "engine/workbook/xlsx/xlsx_zip.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::list_folder;
using testing::TempDir;

std::uint16_t le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

TEST(ZipWriter, PartsReadBackWhole) {
  struct Part {
    std::string name;
    std::string bytes;
    std::size_t pieces;  // written in this many writes
  };
  std::string big;
  for (int i = 0; i < 200000; ++i) big.append("<c r=\"A").append(std::to_string(i)).append("\"><v>").append(std::to_string(i % 97)).append("</v></c>");
  const std::vector<Part> parts = {
      {"[Content_Types].xml", "<Types/>", 1},
      {"empty", "", 1},
      {"xl/worksheets/sheet1.xml", big, 37},
      {"名字/表.xml", std::string(1000, '\0').append("tail"), 3},
  };
  TempDir dir;
  const std::string path = dir.file("out.zip");
  ZipWriter zip(path);
  for (const Part& part : parts) {
    zip.begin_part(part.name);
    const std::size_t step = part.bytes.size() / part.pieces + 1;
    for (std::size_t at = 0; at < part.bytes.size(); at += step)
      zip.write(part.bytes.data() + at, std::min(step, part.bytes.size() - at));
    zip.end_part();
  }
  // Nothing stands under the name until the package is placed.
  EXPECT_EQ(list_folder(dir.path()).size(), 1u);
  EXPECT_NE(list_folder(dir.path())[0], "out.zip");
  zip.finish().place();
  EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{"out.zip"});

  ZipArchive back(path, "out.zip");
  for (const Part& part : parts) {
    SCOPED_TRACE(part.name);
    EXPECT_EQ(back.read_all(part.name), part.bytes);
  }
  // Deflated, with the sizes in data descriptors and UTF-8 names.
  const std::string bytes = testing::read_bytes(path);
  EXPECT_EQ(le16(bytes, 6), 0x0808);
  EXPECT_EQ(le16(bytes, 8), 8);
  EXPECT_LT(bytes.size(), big.size() / 4);
}

TEST(ZipWriter, AGivenUpPackageLeavesNothing) {
  TempDir dir;
  {
    ZipWriter zip(dir.file("out.zip"));
    zip.add_part("a", std::string(100000, 'a'));
  }
  EXPECT_TRUE(list_folder(dir.path()).empty());
}

// A part past 4 GiB gets ZIP64 sizes in the central directory and its data descriptor; the whole
// part is read back and checked against its CRC-32. Its block repeats within the deflate window,
// so the package takes a few megabytes.
TEST(ZipWriter, APartPastFourGibibytesReadsBack) {
  TempDir dir;
  const std::string path = dir.file("big.zip");
  const std::string block = [] {
    std::string b;
    for (int i = 0; i < 500; ++i) b.append("<row r=\"").append(std::to_string(i)).append("\"><c><v>1</v></c></row>");
    return b;
  }();
  const std::uint64_t target = (std::uint64_t{1} << 32) + 12345;
  std::uint64_t size = 0;
  {
    ZipWriter zip(path);
    zip.add_part("before", "small");
    zip.begin_part("huge.xml");
    while (size < target) {
      zip.write(block);
      size += block.size();
    }
    zip.end_part();
    zip.add_part("after", "also small");
    zip.finish().place();
  }
  ZipArchive back(path, "big.zip");
  EXPECT_EQ(back.read_all("before"), "small");
  EXPECT_EQ(back.read_all("after"), "also small");
  std::uint64_t read = 0;
  bool same = true;
  back.read("huge.xml", [&](const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n && same; i += 4093) same = data[i] == block[(read + i) % block.size()];
    read += n;
    return true;
  });
  EXPECT_EQ(read, size);
  EXPECT_TRUE(same);
}

}  // namespace
}  // namespace tessaline
