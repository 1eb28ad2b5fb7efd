#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaline::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes bytes to a file in the folder (sub-folders created) and returns its path.
  std::string write(std::string_view name, std::string_view bytes) const;
  std::string file(std::string_view name) const;  // path of a file in the folder

 private:
  std::string path_;
};

// Whole file as bytes; throws when it cannot be read.
std::string read_bytes(const std::string& path);
// Names of the files in a folder, sorted.
std::vector<std::string> list_folder(const std::string& path);
// Path of a corpus file, or empty when the corpus folder is absent.
std::string corpus_file(std::string_view name);

}  // namespace tessaline::testing
