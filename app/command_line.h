#pragma once

// The files and folders named on the desktop program's command line: what "Open with", "Send to"
// and a drop onto the program's icon hand over.

#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

// The names after the program's own, in UTF-8 and in order. A relative name is made absolute
// against the current folder (links and ".." are left as they are), as a drop would give it.
// On Windows the names are read from the wide command line (GetCommandLineW), whatever argv holds.
std::vector<std::string> command_line_paths(int argc, char** argv);

#ifdef _WIN32
// The names after the program's own in a wide command line, split by the system's rules
// (CommandLineToArgvW), in UTF-8 and made absolute.
std::vector<std::string> command_line_paths(std::wstring_view command_line);
#endif

}  // namespace tessaline
