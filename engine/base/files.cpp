/*
 * Reads and writes files through raw descriptors on Windows and POSIX, and turns failures into a
 * SplitError with a ready message. Output goes first to a temporary file in the target's folder:
 * OutputFile buffers and writes it, finish() closes it and passes it on as a StagedFile, and
 * place() renames it over the target. Temporary paths are also kept in a process-wide slot list,
 * which the signal handler walks to delete what is left. The process id in a temporary name lets a
 * later run find files whose process has ended.
 */
#include "engine/base/files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <utility>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "engine/base/messages.h"
#include "engine/base/split_error.h"
#include "engine/base/utf8.h"

namespace tessaline {

namespace {

// 1048576 bytes, so that many small writes become few system calls.
constexpr std::size_t kOutputBuffer = 1 << 20;

// Gives -1 with errno set on failure. The InputFile constructor checks the kind of file after this
// and then clears O_NONBLOCK.
int open_for_reading(const std::string& path) {
#ifdef _WIN32
  // _O_BINARY stops the C runtime from turning CR LF into LF and from taking Ctrl-Z as the end of
  // the file.
  return _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY);
#else
  // Without O_NONBLOCK, opening a pipe would wait for a writer before the kind could be checked.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
#endif
}

int open_for_appending(const std::string& path) {
#ifdef _WIN32
  return _wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  // O_APPEND puts every write at the current end of the file; the umask narrows 0666.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
#endif
}

int open_for_writing(const std::string& path) {
#ifdef _WIN32
  return _wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
}

// One read: the number of bytes, 0 at the end of the file, -1 with errno set on failure. It may
// get fewer bytes than asked, so the caller loops.
long long read_some(int fd, char* buffer, std::size_t size) {
#ifdef _WIN32
  // _read returns an int, so one call is held to 1 GiB; a larger request is completed by the
  // caller's loop.
  return _read(fd, buffer, static_cast<unsigned>(size > (1u << 30) ? (1u << 30) : size));
#else
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    // EINTR means a signal came before any byte was read, which is no failure, so the same read is
    // made again.
    if (n >= 0 || errno != EINTR) return n;
  }
#endif
}

// May write less than asked. Callers advance by the result and treat 0 as a full disk, since
// repeating a write that makes no progress could loop forever.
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

// The result matters after writing, because some file systems report a delayed write error only at
// close. EINTR is not retried here: Linux has released the descriptor by then, and a second close
// could hit one that another thread just opened.
int close_fd(int fd) {
#ifdef _WIN32
  return _close(fd);
#else
  return ::close(fd);
#endif
}

long current_pid() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<long>(getpid());
#endif
}

// --- the registry of live temporary files ---
//
// A signal handler may only read plain memory and make async-signal-safe calls, so the registry is
// a list of fixed slots that is only ever added to; a slot holds a path while its state is kLive.

using NativeChar = std::filesystem::path::value_type;
// Counts the terminating null too, so the longest path a slot takes has 4095 characters.
constexpr std::size_t kSlotChars = 4096;
// A slot goes from kFilling to kLive to kFree, and from kFree back to kFilling when it is reused.
enum : int { kFree = 0, kFilling = 1, kLive = 2 };

// A new slot starts as kFilling, so it can be linked into the list before its name is written and
// the handler will pass over it.
struct TempSlot {
  std::atomic<int> state{kFilling};
  NativeChar name[kSlotChars];
  TempSlot* next = nullptr;
};

// Head of the list. Slots are never unlinked or freed, so a walk stays valid even when it
// interrupts an insertion.
std::atomic<TempSlot*> g_slots{nullptr};

void unlink_native(const NativeChar* name) {
#ifdef _WIN32
  _wunlink(name);
#else
  ::unlink(name);
#endif
}

void remove_live_slots() {
  // The acquire loads pair with the release stores in register_temp: a slot seen as kLive has its
  // whole name in place.
  for (TempSlot* s = g_slots.load(std::memory_order_acquire); s != nullptr; s = s->next)
    if (s->state.load(std::memory_order_acquire) == kLive) unlink_native(s->name);
}

// Raises the signal again after the cleanup, so that the parent process sees a death by signal and
// not an ordinary exit.
void on_fatal_signal(int sig) {
  const int saved = errno;
  remove_live_slots();
  errno = saved;
  // The default action, as if the program had never caught the signal.
  std::signal(sig, SIG_DFL);
  // On POSIX the signal is blocked while its own handler runs, so this one takes effect when the
  // handler returns.
  std::raise(sig);
}

