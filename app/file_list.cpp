/*
 * Cleans up incoming paths and keeps the list free of duplicates. normalise_path is the base:
 * path_key, parent_folder and collect_paths build on it, working on the text alone without
 * resolving links. FileList holds the paths twice, as given in files_ for order and display text,
 * and as path_key values in keys_ for the equality test, so the two must change together.
 * collect_paths does not remove duplicates itself; FileList::add does.
 */
#include "app/file_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/texts.h"
#include "engine/base/encoding.h"
#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/settings.h"
#include "engine/base/split_error.h"

#ifdef _WIN32
#include "engine/base/utf8.h"
#endif

namespace tessaline {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr char SEPARATOR = '\\';
#else
constexpr char SEPARATOR = '/';
#endif

}  // namespace

// Splits the path at its separators and joins the parts again with one SEPARATOR: "/a//./b/" gives
// the parts "a" and "b" and becomes "/a/b". A path with nothing left, such as "" or "./", becomes
// ".".
std::string normalise_path(std::string_view path) {
  std::string prefix;
  std::size_t i = 0;
#ifdef _WIN32
  // A drive ("C:") or a UNC share start ("\\") stays in front as it is.
  if (path.size() >= 2 && path[1] == ':') {
    prefix.assign(path.substr(0, 2));
    i = 2;
  } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    prefix = "\\\\";
    i = 2;
  }
#endif
  // Looked at after the prefix, so on Windows "C:x" stays relative to its drive while "C:\x" keeps
  // its root.
  const bool absolute = i < path.size() && is_separator(path[i]);
  std::vector<std::string_view> parts;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    const std::size_t start = i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    const std::string_view part = path.substr(start, i - start);
    // ".." stays because dropping it with the part before it could name another folder when that
    // part is a link.
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  std::string result = prefix;
  if (absolute) result += SEPARATOR;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) result += SEPARATOR;
    result += parts[k];
  }
  if (result.empty()) result.push_back('.');
  return result;
}

std::string path_key(std::string_view path) {
#ifdef _WIN32
  return fold_case(normalise_path(path));
#else
  return normalise_path(path);
#endif
}

std::string repair_dropped_name(const std::string& name) {
  // Every character must lie in U+0000..U+00FF (one or two bytes of UTF-8), standing for one byte.
  std::string bytes;
  bool high = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      bytes.push_back(static_cast<char>(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[++i]);
      // Joins the two bytes into the one they stand for: C3 A8 gives C0 | 28 = E8. 订 arrives as C3
      // A8 C2 AE C2 A2 and becomes E8 AE A2, its real UTF-8.
      bytes.push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3F)));
      high = true;
    } else {
      return name;
    }
  }
  // Plain ASCII has nothing to repair, and a genuine "café.csv" decodes to a lone E9 before the
  // dot, which is not UTF-8, so both keep their name.
  if (!high || validate_utf8(bytes, /*last_block=*/true).invalid) return name;
  std::error_code ec;
  // The decoded form wins when both names exist or neither does. A failed lookup counts as not
  // existing.
  if (fs::exists(fs_path(name), ec) && !fs::exists(fs_path(bytes), ec)) return name;
  return bytes;
}

std::string parent_folder(std::string_view path) {
  const std::string normal = normalise_path(path);
  std::string parent = parent_of(normal);
#ifdef _WIN32
  // A drive keeps its own form: "C:x" lies in "C:", "C:\x" in the root "C:\".
  if (normal.size() >= 2 && normal[1] == ':') {
    if (parent == ".") return normal.substr(0, 2);
    if (parent.size() == 2) return normal.substr(0, 3);
  }
#endif
  return parent;
}

std::vector<std::string> collect_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> collected;
  for (const std::string& given : paths) {
    const std::string path = normalise_path(given);
    if (is_folder(path)) {
      std::error_code ec;
      fs::directory_iterator it(fs_path(path), ec);
      // The error-code forms do not throw on a listing error; the loop ends, and ec then tells a
      // failure from the normal end. Only the folder's own entries are visited, not those of its
      // subfolders.
      for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string entry = normalise_path(utf8_path(it->path()));
        if (is_supported(entry) && is_file(entry)) collected.push_back(entry);
      }
      // The exception drops what was collected from earlier paths too, so a batch with an
      // unreadable folder contributes nothing.
      if (ec) throw SplitError(texts::folder_unreadable(path, ec.message()));
    } else if (is_supported(path) && is_file(path)) {
      collected.push_back(path);
    }
  }
  return collected;
}

bool FileList::add(const std::string& path) {
  // The insertion doubles as the duplicate test: second is false when an equal key is already
  // there.
  if (!keys_.insert(path_key(path)).second) return false;
  files_.push_back(path);
  return true;
}

bool FileList::remove(const std::string& path) {
  const std::string key = path_key(path);
  if (keys_.erase(key) == 0) return false;
  // Compares keys, not text, since the listed spelling may differ: "a//b.csv" removes "a/b.csv".
  // Erasing in place keeps the order of the others.
  const auto it = std::find_if(files_.begin(), files_.end(), [&](const std::string& f) { return path_key(f) == key; });
  if (it != files_.end()) files_.erase(it);
  return true;
}

void FileList::clear() {
  files_.clear();
  keys_.clear();
}

}  // namespace tessaline
