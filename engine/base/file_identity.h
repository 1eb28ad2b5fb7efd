#pragma once

// Which entries of a list of inputs name the same file, by the file itself rather than its
// spelling, so that a file listed twice is split once.

#include <string>
#include <vector>

namespace tessaline {

// An entry left out of a list, and the earlier entry that names the same file.
struct RepeatedFile {
  std::string path;
  std::string first;
};

// The list without every entry that names a file an earlier entry names ("a.csv" and "./a.csv", a
// link and its file, two hard links), in order; the entries left out go to repeated. Entries
// that name no file are told apart by their absolute, normalised spelling.
std::vector<std::string> drop_repeated_files(const std::vector<std::string>& files,
                                             std::vector<RepeatedFile>& repeated);

}  // namespace tessaline