// Catches the ending signals whose action is still the default: one that the caller set to be
// ignored (nohup, a background job) stays ignored.
void install_signal_handlers() {
#ifdef _WIN32
  // signal() cannot ask for the current action without replacing it, so the handler goes in first
  // and a previous action other than the default is put back.
  for (const int sig : {SIGINT, SIGTERM}) {
    const auto previous = std::signal(sig, on_fatal_signal);
    if (previous != SIG_DFL) std::signal(sig, previous);
  }
#else
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // The null action only queries. SA_SIGINFO is tested before sa_handler because with that flag
    // the other handler field is the one in use.
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    struct sigaction act {};
    act.sa_handler = on_fatal_signal;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
  }
#endif
}

// Lists a path for removal on a signal and returns its slot, or null when the path does not fit.
// OutputFile's temporary path is listed before the file is created, so the file never exists
// unlisted.
TempSlot* register_temp(const std::string& path) {
  static std::once_flag installed;
  std::call_once(installed, install_signal_handlers);
  const auto native = fs_path(path).native();
  if (native.size() >= kSlotChars) return nullptr;  // removed on every path but a signal's
  TempSlot* slot = nullptr;
  for (TempSlot* s = g_slots.load(std::memory_order_acquire); s != nullptr && slot == nullptr; s = s->next) {
    // Set again in each round, because a failed exchange overwrites it with the state it found.
    // The exchange gives a free slot to one thread; another thread that wanted it moves on.
    int expected = kFree;
    if (s->state.compare_exchange_strong(expected, kFilling)) slot = s;
  }
  if (slot == nullptr) {
    slot = new TempSlot;  // kept for the life of the process, reused
    slot->next = g_slots.load(std::memory_order_relaxed);
    // A failed exchange stores the current head in slot->next, so the empty body is enough to
    // retry with the right link.
    while (!g_slots.compare_exchange_weak(slot->next, slot, std::memory_order_release)) {
    }
  }
  // The extra character is the terminating null, which the unlink call needs.
  std::char_traits<NativeChar>::copy(slot->name, native.c_str(), native.size() + 1);
  slot->state.store(kLive, std::memory_order_release);
  return slot;
}

// Call this after the file is deleted or renamed: freeing the slot earlier would leave a moment in
// which a signal misses the file.
void unregister_temp(void* slot) {
  if (slot != nullptr) static_cast<TempSlot*>(slot)->state.store(kFree, std::memory_order_release);
}

// In doubt the answer is true, so that the files of a process that cannot be examined are kept.
bool process_exists(long pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool running = !GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
#else
  // Signal 0 delivers nothing and only checks. EPERM still means that the process exists, under
  // another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
#endif
}

// The process id in a name ".tessaline-{pid}-{n}.tmp", or -1 for any other name.
long temp_file_owner(std::string_view name) {
  constexpr std::string_view kHead = ".tessaline-", kTail = ".tmp";
  if (!name.starts_with(kHead) || !name.ends_with(kTail)) return -1;
  // Leaves "4321-7" of ".tessaline-4321-7.tmp". The length cannot wrap: the head and tail cannot
  // overlap, so a name that passes both tests holds both in full.
  name = name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
  const std::size_t dash = name.find('-');
  const auto digits = [](std::string_view d) {
    // Nine digits at most, so the value fits even a 32-bit long and stol cannot throw.
    return !d.empty() && d.size() <= 9 && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (dash == std::string_view::npos || !digits(name.substr(0, dash)) || !digits(name.substr(dash + 1))) return -1;
  return std::stol(std::string(name.substr(0, dash)));
}

}  // namespace

