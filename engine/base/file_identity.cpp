#include "engine/base/file_identity.h"

#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "engine/base/paths.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tessaline {

namespace {

// A key that files with the same identity share; exact when equal keys are the same file, else
// only files of equal keys may be (std::filesystem::equivalent tells).
struct IdentityKey {
  std::string text;
  bool exact;
};

IdentityKey identity_key(const std::string& path) {
#ifndef _WIN32
  struct stat st {};
  if (::stat(fs_path(path).c_str(), &st) == 0) {
    std::string text = std::to_string(st.st_dev);
    text += ':';
    text += std::to_string(st.st_ino);
    return {std::move(text), true};
  }
#else
  // The system's file index needs the file opened; its size narrows the comparison instead.
  std::error_code ec;
  const auto size = std::filesystem::file_size(fs_path(path), ec);
  if (!ec) return {std::to_string(size), false};
#endif
  std::error_code absolute_ec;
  const std::filesystem::path absolute = std::filesystem::absolute(fs_path(path), absolute_ec);
  // A path holds a separator or a letter, so never reads as one of the keys above.
  return {utf8_path((absolute_ec ? fs_path(path) : absolute).lexically_normal()), true};
}

}  // namespace

std::vector<std::string> drop_repeated_files(const std::vector<std::string>& files,
                                             std::vector<RepeatedFile>& repeated) {
  std::vector<std::string> kept;
  // Per key, the entries kept under it.
  std::unordered_map<std::string, std::vector<std::size_t>> seen;
  for (const std::string& file : files) {
    const IdentityKey key = identity_key(file);
    std::vector<std::size_t>& same_key = seen[key.text];
    const std::string* first = nullptr;
    for (const std::size_t k : same_key) {
      std::error_code ec;
      if (key.exact || (std::filesystem::equivalent(fs_path(kept[k]), fs_path(file), ec) && !ec)) {
        first = &kept[k];
        break;
      }
    }
    if (first) {
      repeated.push_back({file, *first});
      continue;
    }
    same_key.push_back(kept.size());
    kept.push_back(file);
  }
  return kept;
}

}  // namespace tessaline
