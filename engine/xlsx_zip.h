#pragma once

// The zip package of an Office Open XML workbook, read part by part through minizip.

#include <cstddef>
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
  ~ZipArchive();

  // Part names without a leading "/", compared without letter case as packages require.
  bool contains(std::string_view part) const;
  // Streams a part in blocks; on_block returns false to stop early. Throws SplitError when the
  // part is missing, encrypted or damaged.
  // A watched read reports its share of the part as reading progress (engine/split_hooks.h);
  // every read stops between blocks when a stop is asked.
  void read(std::string_view part, const std::function<bool(const char*, std::size_t)>& on_block,
            bool watched = false);
  std::string read_all(std::string_view part);

  const std::string& file_name() const { return file_name_; }

 private:
  struct Entry {
    unsigned long long directory_offset;
    unsigned long long file_number;
  };
  const Entry* find(std::string_view part) const;

  void* zip_ = nullptr;  // unzFile
  std::string file_name_;
  std::unordered_map<std::string, Entry> entries_;  // by lower-cased name
};

}  // namespace tessaline
