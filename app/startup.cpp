/*
 * Makes tkdnd findable through the TCLLIBPATH environment variable and then tests by loading it
 * whether drag and drop works. Candidate folders come from the executable's place and a build-time
 * setting; each is narrowed to the folder that holds the package index before it is added. Tcl
 * reads the variable while it initialises, so the paths must be in place before Interp::init_tcl
 * runs, and the probe comes after that. The probe's answer is kept in a static for the rest of the
 * process.
 */
#include "app/startup.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "app/tcl.h"
#include "app/texts.h"
#include "engine/base/paths.h"
#include "engine/base/utf8.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tessaline {

namespace fs = std::filesystem;

namespace {

constexpr const char* INDEX_FILE = "pkgIndex.tcl";

std::string read_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

void write_env(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  // The 1 replaces an existing value; with 0 a TCLLIBPATH that is already set would stay as it was
  // and the new folder would be lost.
  setenv(name, value.c_str(), 1);
#endif
}

// The error_code form makes a folder that cannot be examined count as one without an index, where
// the plain form would throw.
bool holds_index(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / INDEX_FILE, ec);
}

// Pre-order: a folder's own entries are looked at before any folder inside it.
std::optional<fs::path> find_index_below(const fs::path& folder) {
  // Subfolders wait here until the whole listing is read, so an index in this folder wins even
  // when the file system lists a subfolder first.
  std::vector<fs::path> subfolders;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  bool found = false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::directory_entry& entry = *it;
    std::error_code kind_ec;
    if (entry.is_directory(kind_ec)) {
      // is_directory follows links, so links need this second test; entering them could recurse
      // without end when one points back up the tree.
      if (!entry.is_symlink(kind_ec)) subfolders.push_back(entry.path());
    } else if (entry.path().filename() == INDEX_FILE) {
      found = true;
    }
  }
  // A failed increment leaves the iterator at the end, so the loop can stop on an error as well as
  // on the last entry. A folder read only in part is given up here, subfolders included.
  if (ec) return std::nullopt;
  if (found) return folder;
  for (const fs::path& sub : subfolders) {
    if (auto hit = find_index_below(sub)) return hit;
  }
  return std::nullopt;
}

std::vector<std::string> split_at_blanks(const std::string& text) {
  std::vector<std::string> entries;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_ascii_blank(text[i])) ++i;
    // Trailing blanks leave start at the end of the text and add nothing: "  /a   /b " gives "/a"
    // and "/b".
    if (i > start) entries.push_back(text.substr(start, i - start));
  }
  return entries;
}

std::optional<fs::path> executable_folder() {
#ifdef _WIN32
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // When the buffer is too small the call returns the buffer's size, so both 0 and a full buffer
  // mean that there is no usable path.
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  buffer.resize(n);
  return fs::path(buffer).parent_path();
#else
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
#endif
}

// Beside the executable in a build tree; the share folder of an installed program.
std::optional<fs::path> resource_folder() {
  const auto exe_dir = executable_folder();
  if (!exe_dir) return std::nullopt;
  std::error_code ec;
  const fs::path installed = *exe_dir / ".." / "share" / "tessaline";
  // Resolves the "..": an executable in /opt/t/bin gives /opt/t/share/tessaline.
  if (fs::is_directory(installed, ec)) return fs::weakly_canonical(installed, ec);
  return exe_dir;
}

}  // namespace

bool add_to_env(const std::string& folder) {
  const fs::path root = fs_path(folder);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return false;
  std::optional<fs::path> index_folder;
  if (holds_index(root)) index_folder = root;
  else index_folder = find_index_below(root);
  if (!index_folder) return false;

  std::string text = utf8_path(*index_folder);
#ifdef _WIN32
  // Tcl reads the variable as a list, where a backslash escapes the next character.
  std::replace(text.begin(), text.end(), '\\', '/');
#endif
  std::vector<std::string> entries = split_at_blanks(read_env("TCLLIBPATH"));
  for (const auto& entry : entries) {
    // Leaves before the rewrite below, which would otherwise change the spacing between entries.
    if (entry == text) return true;
  }
  entries.push_back(text);
  // Rejoining shrinks each run of blanks to one: "/a   /b" with the new folder "/c" becomes "/a /b
  // /c".
  std::string joined;
  for (const auto& entry : entries) {
    if (!joined.empty()) joined += ' ';
    joined += entry;
  }
  write_env("TCLLIBPATH", joined);
  return true;
}

std::vector<std::string> tkdnd_candidates() {
  std::vector<std::string> candidates;
  try {
    // Not checked for existence here; add_to_env turns down a missing folder. Each source has its
    // own try block, so a failure in one still leaves the other.
    if (const auto resources = resource_folder()) candidates.push_back(utf8_path(*resources / "tkdnd"));
  } catch (...) {
  }
#ifdef TESSALINE_SYSTEM_TKDND_DIR
  try {
    std::error_code ec;
    const fs::path system_dir = fs::weakly_canonical(fs_path(TESSALINE_SYSTEM_TKDND_DIR), ec);
    if (!ec) candidates.push_back(utf8_path(system_dir));
  } catch (...) {
  }
#endif
  return candidates;
}

bool inject_tkdnd_path(const std::vector<std::string>& candidates) {
  bool any = false;
  for (const auto& candidate : candidates) {
    try {
      // No early exit after a success: later candidates are added too.
      if (add_to_env(candidate)) any = true;
    } catch (...) {
    }
  }
  return any;
}

bool inject_tkdnd_path() { return inject_tkdnd_path(tkdnd_candidates()); }

void use_utf8_file_names(tcl::Interp& interp) {
#ifdef _WIN32
  (void)interp;  // file names go through the wide API
#else
  try {
    if (interp.call_str({"encoding", "system"}) != "utf-8") interp.call({"encoding", "system", "utf-8"});
  } catch (const std::exception&) {
  }
#endif
}

DndChoice probe_dnd(tcl::Interp& interp, std::string_view package) {
  try {
    // Inside the try block on purpose: a Tk that cannot start, for instance without a display,
    // ends in the same plain choice as a missing package.
    if (!interp.has_main_window()) interp.init_tk();
    interp.call({"package", "require", package});
    return {BaseTk::DropCapable, true};
  } catch (const std::exception& e) {
    std::cout << texts::DND_UNAVAILABLE << ' ' << e.what() << std::endl;
    return {BaseTk::Plain, false};
  }
}

const DndChoice& resolve_base_tk(tcl::Interp& interp) {
  // Initialised on the first call only, so the interpreter passed to later calls is not looked at.
  static const DndChoice choice = probe_dnd(interp);
  return choice;
}

}  // namespace tessaline
