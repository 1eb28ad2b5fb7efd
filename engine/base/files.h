#pragma once

// File-system services behind small functions. Paths are UTF-8 text everywhere in the program;
// they become the platform's own form only here.

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

// The platform path for a UTF-8 path text, and back.
std::filesystem::path fs_path(std::string_view utf8);
std::string utf8_path(const std::filesystem::path& p);
#ifdef _WIN32
// A UTF-8 text as UTF-16, for the Windows API.
std::wstring wide(const std::string& utf8);
#endif

// "/" everywhere, and "\\" on Windows too.
bool is_separator(char c);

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

// The longest file name the platform takes, counted by name_units.
inline constexpr std::size_t MAX_NAME_UNITS = 255;
// The length of a file name as the platform's limit counts it: UTF-8 bytes, UTF-16 units on Windows.
std::size_t name_units(std::string_view utf8_name);

// Throws SplitError failed(path, "文件名含有空字符") (failed is one of the file messages, such as
// messages::cannot_open_file) when path holds a NUL, which the system would take as its end.
void refuse_nul_in_name(const std::string& path, std::string (*failed)(std::string_view, std::string_view));

// Throws SplitError "不是普通文件：{path}" when path names a folder, a pipe, a device or the like;
// a missing path passes (its reader reports it).
void require_regular_file(const std::string& path);

// A temporary file ".tessaline-{pid}-{n}.tmp" in a folder. Until it is moved into place or
// removed, the process's registry of live temporary files knows it, so that SIGINT, SIGTERM, SIGHUP
// and remove_live_temp_files() remove it too. The object creates no file; its owner does.
class TempFile {
 public:
  explicit TempFile(const std::string& folder);
  // Takes charge of a file written under a name of temp_path_in.
  static TempFile adopt(std::string path);
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  // Removes the file unless it was moved into place.
  ~TempFile();
  const std::string& path() const { return path_; }
  // Moves the file over target, replacing it; on failure removes it and throws SplitError naming target.
  void move_to(const std::string& target);
  // Removes the file and forgets it.
  void remove() noexcept;

 private:
  struct Adopted {};
  TempFile(std::string path, Adopted);
  std::string path_;
  void* slot_ = nullptr;  // its entry in the registry, or none
};

// A complete file in its temporary place beside its target, waiting to be moved there. Left
// unplaced, the file is removed.
class StagedFile {
 public:
  StagedFile(TempFile file, std::string target) : file_(std::move(file)), target_(std::move(target)) {}
  // Moves the file over its target (SplitError naming the target when that fails).
  void place();
  const std::string& target() const { return target_; }
  // Moves it over another target, which must be in the same folder.
  void retarget(std::string target) { target_ = std::move(target); }

 private:
  TempFile file_;
  std::string target_;
};

// Removes every temporary file of this process still being written, for a program that ends in the
// middle of a run. Safe to call from any thread; the writers' later failures are theirs to report.
void remove_live_temp_files() noexcept;

// Removes the temporary files in folder whose process no longer runs; those of running processes,
// this one included, stay.
void remove_stale_temp_files(const std::string& folder) noexcept;

// A file opened for reading in large blocks.
class InputFile {
 public:
  // Throws SplitError "无法打开文件 …", or "不是普通文件：…" for a folder, pipe or device.
  explicit InputFile(const std::string& path);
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
  void close() { finish().place(); }
  // Writes the rest and closes, leaving the complete file in its temporary place.
  StagedFile finish();
  const std::string& path() const { return path_; }

 private:
  void write_slow(std::string_view bytes);
  void flush();
  std::string path_;
  TempFile temp_;
  std::unique_ptr<char[]> storage_;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  int fd_ = -1;
};

// Appends pieces of bytes, in order, to a file, creating it; throws SplitError
// "写入临时文件 {path} 失败：{reason}".
void append_to_file(const std::string& path, const std::vector<std::string_view>& pieces);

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

// Under a limit on the address space (ulimit -v), lets every thread allocate from the one heap:
// glibc reserves 64 MB of address space for a thread's own heap, and a thread that cannot have one
// tries again at each allocation, which makes a split under a tight limit crawl. Elsewhere nothing.
void share_heap_under_address_limit() noexcept;

}  // namespace tessaline
