#pragma once

// A reader of compound files (the OLE2 container of legacy Office documents): the header, the
// sector allocation table reached through the header and the DIFAT chain, the directory, and the
// mini stream for small streams. Every chain is checked against loops and sectors outside the
// file, so a damaged file fails with a SplitError instead of a crash or an endless loop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

class CompoundFile {
 public:
  // True when bytes begin with the compound-file signature.
  static bool has_signature(std::string_view bytes);

  // Parses the header, allocation tables and directory of a whole file held in bytes, which must
  // outlive this object. Throws SplitError (the reason alone, without the file) when damaged.
  explicit CompoundFile(std::string_view bytes);

  // The contents of a stream directly under the root storage, its name compared without regard to
  // ASCII letter case; none when there is no such stream. Throws SplitError when its chain is damaged.
  std::optional<std::string> read_root_stream(std::string_view name) const;
  // The same, without a copy when the stream lies in consecutive sectors of the file: the view
  // then points into the file's bytes, otherwise into storage.
  std::optional<std::string_view> root_stream(std::string_view name, std::string& storage) const;
  // True when the root storage holds a stream of that name (compared as above).
  bool has_root_stream(std::string_view name) const;

 private:
  struct Entry {
    std::u16string name;
    std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    std::uint32_t left = 0, right = 0, child = 0;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
  };

  const Entry* find_root_stream(std::string_view name) const;
  std::string_view sector(std::uint32_t index) const;
  // Follows a chain of the allocation table from start; stops after max_sectors sectors.
  std::vector<std::uint32_t> chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                   std::size_t max_sectors) const;
  std::string read_chain(std::uint32_t start, std::uint64_t size) const;
  // The chain's sectors, checked to hold size bytes.
  std::vector<std::uint32_t> stream_sectors(std::uint32_t start, std::uint64_t size) const;
  std::string read_mini_chain(std::uint32_t start, std::uint64_t size) const;
  void read_fat();
  void read_directory(std::uint32_t first_sector);

  std::string_view bytes_;
  std::uint32_t sector_size_ = 512;
  std::uint32_t mini_sector_size_ = 64;
  std::uint32_t mini_cutoff_ = 4096;
  std::uint32_t sector_count_ = 0;  // sectors present in the file (the last one may be short)
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> mini_fat_;
  std::vector<Entry> entries_;
};

}  // namespace tessaline