// Goes through char8_t because a path built from plain char would be read in the active code page
// on Windows.
std::filesystem::path fs_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8_path(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// A path that ends in a separator has an empty name: "a/b.csv" gives "b.csv", "a/b/" gives "".
std::string file_name_of(std::string_view path) {
  std::size_t i = path.size();
  while (i > 0 && !is_separator(path[i - 1])) --i;
  return std::string(path.substr(i));
}

// The dot is included and only the last one counts: "a.tar.gz" gives ".gz". A name whose only dot
// is its first or last character, such as ".profile" or "a.", has no extension.
std::string extension_of(std::string_view path) {
  const std::string name = file_name_of(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

// Stem and extension together always give the name back: "a.tar.gz" is "a.tar" and ".gz", and
// ".profile" is all stem.
std::string stem_of(std::string_view path) {
  const std::string name = file_name_of(path);
  return name.substr(0, name.size() - extension_of(name).size());
}

bool is_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

#ifdef _WIN32
std::wstring wide(const std::string& utf8) { return fs_path(utf8).wstring(); }
#endif

// "b.csv" gives ".", "/b.csv" gives "/", and "a//b.csv" gives "a", since the run of separators is
// dropped.
std::string parent_of(std::string_view path) {
  std::size_t i = path.size();
  while (i > 0 && !is_separator(path[i - 1])) --i;
  if (i == 0) return ".";
  std::size_t end = i;
  while (end > 1 && is_separator(path[end - 1])) --end;  // keep a lone root separator
  return std::string(path.substr(0, end));
}

std::string lower_extension_of(std::string_view path) {
  std::string ext = extension_of(path);
  // ASCII letters only, whatever the locale: ".XLSX" becomes ".xlsx", and bytes of other UTF-8
  // characters stay as they are.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext;
}

// An empty folder gives the bare name, since a separator in front would make it a path from the
// root.
std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && !is_separator(out.back())) out += '/';
  out += name;
  return out;
}

// Expects an errno value; a Windows error code must be mapped first, as replace_file does.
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

// Measures a name in UTF-16 units on Windows and in bytes elsewhere: U+6587 counts 1 or 3, U+1F600
// counts 2 or 4.
std::size_t name_units(std::string_view utf8_name) {
#ifdef _WIN32
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < utf8_name.size();) units += next_code_point(utf8_name, pos) > 0xFFFF ? 2 : 1;
  return units;
#else
  return utf8_name.size();
#endif
}

// System calls stop at the first null character, so a name "a", null, "b" would silently reach the
// file "a". The message shows the null as \0, and failed supplies the wording of the caller's
// operation.
void refuse_nul_in_name(const std::string& path, std::string (*failed)(std::string_view, std::string_view)) {
  if (path.find('\0') == std::string::npos) return;
  std::string shown;
  for (const char c : path) c == '\0' ? shown += "\\0" : shown += c;
  throw SplitError(failed(shown, "文件名含有空字符"));
}

// A missing path, or one whose status cannot be read, passes; that failure is left to the attempt
// to open it. Links are followed, so a link to a regular file passes too.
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
  // Asks the open descriptor and not the path, so the answer holds for the very file that will be
  // read.
  const bool regular = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
#endif
  if (!regular) {
    // The destructor does not run when a constructor throws, so the descriptor has to be closed
    // here.
    close_fd(fd_);
    fd_ = -1;
    throw SplitError(messages::not_regular_file(path));
  }
}

InputFile::~InputFile() {
  if (fd_ >= 0) close_fd(fd_);
}

// Fills the whole buffer unless the file ends first, so a result below size means the end was
// reached.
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

