#pragma once

// The zip package of an Office Open XML workbook, read part by part: the central directory
// (ZIP64 included, so parts and packages of any size) and stored or deflated parts, inflated by
// the inflater of engine/workbook/xlsx/inflate.h and checked against their CRC-32.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessaline {

class ZipArchive {
 public:
  // Opens the package; throws SplitError naming the file when it is no zip archive or is damaged.
  // file_name is the name messages show.
  ZipArchive(const std::string& path, std::string file_name);
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Part names without a leading "/", compared without letter case as packages require.
  bool contains(std::string_view part) const;
  // Streams a part in blocks; on_block returns false to stop early. Throws SplitError when the
  // part is missing, encrypted or damaged.
  // A watched read reports its share of the part as reading progress (engine/split/split_hooks.h);
  // every read stops between blocks when a stop is asked.
  void read(std::string_view part, const std::function<bool(const char*, std::size_t)>& on_block, bool watched = false);
  std::string read_all(std::string_view part);

  const std::string& file_name() const { return file_name_; }

 private:
  struct Entry {
    std::uint16_t flags;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint64_t compressed_size;
    std::uint64_t size;
    std::uint64_t local_header;  // offset in the file
  };
  const Entry* find(std::string_view part) const;
  void read_directory();
  // Reads exactly size bytes at offset; false when the file is shorter.
  bool read_at(std::uint64_t offset, char* out, std::size_t size);
  // Throws the unreadable-workbook error for a part, with reason saying what is wrong with it.
  [[noreturn]] void fail_part(const std::string& reason) const;

  std::ifstream file_;
  std::uint64_t file_size_ = 0;
  std::string file_name_;
  std::unordered_map<std::string, Entry> entries_;  // by lower-cased name
};

}  // namespace tessaline
