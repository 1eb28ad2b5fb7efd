// The desktop program's command line: the names it was given, in UTF-8 and made absolute.

#include "app/command_line.h"

#include <filesystem>
#include <system_error>

#include "engine/base/paths.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace tessaline {

namespace fs = std::filesystem;

namespace {

// Joined to the current folder as it is: std::filesystem::absolute on Windows would also resolve
// ".." and turn "/" into a backslash, which a drop does not do either.
std::string absolute_name(const fs::path& name) {
  if (name.is_absolute()) return utf8_path(name);
#ifdef _WIN32
  // A network name (\\server\share\...), which libstdc++ does not count as absolute.
  const std::wstring& text = name.native();
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (text.size() > 2 && separator(text[0]) && separator(text[1])) return utf8_path(name);
#endif
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  return utf8_path(ec ? name : here / name);
}

}  // namespace

#ifdef _WIN32

std::vector<std::string> command_line_paths(std::wstring_view command_line) {
  std::vector<std::string> names;
  // An empty command line would make CommandLineToArgvW answer with the program's own path.
  if (command_line.empty()) return names;
  const std::wstring text(command_line);
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(text.c_str(), &count);
  if (!words) return names;
  for (int i = 1; i < count; ++i) {
    if (words[i][0] != L'\0') names.push_back(absolute_name(fs::path(words[i])));
  }
  LocalFree(words);
  return names;
}

std::vector<std::string> command_line_paths(int /*argc*/, char** /*argv*/) {
  return command_line_paths(std::wstring_view(GetCommandLineW()));
}

#else

std::vector<std::string> command_line_paths(int argc, char** argv) {
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '\0') names.push_back(absolute_name(fs::path(argv[i])));
  }
  return names;
}

#endif

}  // namespace tessaline
