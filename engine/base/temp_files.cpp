#include "engine/base/temp_files.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#endif

#include "engine/base/file_io.h"
#include "engine/base/messages.h"
#include "engine/base/paths.h"
#include "engine/base/split_error.h"

namespace tessaline {

namespace {

long current_pid() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<long>(getpid());
#endif
}

using NativeChar = std::filesystem::path::value_type;
using NativeString = std::filesystem::path::string_type;

// --- the machine's part of a temporary file's name ---
//
// Folders may be shared by several machines, whose process ids say nothing of each other: a name
// ".tessaline-{host}-{pid}-{n}.tmp" says which machine made the file (temp_file_host_of).
constexpr std::size_t kHostChars = 32;

std::string machine_name() {
#ifdef _WIN32
  wchar_t wide_name[256];
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, wide_name, &size) || size == 0) {
    size = 256;
    if (!GetComputerNameW(wide_name, &size)) size = 0;
  }
  std::string name;
  if (size > 0) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide_name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    if (n > 0) {
      name.resize(static_cast<std::size_t>(n));
      WideCharToMultiByte(CP_UTF8, 0, wide_name, static_cast<int>(size), name.data(), n, nullptr, nullptr);
    }
  }
  return name;
#else
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
#endif
}

}  // namespace

std::string temp_file_host_of(std::string_view name) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  };
  if (!name.empty() && name.size() <= kHostChars && std::all_of(name.begin(), name.end(), plain))
    return std::string(name);
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  std::string part;
  for (const char c : name.substr(0, kHostChars - 9)) part += plain(c) ? c : '_';
  static const char kHex[] = "0123456789abcdef";
  part += '_';
  for (int shift = 28; shift >= 0; shift -= 4) part += kHex[(hash >> shift) & 0xF];
  return part;
}

