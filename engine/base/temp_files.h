#pragma once

// The temporary files of a run: the registry of the folders that hold them, which the handlers of
// the ending signals sweep, and the files themselves, removed unless they are moved into place.

#include <csignal>
#include <string>
#include <string_view>

namespace tessaline {

// A folder that this process writes temporary files ".tessaline-{host}-{pid}-{n}.tmp" into (host
// names the machine), known to the process's registry for as long as an object holds it: when
// the program ends in the middle of a run (SIGINT, SIGTERM, SIGHUP, SIGPIPE, close_temp_files()),
// every such file of this process in it is removed, and the folder too when a holder created it
// and it is left empty. The registry holds one entry per folder, however many files are written
// there.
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

// A temporary file ".tessaline-{host}-{pid}-{n}.tmp" in a folder that the registry knows (TempFolder),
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

// A complete file in its temporary place beside its target, its data flushed to the disk, waiting
// to be moved there. Left unplaced, the file is removed.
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

// The part of the names of temporary files that says which machine made them: this machine's
// name, made fit for a file name and at most 32 characters long.
const std::string& temp_file_host();
// That part for a machine of that name: the name when it is of letters, digits and '-' only and
// at most 32 characters long; else its first such characters (others as '_') and '_' with eight
// hex digits of a hash of the whole name, so that names which differ stay apart.
std::string temp_file_host_of(std::string_view machine_name);

// Removes the temporary files in folder that this machine made and whose process no longer runs.
// Those of running processes, this one included, stay; so do another machine's (the folder may be
// shared), and the names of earlier versions without a machine, which may be another machine's.
void remove_stale_temp_files(const std::string& folder) noexcept;

}  // namespace tessaline
