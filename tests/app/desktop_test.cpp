/*
 * Checks open_with_desktop against fake openers in a temporary folder that becomes the whole PATH,
 * so no real desktop program starts. Each fake records its arguments in a file, and the tests poll
 * for that file because the opener may still be running when the call returns. PATH belongs to the
 * whole process, so both tests create a PathGuard before changing it.
 */
#include "app/desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/base/paths.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Puts PATH back afterwards.
class PathGuard {
 public:
  // getenv gives null for an unset PATH, which std::string cannot take; such a PATH comes back as
  // an empty one.
  PathGuard() : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {}
  ~PathGuard() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// A stand-in for a desktop opener that writes its argument count and arguments to a file.
void write_opener(const TempDir& bin, const std::string& name) {
  const std::string path =
      bin.write(name, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + bin.file(name) + ".called'\n");
  fs::permissions(fs_path(path), fs::perms::owner_all);
}

// Polls for about 5 seconds at most (500 tries of 10 ms). The redirection creates the file before
// printf fills it, hence the extra 50 ms before reading.
std::string wait_for(const std::string& path) {
  for (int i = 0; i < 500 && !fs::exists(fs_path(path)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(fs_path(path)) ? testing::read_bytes(path) : std::string("(not called)");
}

TEST(OpenWithDesktop, GivesThePathAsTheOnlyArgumentWithoutAShell) {
  PathGuard guard;
  TempDir bin;
  TempDir data;
  write_opener(bin, "xdg-open");
  write_opener(bin, "open");
  setenv("PATH", bin.path().c_str(), 1);
  // A shell would split this name at its blanks, raising the count above 1, and run the touch that
  // creates y.
  const std::string odd = data.write("a [exec rm x] $(touch y) `touch z`; {b}.csv", "x");
  EXPECT_TRUE(open_with_desktop(odd));
  EXPECT_EQ(wait_for(bin.file("xdg-open.called")), "1\n" + odd + "\n");
  EXPECT_FALSE(fs::exists(fs_path(bin.file("open.called"))));
  EXPECT_FALSE(fs::exists(fs_path("y")));
  EXPECT_FALSE(fs::exists(fs_path(data.file("y"))));
}

TEST(OpenWithDesktop, TriesOpenWhenThereIsNoXdgOpen) {
  PathGuard guard;
  TempDir bin;
  write_opener(bin, "open");
  setenv("PATH", bin.path().c_str(), 1);
  EXPECT_TRUE(open_with_desktop("/some folder"));
  EXPECT_EQ(wait_for(bin.file("open.called")), "1\n/some folder\n");

  // The folder none was never created, so neither opener can be found.
  setenv("PATH", (bin.path() + "/none").c_str(), 1);
  EXPECT_FALSE(open_with_desktop("/some folder"));
}

}  // namespace
}  // namespace tessaline