namespace {

// This machine's part, the same for the life of the process.
const std::string& own_host() {
  static const std::string host = temp_file_host_of(machine_name());
  return host;
}

// The same as native characters, for the handlers of the ending signals, which may not allocate;
// filled before they are installed.
NativeChar g_host_native[kHostChars + 1];

// --- the registry of folders that hold temporary files ---
//
// A signal handler may only read plain memory and make async-signal-safe calls, so the registry is
// a list of fixed slots that is only ever added to; a slot holds a folder while its state is kLive.
// Slots are taken and given back under a mutex, which a signal handler never takes.

constexpr std::size_t kSlotChars = 4096;
enum : int { kFree = 0, kFilling = 1, kLive = 2 };

struct FolderSlot {
  std::atomic<int> state{kFilling};
  std::atomic<bool> created{false};  // a holder created the folder
  std::size_t holders = 0;           // guarded by g_folders_mutex
  NativeString::size_type length = 0;
  NativeChar name[kSlotChars];
  FolderSlot* next = nullptr;
};

std::atomic<FolderSlot*> g_folders{nullptr};
std::mutex g_folders_mutex;

// Between creating temporary files and closing: bit 0 is set once the program is closing, the
// rest counts the creations under way, 2 each.
std::atomic<unsigned> g_gate{0};

// The slot of a folder, taken by one more holder; none for a name too long for a slot.
FolderSlot* hold_folder_locked(const NativeString& native, bool created) {
  if (native.size() >= kSlotChars) return nullptr;  // its files go on every path but a signal's
  FolderSlot* free_slot = nullptr;
  for (FolderSlot* s = g_folders.load(std::memory_order_acquire); s != nullptr; s = s->next) {
    const int state = s->state.load(std::memory_order_relaxed);
    if (state == kLive && s->length == native.size() &&
        std::char_traits<NativeChar>::compare(s->name, native.c_str(), native.size()) == 0) {
      ++s->holders;
      if (created) s->created.store(true, std::memory_order_release);
      return s;
    }
    if (state == kFree && free_slot == nullptr) free_slot = s;
  }
  FolderSlot* slot = free_slot;
  if (slot == nullptr) {
    slot = new FolderSlot;  // kept for the life of the process, reused
    slot->next = g_folders.load(std::memory_order_relaxed);
    g_folders.store(slot, std::memory_order_release);
  }
  slot->state.store(kFilling, std::memory_order_release);
  std::char_traits<NativeChar>::copy(slot->name, native.c_str(), native.size() + 1);
  slot->length = native.size();
  slot->holders = 1;
  slot->created.store(created, std::memory_order_release);
  slot->state.store(kLive, std::memory_order_release);
  return slot;
}

void release_folder(void* held) noexcept {
  if (held == nullptr) return;
  auto* slot = static_cast<FolderSlot*>(held);
  const std::lock_guard lock(g_folders_mutex);
  if (--slot->holders == 0) {
    slot->state.store(kFree, std::memory_order_release);
    slot->created.store(false, std::memory_order_release);
  }
}

// Whether name is ".tessaline-{host}-{pid}-{digits}.tmp" for the prefix ".tessaline-{host}-{pid}-".
bool is_own_temp_name(const NativeChar* name, const NativeChar* prefix) {
  for (; *prefix != 0; ++name, ++prefix)
    if (*name != *prefix) return false;
  const NativeChar* digits = name;
  while (*name >= '0' && *name <= '9') ++name;
  return name != digits && name[0] == '.' && name[1] == 't' && name[2] == 'm' && name[3] == 'p' && name[4] == 0;
}

// The most characters of ".tessaline-{host}-{pid}-", its end included.
constexpr std::size_t kPrefixChars = 11 + kHostChars + 1 + 20 + 1 + 1;

// Writes ".tessaline-{host}-{pid}-" into prefix, which holds kPrefixChars characters.
void own_temp_prefix(NativeChar* prefix) {
  const char head[] = ".tessaline-";
  std::size_t at = 0;
  for (const char c : std::string_view(head, sizeof head - 1)) prefix[at++] = static_cast<NativeChar>(c);
  for (const NativeChar* c = g_host_native; *c != 0; ++c) prefix[at++] = *c;
  prefix[at++] = '-';
  NativeChar digits[20];
  std::size_t count = 0;
  for (unsigned long pid = static_cast<unsigned long>(current_pid()); count == 0 || pid != 0; pid /= 10)
    digits[count++] = static_cast<NativeChar>('0' + pid % 10);
  while (count > 0) prefix[at++] = digits[--count];
  prefix[at++] = '-';
  prefix[at] = 0;
}

// Removes this process's temporary files from a folder, and the folder when created is set and it
// is left empty, by async-signal-safe calls only.
void sweep_folder(const NativeChar* folder, bool created) {
  NativeChar prefix[kPrefixChars];
  own_temp_prefix(prefix);
#ifdef _WIN32
  // The handlers of SIGINT and SIGTERM run on a thread of their own here, and Windows has no list
  // of calls they must keep to.
  std::wstring pattern = std::wstring(folder) + L"\\" + prefix + L"*.tmp";
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (is_own_temp_name(found.cFileName, prefix))
        DeleteFileW((std::wstring(folder) + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  if (created) RemoveDirectoryW(folder);
#else
  const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  // Another pass when one removed something: a listing that changes while it is read may skip names.
  for (int pass = 0; pass < 8; ++pass) {
    bool removed = false;
#ifdef __linux__
    alignas(struct dirent64) char buffer[8192];
    lseek(dir, 0, SEEK_SET);
    for (ssize_t n; (n = getdents64(dir, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        if (is_own_temp_name(entry->d_name, prefix) && unlinkat(dir, entry->d_name, 0) == 0) removed = true;
      }
    }
#else
    // Elsewhere readdir, which is not on POSIX's list of async-signal-safe calls but takes no lock
    // of the program's own.
    const int listing = ::dup(dir);
    DIR* entries = listing < 0 ? nullptr : fdopendir(listing);
    if (entries == nullptr) break;
    while (const dirent* entry = readdir(entries))
      if (is_own_temp_name(entry->d_name, prefix) && unlinkat(dir, entry->d_name, 0) == 0) removed = true;
    closedir(entries);
#endif
    if (!removed) break;
  }
  ::close(dir);
  if (created) ::rmdir(folder);  // only when empty
#endif
}

void pause_a_millisecond() {
#ifdef _WIN32
  Sleep(1);
#else
  const timespec pause{0, 1'000'000};
  nanosleep(&pause, nullptr);
#endif
}

// Closes the gate to new temporary files, waits for the creations under way (at most waits
// milliseconds, or for ever when waits is negative), then sweeps every folder of the registry.
void close_and_sweep(long waits) noexcept {
  g_gate.fetch_or(1);
  for (long i = 0; (g_gate.load() >> 1) != 0 && i != waits; ++i) pause_a_millisecond();
  for (FolderSlot* s = g_folders.load(std::memory_order_acquire); s != nullptr; s = s->next)
    if (s->state.load(std::memory_order_acquire) == kLive)
      sweep_folder(s->name, s->created.load(std::memory_order_acquire));
}

// How long an ending signal waits for the creations under way on other threads. Such a creation
// may itself wait for a lock that the interrupted thread holds (a library allocating memory), so
// the wait is bounded.
constexpr long kSignalWaitMs = 10'000;

void on_fatal_signal(int sig) {
  const int saved = errno;
  close_and_sweep(kSignalWaitMs);
  errno = saved;
  // The default action, as if the program had never caught the signal.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Catches the ending signals whose action is still the default: one that the caller set to be
// ignored (nohup, a background job) stays ignored.
void install_signal_handlers() {
  const std::string& host = own_host();
  for (std::size_t i = 0; i < host.size(); ++i) g_host_native[i] = static_cast<NativeChar>(host[i]);
  g_host_native[host.size()] = 0;
#ifdef _WIN32
  for (const int sig : {SIGINT, SIGTERM}) {
    const auto previous = std::signal(sig, on_fatal_signal);
    if (previous != SIG_DFL) std::signal(sig, previous);
  }
#else
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    struct sigaction act {};
    act.sa_handler = on_fatal_signal;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
  }
#endif
}

void install_signal_handlers_once() {
  static std::once_flag installed;
  std::call_once(installed, install_signal_handlers);
}

// A fresh name in folder for a temporary file.
std::string temp_path_in(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  return join_path(folder, ".tessaline-" + own_host() + "-" + std::to_string(current_pid()) + "-" +
                               std::to_string(counter++) + ".tmp");
}

bool process_exists(long pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool running = !GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
#else
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
#endif
}

// The machine and the process id in a name ".tessaline-{host}-{pid}-{n}.tmp"; none for any other
// name, and for the names of earlier versions, ".tessaline-{pid}-{n}.tmp", which do not say which
// machine made them.
std::optional<std::pair<std::string_view, long>> temp_file_owner(std::string_view name) {
  constexpr std::string_view kHead = ".tessaline-", kTail = ".tmp";
  if (!name.starts_with(kHead) || !name.ends_with(kTail)) return std::nullopt;
  name = name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
  const auto digits = [](std::string_view d) {
    return !d.empty() && d.size() <= 9 && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::size_t last = name.rfind('-');
  if (last == std::string_view::npos || last == 0 || !digits(name.substr(last + 1))) return std::nullopt;
  const std::size_t before = name.rfind('-', last - 1);
  if (before == std::string_view::npos || before == 0) return std::nullopt;
  const std::string_view pid = name.substr(before + 1, last - before - 1);
  if (!digits(pid)) return std::nullopt;
  return std::pair{name.substr(0, before), std::stol(std::string(pid))};
}

}  // namespace

TempFileCreation::TempFileCreation(std::string (*failed)(std::string_view, std::string_view), std::string_view shown) {
#ifndef _WIN32
  // An ending signal that comes meanwhile waits until the span ends, so that its handler never
  // waits for a creation of its own thread.
  sigset_t ending;
  sigemptyset(&ending);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&ending, sig);
  pthread_sigmask(SIG_BLOCK, &ending, &saved_);
#endif
  if (g_gate.fetch_add(2) & 1) {
    g_gate.fetch_sub(2);
#ifndef _WIN32
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
#endif
    throw SplitError(failed(shown, messages::program_closing()));
  }
}

TempFileCreation::~TempFileCreation() {
  g_gate.fetch_sub(2);
#ifndef _WIN32
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
#endif
}

TempFolder::TempFolder(const std::string& folder, bool create) : path_(folder) {
  install_signal_handlers_once();
  std::optional<TempFileCreation> creating;
  if (create) creating.emplace(messages::cannot_create_folder, folder);
  const std::lock_guard lock(g_folders_mutex);
  if (create && !is_folder(folder)) {
    create_folders(folder);
    created_ = true;
  }
  slot_ = hold_folder_locked(fs_path(folder).native(), created_);
}

TempFolder::TempFolder(TempFolder&& other) noexcept
    : path_(std::move(other.path_)),
      slot_(std::exchange(other.slot_, nullptr)),
      created_(std::exchange(other.created_, false)) {}

TempFolder::~TempFolder() { release_folder(slot_); }

std::string TempFolder::new_file(std::string (*failed)(std::string_view, std::string_view),
                                 const std::string& shown) const {
  std::string path = temp_path_in(path_);
  const TempFileCreation creating(failed, shown.empty() ? path : shown);
  if (const int error = create_empty_file(path); error != 0)
    throw SplitError(failed(shown.empty() ? path : shown, system_reason(error)));
  return path;
}

TempFile::TempFile(const std::string& folder, const std::string& target)
    : folder_(folder, false),
      path_(folder_.new_file(target.empty() ? messages::temp_write_failed : messages::cannot_write_file, target)) {}

TempFile::TempFile(std::string path, Adopted) : folder_(parent_of(path), false), path_(std::move(path)) {}

TempFile TempFile::adopt(std::string path) { return TempFile(std::move(path), Adopted{}); }

TempFile::TempFile(TempFile&& other) noexcept
    : folder_(std::move(other.folder_)), path_(std::exchange(other.path_, std::string())) {}

TempFile::~TempFile() { remove(); }

void TempFile::move_to(const std::string& target) {
  try {
    replace_file(path_, target);
  } catch (...) {
    remove();
    throw;
  }
  path_.clear();
}

void TempFile::remove() noexcept {
  if (path_.empty()) return;
  remove_file(path_);
  path_.clear();
}

void StagedFile::place() { file_.move_to(target_); }

void close_temp_files() noexcept { close_and_sweep(-1); }

const std::string& temp_file_host() { return own_host(); }

void remove_stale_temp_files(const std::string& folder) noexcept {
  std::error_code ec;
  std::filesystem::directory_iterator it(fs_path(folder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = utf8_path(it->path().filename());
    const auto owner = temp_file_owner(name);
    if (owner && owner->first == own_host() && owner->second != current_pid() && !process_exists(owner->second))
      remove_file(utf8_path(it->path()));
  }
}

}  // namespace tessaline
