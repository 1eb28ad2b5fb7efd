#pragma once

// Builds compound files (OLE2) in memory for the reader tests, with room to damage them: the
// layout says where every sector went. Streams are stored in regular sectors, so each is padded
// with zero bytes to the mini-stream cut-off (4096 bytes); readers of BIFF streams stop at their
// last EOF record and never see the padding.

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tessaline::testing {

inline void put_u16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

inline void put_u32(std::string& b, std::size_t at, std::uint32_t v) {
  put_u16(b, at, static_cast<std::uint16_t>(v & 0xFFFF));
  put_u16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

inline std::uint32_t get_u32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

struct CompoundLayout {
  std::string bytes;
  std::uint32_t sector_size = 512;
  std::uint32_t fat_sectors = 0;  // allocation sectors 0 .. fat_sectors-1
  std::uint32_t difat_first = 0;  // first DIFAT sector, when there are any
  std::uint32_t directory_sector = 0;
  std::vector<std::uint32_t> stream_first;  // first sector of each stream

  std::size_t sector_offset(std::uint32_t sector) const { return (std::size_t{sector} + 1) * sector_size; }
  // Rewrites the allocation-table entry of a sector.
  void set_fat_entry(std::uint32_t sector, std::uint32_t value) {
    const std::uint32_t per = sector_size / 4;
    put_u32(bytes, sector_offset(sector / per) + (sector % per) * 4, value);
  }
};

struct CompoundOptions {
  std::uint32_t sector_shift = 9;
  // Free sectors between the directory and the first stream, to push streams to high sector
  // numbers (past what the 109 allocation sectors of the header can map).
  std::uint32_t gap_sectors = 0;
};

inline CompoundLayout build_compound_file(const std::vector<std::pair<std::string, std::string>>& streams,
                                          CompoundOptions options = {}) {
  constexpr std::uint32_t FREE = 0xFFFFFFFF, END = 0xFFFFFFFE, FAT_SECTOR = 0xFFFFFFFD, DIFAT_SECTOR = 0xFFFFFFFC;
  CompoundLayout l;
  l.sector_size = 1u << options.sector_shift;
  const std::uint32_t per = l.sector_size / 4;

  std::vector<std::string> data;
  std::uint32_t data_sectors = 0;
  for (const auto& s : streams) {
    std::string d = s.second;
    if (d.size() < 4096) d.resize(4096, '\0');
    data_sectors += static_cast<std::uint32_t>((d.size() + l.sector_size - 1) / l.sector_size);
    data.push_back(std::move(d));
  }
  const std::uint32_t directory_sectors = 1;
  std::uint32_t fat = 1, difat = 0;
  for (;;) {
    const std::uint32_t total = fat + difat + directory_sectors + options.gap_sectors + data_sectors;
    const std::uint32_t need_fat = (total + per - 1) / per;
    const std::uint32_t need_difat = need_fat > 109 ? (need_fat - 109 + per - 2) / (per - 1) : 0;
    if (need_fat == fat && need_difat == difat) break;
    fat = need_fat;
    difat = need_difat;
  }
  l.fat_sectors = fat;
  l.difat_first = fat;
  l.directory_sector = fat + difat;
  const std::uint32_t total = fat + difat + directory_sectors + options.gap_sectors + data_sectors;

  std::vector<std::uint32_t> table(std::size_t{fat} * per, FREE);
  for (std::uint32_t i = 0; i < fat; ++i) table[i] = FAT_SECTOR;
  for (std::uint32_t i = 0; i < difat; ++i) table[fat + i] = DIFAT_SECTOR;
  table[l.directory_sector] = END;
  std::uint32_t next = l.directory_sector + 1 + options.gap_sectors;
  for (const auto& d : data) {
    const auto n = static_cast<std::uint32_t>((d.size() + l.sector_size - 1) / l.sector_size);
    l.stream_first.push_back(next);
    for (std::uint32_t i = 0; i < n; ++i) table[next + i] = i + 1 < n ? next + i + 1 : END;
    next += n;
  }

  l.bytes.assign((std::size_t{total} + 1) * l.sector_size, '\0');
  std::string& b = l.bytes;
  const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(b.data(), signature, 8);
  put_u16(b, 0x18, 0x3E);
  put_u16(b, 0x1A, options.sector_shift == 12 ? 4 : 3);
  put_u16(b, 0x1C, 0xFFFE);
  put_u16(b, 0x1E, static_cast<std::uint16_t>(options.sector_shift));
  put_u16(b, 0x20, 6);
  put_u32(b, 0x2C, fat);
  put_u32(b, 0x30, l.directory_sector);
  put_u32(b, 0x38, 4096);
  put_u32(b, 0x3C, END);
  put_u32(b, 0x40, 0);
  put_u32(b, 0x44, difat ? fat : END);
  put_u32(b, 0x48, difat);
  for (std::uint32_t i = 0; i < 109; ++i) put_u32(b, 0x4C + 4 * i, i < fat ? i : FREE);
  for (std::uint32_t d = 0; d < difat; ++d) {
    const std::size_t at = l.sector_offset(fat + d);
    for (std::uint32_t i = 0; i + 1 < per; ++i) {
      const std::uint32_t k = 109 + d * (per - 1) + i;
      put_u32(b, at + 4 * i, k < fat ? k : FREE);
    }
    put_u32(b, at + 4 * (per - 1), d + 1 < difat ? fat + d + 1 : END);
  }
  for (std::size_t i = 0; i < table.size(); ++i)
    put_u32(b, l.sector_offset(static_cast<std::uint32_t>(i / per)) + (i % per) * 4, table[i]);

  // Directory: the root, then the streams chained through their right links.
  auto entry = [&](std::size_t index, const std::string& name, std::uint8_t type, std::uint32_t child,
                   std::uint32_t right, std::uint32_t start, std::uint32_t size) {
    const std::size_t at = l.sector_offset(l.directory_sector) + index * 128;
    for (std::size_t i = 0; i < name.size(); ++i) put_u16(b, at + 2 * i, static_cast<unsigned char>(name[i]));
    put_u16(b, at + 0x40, static_cast<std::uint16_t>((name.size() + 1) * 2));
    b[at + 0x42] = static_cast<char>(type);
    b[at + 0x43] = 1;  // black
    put_u32(b, at + 0x44, FREE);
    put_u32(b, at + 0x48, right);
    put_u32(b, at + 0x4C, child);
    put_u32(b, at + 0x74, start);
    put_u32(b, at + 0x78, size);
  };
  entry(0, "Root Entry", 5, streams.empty() ? FREE : 1, FREE, END, 0);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    entry(i + 1, streams[i].first, 2, FREE, i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : FREE,
          l.stream_first[i], static_cast<std::uint32_t>(data[i].size()));
    std::memcpy(b.data() + l.sector_offset(l.stream_first[i]), data[i].data(), data[i].size());
  }
  return l;
}

}  // namespace tessaline::testing