// Opens and closes the file on each call and creates it when missing, even for no pieces. After a
// failure, the bytes already written stay in the file.
void append_to_file(const std::string& path, const std::vector<std::string_view>& pieces) {
  const int fd = open_for_appending(path);
  if (fd < 0) throw SplitError(messages::temp_write_failed(path, system_reason(errno)));
  for (std::string_view bytes : pieces) {
    while (!bytes.empty()) {
      const long long n = write_some(fd, bytes.data(), bytes.size());
      if (n <= 0) {
        // errno is saved before close_fd can change it. A write of 0 bytes sets no errno, so it is
        // reported as a full disk.
        const int e = n < 0 ? errno : ENOSPC;
        close_fd(fd);
        throw SplitError(messages::temp_write_failed(path, system_reason(e)));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  if (close_fd(fd) != 0) throw SplitError(messages::temp_write_failed(path, system_reason(errno)));
}

// The process id keeps processes apart and the atomic counter keeps threads apart. temp_file_owner
// parses this form, so the two must change together.
std::string temp_path_in(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  return join_path(folder, ".tessaline-" + std::to_string(current_pid()) + "-" + std::to_string(counter++) + ".tmp");
}

// slot_ is computed from path_, so path_ must be declared before slot_ in the class.
TempFile::TempFile(const std::string& folder) : path_(temp_path_in(folder)), slot_(register_temp(path_)) {}

TempFile::TempFile(std::string path, Adopted) : path_(std::move(path)), slot_(register_temp(path_)) {}

TempFile TempFile::adopt(std::string path) { return TempFile(std::move(path), Adopted{}); }

// The source keeps an empty path and no slot, so its destructor does nothing and one object alone
// owns the file.
TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::exchange(other.path_, std::string())), slot_(std::exchange(other.slot_, nullptr)) {}

TempFile::~TempFile() { remove(); }

// If the rename fails, the temporary file is deleted before the exception goes on, so the move
// cannot be tried again. After success the cleared path keeps the destructor from deleting
// anything.
void TempFile::move_to(const std::string& target) {
  try {
    replace_file(path_, target);
  } catch (...) {
    remove();
    throw;
  }
  unregister_temp(slot_);
  slot_ = nullptr;
  path_.clear();
}

// An empty path marks a file already removed, placed or moved away, so repeated calls do nothing.
void TempFile::remove() noexcept {
  if (path_.empty()) return;
  remove_file(path_);
  unregister_temp(slot_);
  slot_ = nullptr;
  path_.clear();
}

void StagedFile::place() { file_.move_to(target_); }

void remove_live_temp_files() noexcept { remove_live_slots(); }

void remove_stale_temp_files(const std::string& folder) noexcept {
  std::error_code ec;
  std::filesystem::directory_iterator it(fs_path(folder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const long pid = temp_file_owner(utf8_path(it->path().filename()));
    // This process's own files may still be in use and are skipped. If the id now belongs to some
    // other running process, the file stays as well.
    if (pid >= 0 && pid != current_pid() && !process_exists(pid)) remove_file(utf8_path(it->path()));
  }
}

// The temporary file lies in the target's folder, so this is a rename within one file system: on
// POSIX, readers see either the old file or the complete new one.
void replace_file(const std::string& from, const std::string& to) {
  refuse_nul_in_name(to, messages::cannot_write_file);
#ifdef _WIN32
  if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD e = GetLastError();
    // Translated to errno values so that system_reason can word them; a code not listed becomes
    // EIO.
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

OutputFile::OutputFile(const std::string& path)
    : path_(path),
      temp_(parent_of(path)),
      storage_(new char[kOutputBuffer]),
      buffer_(storage_.get()),
      capacity_(kOutputBuffer) {
  refuse_nul_in_name(path, messages::cannot_write_file);
  // A name the file system refuses, or a folder in the way, must fail here and not at the final move.
  if (is_folder(path)) throw SplitError(messages::cannot_write_file(path, system_reason(EISDIR)));
  // A read-only file is not replaced, as on Windows, whoever runs the program.
  std::error_code ec;
  // On POSIX a rename needs write permission on the folder alone, so the target's own mode has to
  // be checked here. A target that does not exist passes.
  const auto status = std::filesystem::status(fs_path(path), ec);
  if (!ec && std::filesystem::is_regular_file(status) &&
      (status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none)
    throw SplitError(messages::file_read_only(path));
  fd_ = open_for_writing(temp_.path());
  if (fd_ < 0) throw SplitError(messages::cannot_write_file(path, system_reason(errno)));
}

// The temporary file, if still there, goes with temp_.
OutputFile::~OutputFile() {
  // Bytes still in the buffer are dropped: without finish() there is no output.
  if (fd_ >= 0) close_fd(fd_);
}

void OutputFile::flush() {
  std::size_t done = 0;
  while (done < used_) {
    const long long n = write_some(fd_, buffer_ + done, used_ - done);
    if (n <= 0) throw SplitError(messages::write_failed(path_, system_reason(n < 0 ? errno : ENOSPC)));
    done += static_cast<std::size_t>(n);
  }
  used_ = 0;
}

// Flushes only when the buffer is full and more bytes are waiting. With 1048000 bytes used, 1000
// new ones are split: 576 fill the buffer, it is flushed, and 424 start the next.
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
  // Cleared before the close, so that the destructor cannot close the same descriptor twice
  // whatever happens next.
  fd_ = -1;
  if (close_fd(fd) != 0) {
    const int e = errno;
    temp_.remove();
    throw SplitError(messages::write_failed(path_, system_reason(e)));
  }
  // The descriptor is closed by now, which Windows needs before the file can be renamed.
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
    // Something other than a folder holding the name gets its own message, which tells the user
    // more than the system's reason.
    if (std::filesystem::exists(p, ignored)) throw SplitError(messages::folder_name_taken(path));
    throw SplitError(messages::cannot_create_folder(path, system_reason(ec ? ec.value() : EEXIST)));
  }
}

// Any error, such as a missing path or no access, counts as false; links are followed.
bool is_folder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(fs_path(path), ec);
}

bool is_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(fs_path(path), ec);
}

void share_heap_under_address_limit() noexcept {
#ifdef __GLIBC__
  rlimit limit{};
  // RLIM_INFINITY means no limit is set, and then threads keep their separate arenas.
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace tessaline
