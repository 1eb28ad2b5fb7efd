#pragma once

// File input and output: files read and written in large blocks, appending, moving a file into
// place, and folders, with every failure a SplitError that carries the system's reason.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/messages.h"
#include "engine/base/temp_files.h"

namespace tessaline {

// The system's reason for the last failed call (errno), as text.
std::string system_reason(int error_code);

// Throws SplitError "不是普通文件：{path}" when path names a folder, a pipe, a device or the like;
// a missing path passes (its reader reports it).
void require_regular_file(const std::string& path);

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
  // failed makes the message of a failed write (by default "写入文件 {path} 失败：{reason}").
  explicit OutputFile(const std::string& path,
                      std::string (*failed)(std::string_view, std::string_view) = messages::write_failed);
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
  // Writes the rest, flushes it to the disk and closes, leaving the complete file in its
  // temporary place.
  StagedFile finish();
  const std::string& path() const { return path_; }

 private:
  void write_slow(std::string_view bytes);
  void flush();
  std::string path_;
  std::string (*failed_)(std::string_view, std::string_view);
  TempFile temp_;
  std::unique_ptr<char[]> storage_;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  int fd_ = -1;
};

// Appends pieces of bytes, in order, to an existing file (TempFolder::new_file); throws SplitError
// "写入临时文件 {path} 失败：{reason}", also when the file has gone.
void append_to_file(const std::string& path, const std::vector<std::string_view>& pieces);

// Flushes the data of an existing file (TempFolder::new_file) to the disk before it is moved into
// place; throws SplitError "写入临时文件 {path} 失败：{reason}".
void sync_file(const std::string& path);
// Flushes a folder's entries (the names just moved into it) to the disk, as far as the system
// allows; failures are ignored.
void sync_folder(const std::string& path) noexcept;

// Moves from over to, replacing to; throws SplitError naming to.
void replace_file(const std::string& from, const std::string& to);
// Removes a file, ignoring failures.
void remove_file(const std::string& path) noexcept;

// Creates a folder and its missing parents; throws SplitError with the system's reason.
void create_folders(const std::string& path);
bool is_folder(const std::string& path);
bool is_file(const std::string& path);

// Creates an empty file that must not exist yet; gives 0, or the system's error number (errno).
int create_empty_file(const std::string& path);

}  // namespace tessaline
