#pragma once

// The entries of the file list: paths in order of arrival, never two equal ones, and the rules
// by which the list takes paths in.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tessaline {

// The path in normalised form: repeated separators, "." components and a trailing separator
// dropped; ".." and links kept. On Windows "/" becomes "\".
std::string normalise_path(std::string_view path);

// The text by which two paths are compared: the normalised path, lower-cased on Windows.
std::string path_key(std::string_view path);

// The folder that holds a path (the path without its last component; "." for a bare name).
std::string parent_folder(std::string_view path);

// A dropped name as the system's tkdnd delivers it from a text/uri-list, each percent-encoded byte
// turned into one character (订单.csv as è®¢å\u008d\u0095.csv), decoded back as UTF-8. A name that is
// not such a sequence, or one that exists as it is while its decoded form does not, stays unchanged.
std::string repair_dropped_name(const std::string& name);

// What a batch of chosen or dropped paths contributes, in order: an existing folder its accepted
// first-level files (links to files included) in the file system's order, an existing accepted
// file itself, anything else nothing. Throws SplitError when a folder cannot be listed.
std::vector<std::string> collect_paths(const std::vector<std::string>& paths);

class FileList {
 public:
  // Appends the path unless an equal one is listed; true when it was appended.
  bool add(const std::string& path);
  // Removes the entry equal to the path; true when there was one.
  bool remove(const std::string& path);
  void clear();
  bool contains(const std::string& path) const { return keys_.count(path_key(path)) > 0; }

  const std::vector<std::string>& files() const { return files_; }
  std::size_t size() const { return files_.size(); }
  bool empty() const { return files_.empty(); }

 private:
  std::vector<std::string> files_;
  std::unordered_set<std::string> keys_;
};

}  // namespace tessaline
