// Files and folders named on the desktop program's command line: how the names are read (UTF-8
// argv on Linux, the wide command line on Windows), and that the window takes them in as a drop.

#include "app/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/texts.h"
#include "engine/base/paths.h"
#include "tests/app/fake_desktop.h"
#include "tests/support/display.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;
#endif

namespace tessaline {
namespace {

using testing::FakeDesktop;
using testing::TempDir;
namespace fs = std::filesystem;

using Names = std::vector<std::string>;

std::string in_current_folder(const std::string& name) { return utf8_path(fs::current_path() / fs_path(name)); }

#ifdef _WIN32
// The names as the wide command line of a process started with them, each quoted.
Names names_from_command_line(const Names& names) {
  std::wstring line = L"\"C:\\Program Files\\Tessaline\\bin\\tessaline.exe\"";
  for (const auto& name : names) line += L" \"" + fs_path(name).wstring() + L"\"";
  return command_line_paths(std::wstring_view(line));
}
#else
Names names_from_command_line(const Names& names) {
  std::vector<std::string> words = {"tessaline"};
  words.insert(words.end(), names.begin(), names.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return command_line_paths(static_cast<int>(words.size()), argv.data());
}
#endif

TEST(CommandLine, NamesComeInOrderMadeAbsolute) {
#ifdef _WIN32
  const std::string absolute = "D:\\数据 文件夹\\销售 数据.csv";
  const std::string other_absolute = "\\\\server\\共享\\表{1}.xlsx";
#else
  const std::string absolute = "/数据 文件夹/销售 数据.csv";
  const std::string other_absolute = "/srv/共享/表{1}.xlsx";
#endif
  struct Case {
    const char* name;
    Names given;
    Names expected;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"absolute names stay as they are", {absolute, other_absolute}, {absolute, other_absolute}},
      {"relative names join the current folder", {"a.csv", "订单 2024.xlsx"},
       {in_current_folder("a.csv"), in_current_folder("订单 2024.xlsx")}},
      {"dot-dot is not resolved", {"sub/../b.csv"}, {in_current_folder("sub/../b.csv")}},
      {"an empty word names nothing", {"", "c.csv"}, {in_current_folder("c.csv")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names_from_command_line(c.given), c.expected);
  }
}

#ifdef _WIN32
TEST(CommandLine, TheWideCommandLineIsSplitByTheSystemsRules) {
  // Quotes group blanks; a backslash before a quote escapes it; an unquoted tab separates.
  const std::wstring line = L"tessaline.exe \"C:\\a b\\表.csv\" C:\\x\\y.xlsx\tC:\\z\\\"q\\\".csv";
  EXPECT_EQ(command_line_paths(std::wstring_view(line)),
            (Names{"C:\\a b\\表.csv", "C:\\x\\y.xlsx", "C:\\z\"q\".csv"}));
  EXPECT_EQ(command_line_paths(std::wstring_view(L"")), Names{});
}
#endif

using testing::have_display;

// A folder with accepted and other files, a sub-folder, and a file beside it with a Chinese name.
struct Fixture {
  TempDir dir;
  std::string a = dir.write("a.csv", "k\n1\n");
  std::string folder = dir.file("表格 文件夹");
  std::string b = dir.write("表格 文件夹/b.xlsx", "not read");
  std::string notes = dir.write("表格 文件夹/notes.doc", "x");
  std::string nested = dir.write("表格 文件夹/sub/c.csv", "k\n1\n");
  std::string chinese = dir.write("名单 {2024}.CSV", "k\n1\n");
  std::string missing = dir.file("missing.csv");
};

TEST(CommandLine, TheWindowTakesTheNamesInAsADrop) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Fixture f;
  auto fake = std::make_unique<FakeDesktop>();
  App app(BaseTk::Plain, std::move(fake));
  const std::string status_before = app.interp().call_str({App::W_STATUS, "cget", "-text"});
  app.open_paths(names_from_command_line({}));
  EXPECT_EQ(app.files(), Names{});
  EXPECT_EQ(app.interp().call_str({App::W_STATUS, "cget", "-text"}), status_before);

  // A folder gives its accepted first-level files; a file named twice, a missing file and a file of
  // another kind add nothing.
  app.open_paths(names_from_command_line({f.a, f.folder, f.chinese, f.a, f.b, f.missing, f.notes}));
  const Names expected = {normalise_path(f.a), normalise_path(f.b), normalise_path(f.chinese)};
  EXPECT_EQ(app.files(), expected);
  Names rows;
  for (const auto& row : app.interp().split_list(app.interp().call_str({App::W_TREE, "children", ""})))
    rows.push_back(app.interp().call_str({App::W_TREE, "set", row, "path"}));
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(app.interp().call_str({App::W_STATUS, "cget", "-text"}), texts::status_added(3, 3));
}

#ifndef _WIN32
using namespace std::chrono_literals;

// The program binary started in a folder with arguments; killed when the test ends early.
class Program {
 public:
  Program(const std::string& folder, const Names& args) {
    std::vector<std::string> words = {TESSALINE_APP_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Finds the program among the display's Tk applications by its process id and talks to it
// through Tk's send.
class Remote {
 public:
  Remote() {
    interp_.init_tcl();
    interp_.init_tk();
    interp_.call({"wm", "withdraw", "."});
  }
  bool find(pid_t pid) {
    for (int i = 0; i < 3000; ++i) {
      for (const auto& name : interp_.split_list(interp_.call_str({"winfo", "interps"}))) {
        try {
          if (interp_.call_str({"send", name, "pid"}) == std::to_string(pid)) {
            name_ = name;
            return true;
          }
        } catch (const tcl::Error&) {
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::string send(const std::string& script) { return interp_.call_str({"send", name_, script}); }

 private:
  tcl::Interp interp_;
  std::string name_;
};

TEST(CommandLineProgram, StartsWithTheNamedFilesInItsList) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Fixture f;
  // Names as a shell in the folder passes them: relative ones included.
  Program program(f.dir.path(), {"a.csv", "表格 文件夹", f.chinese, "./a.csv", f.missing});
  ASSERT_GT(program.pid(), 0);
  Remote remote;
  ASSERT_TRUE(remote.find(program.pid())) << "the program did not come up";
  const std::string listed = remote.send("join [lmap r [.mid.tree children {}] {.mid.tree set $r path}] |");
  EXPECT_EQ(listed, normalise_path(f.a) + "|" + normalise_path(f.b) + "|" + normalise_path(f.chinese));
  EXPECT_EQ(remote.send(".bot.status cget -text"), texts::status_added(3, 3));
}
#endif

}  // namespace
}  // namespace tessaline
