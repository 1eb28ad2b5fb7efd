#pragma once

// Path text: the platform's form of a UTF-8 path and back, and the parts of a path (file name,
// extension, stem, parent) by the program's own rules, without touching the file system.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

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

// The longest file name the platform takes, counted by name_units.
inline constexpr std::size_t MAX_NAME_UNITS = 255;
// The length of a file name as the platform's limit counts it: UTF-8 bytes, UTF-16 units on Windows.
std::size_t name_units(std::string_view utf8_name);

// Throws SplitError failed(path, "文件名含有空字符") (failed is one of the file messages, such as
// messages::cannot_open_file) when path holds a NUL, which the system would take as its end.
void refuse_nul_in_name(const std::string& path, std::string (*failed)(std::string_view, std::string_view));

}  // namespace tessaline
