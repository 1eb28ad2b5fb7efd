#include "engine/base/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "engine/base/messages.h"
#include "engine/base/paths.h"
#include "engine/base/split_error.h"

namespace tessaline {

namespace {

constexpr std::size_t kOutputBuffer = 1 << 20;

int open_for_reading(const std::string& path) {
#ifdef _WIN32
  return _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY);
#else
  // Without O_NONBLOCK, opening a pipe would wait for a writer before the kind could be checked.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
#endif
}

// Opens a file that exists for appending: a temporary file removed meanwhile is not made anew.
int open_for_appending(const std::string& path) {
#ifdef _WIN32
  return _wopen(wide(path).c_str(), _O_WRONLY | _O_APPEND | _O_BINARY);
#else
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
#endif
}

// Opens a file that exists for writing, emptying it.
int open_for_writing(const std::string& path) {
#ifdef _WIN32
  return _wopen(wide(path).c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
#else
  return ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
#endif
}

// Creates a file that must not exist yet, open for writing.
int create_new_file(const std::string& path) {
#ifdef _WIN32
  return _wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
}

long long read_some(int fd, char* buffer, std::size_t size) {
#ifdef _WIN32
  return _read(fd, buffer, static_cast<unsigned>(size > (1u << 30) ? (1u << 30) : size));
#else
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
#endif
}

long long write_some(int fd, const char* data, std::size_t size) {
#ifdef _WIN32
  return _write(fd, data, static_cast<unsigned>(size > (1u << 30) ? (1u << 30) : size));
#else
  for (;;) {
    const ssize_t n = ::write(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
#endif
}

int close_fd(int fd) {
#ifdef _WIN32
  return _close(fd);
#else
  return ::close(fd);
#endif
}

// Flushes a file's data (and what is needed to read it back) from the system's cache to the disk.
int sync_fd(int fd) {
#ifdef _WIN32
  return _commit(fd);  // FlushFileBuffers
#elif defined(__linux__)
  // The data is written and waited for, without a journal commit of its own: the rename that places
  // the file commits after it, and the folder is flushed once at the end of the split.
  for (;;) {
    const int r = ::sync_file_range(fd, 0, 0,
                                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    if (r == 0 || errno != EINTR) return r;
  }
#else
  for (;;) {
    const int r = ::fsync(fd);
    if (r == 0 || errno != EINTR) return r;
  }
#endif
}

}  // namespace

std::string system_reason(int error_code) {
  switch (error_code) {
    case ENOENT:
      return "文件或文件夹不存在";
    case EACCES:
    case EPERM:
      return "没有访问权限";
    case ENOSPC:
      return "磁盘空间不足";
    case EEXIST:
      return "同名文件已存在";
    case EISDIR:
      return "这是一个文件夹";
    case ENOTDIR:
      return "路径中有一部分不是文件夹";
    case ENAMETOOLONG:
      return "文件名过长";
    case EROFS:
      return "文件系统只读";
    case EINVAL:
    case EILSEQ:
      return "文件名无效";
    case EMFILE:
    case ENFILE:
      return "打开的文件过多";
    case EIO:
      return "输入输出错误";
    case EFBIG:
      return "文件过大";
#ifdef EDQUOT
    case EDQUOT:
      return "超出磁盘配额";
#endif
    default:
      return std::generic_category().message(error_code);
  }
}

void require_regular_file(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(fs_path(path), ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    throw SplitError(messages::not_regular_file(path));
}

InputFile::InputFile(const std::string& path) : path_(path) {
  refuse_nul_in_name(path, messages::cannot_open_file);
  fd_ = open_for_reading(path);
  if (fd_ < 0) throw SplitError(messages::cannot_open_file(path, system_reason(errno)));
#ifdef _WIN32
  struct _stat64 st;
  const bool regular = _fstat64(fd_, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat st;
  const bool regular = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
#endif
  if (!regular) {
    close_fd(fd_);
    fd_ = -1;
    throw SplitError(messages::not_regular_file(path));
  }
}

InputFile::~InputFile() {
  if (fd_ >= 0) close_fd(fd_);
}

std::size_t InputFile::read(char* buffer, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    const long long n = read_some(fd_, buffer + total, size - total);
    if (n < 0) throw SplitError(messages::read_failed(path_, system_reason(errno)));
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

long long InputFile::size() const {
#ifdef _WIN32
  struct _stat64 st;
  return _fstat64(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
#else
  struct stat st;
  return fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
#endif
}

void append_to_file(const std::string& path, const std::vector<std::string_view>& pieces) {
  const int fd = open_for_appending(path);
  if (fd < 0) throw SplitError(messages::temp_write_failed(path, system_reason(errno)));
  for (std::string_view bytes : pieces) {
    while (!bytes.empty()) {
      const long long n = write_some(fd, bytes.data(), bytes.size());
      if (n <= 0) {
        const int e = n < 0 ? errno : ENOSPC;
        close_fd(fd);
        throw SplitError(messages::temp_write_failed(path, system_reason(e)));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  if (close_fd(fd) != 0) throw SplitError(messages::temp_write_failed(path, system_reason(errno)));
}

void sync_file(const std::string& path) {
  const int fd = open_for_appending(path);
  if (fd < 0) throw SplitError(messages::temp_write_failed(path, system_reason(errno)));
  if (sync_fd(fd) != 0) {
    const int e = errno;
    close_fd(fd);
    throw SplitError(messages::temp_write_failed(path, system_reason(e)));
  }
  if (close_fd(fd) != 0) throw SplitError(messages::temp_write_failed(path, system_reason(errno)));
}

void sync_folder(const std::string& path) noexcept {
#ifdef _WIN32
  // A folder's entries are in the file system's journal; there is no handle to flush them through.
  (void)path;
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
#endif
}

void replace_file(const std::string& from, const std::string& to) {
  refuse_nul_in_name(to, messages::cannot_write_file);
#ifdef _WIN32
  if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD e = GetLastError();
    const int code = e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ? EACCES
                     : e == ERROR_PATH_NOT_FOUND || e == ERROR_FILE_NOT_FOUND ? ENOENT
                     : e == ERROR_INVALID_NAME                                ? EINVAL
                     : e == ERROR_FILENAME_EXCED_RANGE                        ? ENAMETOOLONG
                                                                              : EIO;
    throw SplitError(messages::cannot_write_file(to, system_reason(code)));
  }
#else
  if (std::rename(from.c_str(), to.c_str()) != 0)
    throw SplitError(messages::cannot_write_file(to, system_reason(errno)));
#endif
}

void remove_file(const std::string& path) noexcept {
  std::error_code ec;
  std::filesystem::remove(fs_path(path), ec);
}

namespace {

// path, once it is known to name a file that may be written: no NUL, no folder and no read-only file
// in the way. A name the file system refuses must fail here and not at the final move.
const std::string& writable_target(const std::string& path) {
  refuse_nul_in_name(path, messages::cannot_write_file);
  if (is_folder(path)) throw SplitError(messages::cannot_write_file(path, system_reason(EISDIR)));
  // A read-only file is not replaced, as on Windows, whoever runs the program.
  std::error_code ec;
  const auto status = std::filesystem::status(fs_path(path), ec);
  if (!ec && std::filesystem::is_regular_file(status) &&
      (status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none)
    throw SplitError(messages::file_read_only(path));
  return path;
}

}  // namespace

OutputFile::OutputFile(const std::string& path, std::string (*failed)(std::string_view, std::string_view))
    : path_(writable_target(path)),
      failed_(failed),
      temp_(parent_of(path), path),
      storage_(new char[kOutputBuffer]),
      buffer_(storage_.get()),
      capacity_(kOutputBuffer) {
  fd_ = open_for_writing(temp_.path());
  if (fd_ < 0) throw SplitError(messages::cannot_write_file(path, system_reason(errno)));
}

// The temporary file, if still there, goes with temp_.
OutputFile::~OutputFile() {
  if (fd_ >= 0) close_fd(fd_);
}

void OutputFile::flush() {
  std::size_t done = 0;
  while (done < used_) {
    const long long n = write_some(fd_, buffer_ + done, used_ - done);
    if (n <= 0) throw SplitError(failed_(path_, system_reason(n < 0 ? errno : ENOSPC)));
    done += static_cast<std::size_t>(n);
  }
  used_ = 0;
}

void OutputFile::write_slow(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ == capacity_) flush();
    const std::size_t n = std::min(bytes.size(), capacity_ - used_);
    std::memcpy(buffer_ + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
}

StagedFile OutputFile::finish() {
  flush();
  const int fd = fd_;
  fd_ = -1;
  // On the disk before it is placed: a power cut must never leave an empty file under its name.
  int e = sync_fd(fd) != 0 ? errno : 0;
  if (close_fd(fd) != 0 && e == 0) e = errno;
  if (e != 0) {
    temp_.remove();
    throw SplitError(failed_(path_, system_reason(e)));
  }
  return StagedFile(std::move(temp_), path_);
}

void create_folders(const std::string& path) {
  refuse_nul_in_name(path, messages::cannot_create_folder);
  std::error_code ec;
  const auto p = fs_path(path);
  if (std::filesystem::is_directory(p, ec)) return;
  std::filesystem::create_directories(p, ec);
  if (ec || !std::filesystem::is_directory(p)) {
    std::error_code ignored;
    if (std::filesystem::exists(p, ignored)) throw SplitError(messages::folder_name_taken(path));
    throw SplitError(messages::cannot_create_folder(path, system_reason(ec ? ec.value() : EEXIST)));
  }
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(fs_path(path), ec);
}

bool is_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(fs_path(path), ec);
}

int create_empty_file(const std::string& path) {
  const int fd = create_new_file(path);
  if (fd < 0) return errno;
  close_fd(fd);
  return 0;
}

}  // namespace tessaline
