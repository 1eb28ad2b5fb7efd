/*
 * Handles paths as UTF-8 text and crosses to std::filesystem only through the conversions at the
 * top. The splitting functions look for separators in the text itself and never ask the file
 * system whether a path exists.
 */
#include "engine/base/paths.h"

#include "engine/base/split_error.h"
#include "engine/base/utf8.h"

namespace tessaline {

std::filesystem::path fs_path(std::string_view utf8) {
  // The char8_t text makes the constructor read UTF-8; plain char would be taken in the platform's
  // narrow encoding.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8_path(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::string file_name_of(std::string_view path) {
  std::size_t i = path.size();
  while (i > 0 && !is_separator(path[i - 1])) --i;
  return std::string(path.substr(i));
}

std::string extension_of(std::string_view path) {
  const std::string name = file_name_of(path);
  const std::size_t dot = name.rfind('.');
  // "data", ".profile" and "data." have no extension, so stem_of returns them whole; "a.tar.gz"
  // has ".gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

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

// "a/b//c.csv" gives "a/b", "/c.csv" gives "/" and a bare "c.csv" gives ".".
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
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && !is_separator(out.back())) out += '/';
  out += name;
  return out;
}

std::size_t name_units(std::string_view utf8_name) {
#ifdef _WIN32
  std::size_t units = 0;
  // A code point above U+FFFF takes a surrogate pair in UTF-16, hence two units.
  for (std::size_t pos = 0; pos < utf8_name.size();) units += next_code_point(utf8_name, pos) > 0xFFFF ? 2 : 1;
  return units;
#else
  return utf8_name.size();
#endif
}

void refuse_nul_in_name(const std::string& path, std::string (*failed)(std::string_view, std::string_view)) {
  if (path.find('\0') == std::string::npos) return;
  std::string shown;
  // Each NUL is spelled out as a backslash and a zero, so the message shows where in the path it
  // stands.
  for (const char c : path) c == '\0' ? shown += "\\0" : shown += c;
  throw SplitError(failed(shown, "文件名含有空字符"));
}

}  // namespace tessaline
