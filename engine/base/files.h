#pragma once

// File-system services behind small functions. Paths are UTF-8 text everywhere in the program;
// they become the platform's own form only here.

#include <csignal>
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

// A folder that this process writes temporary files ".tessaline-{pid}-{n}.tmp" into, known to the
// process's registry for as long as an object holds it: when the program ends in the middle of a
// run (SIGINT, SIGTERM, SIGHUP, SIGPIPE, close_temp_files()), every such file of this process in
// it is removed, and the folder too when a holder created it and it is left empty. The registry
// holds one entry per folder, however many files are written there.
class TempFolder {
 public:
  // Registers folder; with create, creates it first (with missing parents) when it does not exist,
  // failing as create_folders does. Throws SplitError once the program is closing.
  TempFolder(const std::string& folder, bool create);
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder();
  const std::string& path() const { return path_; }
  // Whether this object created the folder.
  bool created() const { return created_; }
  // Creates a fresh empty temporary file in the folder and gives its path. Throws SplitError
  // failed(shown, reason) when the system refuses it, and once the program is closing; shown is
  // the file's own path when empty.
  std::string new_file(std::string (*failed)(std::string_view, std::string_view), const std::string& shown = {}) const;

 private:
  std::string path_;
  void* slot_ = nullptr;  // its entry in the registry, or none
  bool created_ = false;
};

// A span in which the thread creates temporary files, or a library creates one for it (opening a
// file of its own): close_temp_files() waits for every span under way to end before it removes
// the files, and the ending signals wait on this thread until it ends. Throws SplitError
// failed(shown, "程序正在退出") once the program is closing.
class TempFileCreation {
 public:
  TempFileCreation(std::string (*failed)(std::string_view, std::string_view), std::string_view shown);
  TempFileCreation(const TempFileCreation&) = delete;
  TempFileCreation& operator=(const TempFileCreation&) = delete;
  ~TempFileCreation();

 private:
#ifndef _WIN32
  sigset_t saved_;  // the thread's signal mask before
#endif
};

// A temporary file ".tessaline-{pid}-{n}.tmp" in a folder that the registry knows (TempFolder),
// removed unless it is moved into place.
class TempFile {
 public:
  // Creates a fresh empty file in folder; failures throw SplitError naming target ("无法写入文件
  // {target}：{reason}"), or the file itself ("写入临时文件 {path} 失败：{reason}") without one.
  explicit TempFile(const std::string& folder, const std::string& target = {});
  // Takes charge of a file created by TempFolder::new_file.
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
  TempFolder folder_;
  std::string path_;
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

// For a program that ends in the middle of a run: from now on no temporary file may be created
// (creating one throws SplitError), and once the creations under way have ended, every temporary
// file of this process in the folders of the registry is removed, with the empty folders their
// holders created. Safe to call from any thread; the writers' later failures are theirs to report.
void close_temp_files() noexcept;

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

// Appends pieces of bytes, in order, to an existing file (TempFolder::new_file); throws SplitError
// "写入临时文件 {path} 失败：{reason}", also when the file has gone.
void append_to_file(const std::string& path, const std::vector<std::string_view>& pieces);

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
