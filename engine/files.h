#pragma once

// File-system services behind small functions. Paths are UTF-8 text everywhere in the program;
// they become the platform's own form only here.

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaline {

// The platform path for a UTF-8 path text, and back.
std::filesystem::path fs_path(std::string_view utf8);
std::string utf8_path(const std::filesystem::path& p);

// Final component, extension (with its dot, as written) and stem of a path, by the rule:
// the extension starts at the last "." of the file name unless that "." is its first or last character.
std::string file_name_of(std::string_view path);
std::string extension_of(std::string_view path);
std::string stem_of(std::string_view path);
std::string parent_of(std::string_view path);
// The lower-cased (ASCII) extension, for family tests.
std::string lower_extension_of(std::string_view path);
// parent joined with one file name.
std::string join_path(std::string_view folder, std::string_view name);

// The system's reason for the last failed call (errno), as text.
std::string system_reason(int error_code);

// A file opened for reading in large blocks.
class InputFile {
 public:
  explicit InputFile(const std::string& path);  // throws SplitError "无法打开文件 …"
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();
  // Reads up to size bytes; returns 0 at the end. Throws SplitError on a read error.
  std::size_t read(char* buffer, std::size_t size);
  // Total size in bytes, or -1 when unknown.
  long long size() const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// A file written through a large buffer. Every failure throws SplitError naming the file and the
// system's reason. The bytes go to a temporary file beside the target, which close() moves into
// place, replacing an older file of that name; a file that is never closed (a failure half way)
// is removed, so no half-written output ever stands under its real name.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();
  void write(std::string_view bytes) {
    if (bytes.size() <= capacity_ - used_) {
      std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
    } else {
      write_slow(bytes);
    }
  }
  void put(char c) {
    if (used_ == capacity_) flush();
    buffer_[used_++] = c;
  }
  // Writes the rest and closes; must be called for the file to count as complete.
  void close();
  const std::string& path() const { return path_; }

 private:
  void write_slow(std::string_view bytes);
  void flush();
  std::string path_;
  std::string temp_path_;
  int fd_ = -1;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

// Appends bytes to a file, creating it; throws SplitError "写入临时文件 {path} 失败：{reason}".
void append_to_file(const std::string& path, std::string_view bytes);

// A fresh name in folder for a temporary file.
std::string temp_path_in(const std::string& folder);
// Moves from over to, replacing to; throws SplitError naming to.
void replace_file(const std::string& from, const std::string& to);
// Removes a file, ignoring failures.
void remove_file(const std::string& path) noexcept;

// Creates a folder and its missing parents; throws SplitError with the system's reason.
void create_folders(const std::string& path);
bool is_folder(const std::string& path);
bool is_file(const std::string& path);

}  // namespace tessaline
