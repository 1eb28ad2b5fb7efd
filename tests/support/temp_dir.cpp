/*
 * Gives tests a scratch folder and small helpers to fill, read and list it. The constructor draws
 * random names until one can be created and keeps that path as a string; file and write build on
 * it, and the destructor removes the tree. The free functions take paths as plain strings, so they
 * also work outside a TempDir.
 */
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "engine/base/file_io.h"
#include "engine/base/paths.h"

namespace tessaline::testing {

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("tessaline-test-" + std::to_string(rd()));
    std::error_code ec;
    // False also when the folder already exists, so a taken name leads to a new draw and no folder
    // is shared.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = utf8_path(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only files or folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(fs_path(path_), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Rights are widened before increment steps into a folder, which lets the walk enter one that
    // was unreadable.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(fs_path(path_), ec);
}

std::string TempDir::file(std::string_view name) const { return join_path(path_, name); }

std::string TempDir::write(std::string_view name, std::string_view bytes) const {
  const std::string p = file(name);
  std::filesystem::create_directories(fs_path(p).parent_path());
  std::ofstream out(fs_path(p), std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p);
  return p;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(fs_path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> list_folder(const std::string& path) {
  std::vector<std::string> names;
  // Looks one level deep: a sub-folder is listed by its own name, without its contents.
  for (const auto& e : std::filesystem::directory_iterator(fs_path(path)))
    names.push_back(utf8_path(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

std::string corpus_file(std::string_view name) {
  // One missing file gives an empty string too.
  const std::string p = join_path(TESSALINE_CORPUS, name);
  return is_file(p) ? p : std::string();
}

}  // namespace tessaline::testing
