#include "engine/base/file_stamp.h"

#include <system_error>

#include "engine/base/paths.h"

namespace tessaline {

std::optional<FileStamp> stamp_of(const std::string& path) noexcept {
  try {
    const std::filesystem::path p = fs_path(path);
    std::error_code ec;
    FileStamp stamp;
    stamp.size = std::filesystem::file_size(p, ec);
    if (ec) return std::nullopt;
    stamp.modified = std::filesystem::last_write_time(p, ec);
    if (ec) return std::nullopt;
    return stamp;
  } catch (...) {
    // Only the path's conversion can throw (out of memory).
    return std::nullopt;
  }
}

}  // namespace tessaline
