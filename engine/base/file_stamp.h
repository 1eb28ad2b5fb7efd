#pragma once

// The size and modification time of a file, which tell whether it changed between two moments.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaline {

struct FileStamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at path now; none when it cannot be had (a missing file).
std::optional<FileStamp> stamp_of(const std::string& path) noexcept;

}  // namespace tessaline
