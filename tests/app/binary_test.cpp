// The real program binary, started as a user would start it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tcl.h"
#include "app/texts.h"
#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/naming.h"
#include "engine/base/settings.h"
#include "engine/split/dispatch.h"
#include "engine/workbook/xlsx/xlsx_zip.h"
#include "tests/support/display.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_builder.h"

#include <xlsxwriter.h>

extern char** environ;

namespace tessaline {
namespace {

using testing::have_display;
using testing::TempDir;
using namespace std::chrono_literals;

// The Tk application name the program registers for `send` on its display.
constexpr const char* APP_NAME = "tessaline";

// The temporary files of outputs anywhere below a folder.
std::vector<std::string> temporary_files(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".tessaline-")) found.push_back(it->path().string());
  }
  return found;
}

// Runs a command line and gives its standard output (test tooling only).
std::string run_and_read(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// The first window that `xdotool search <criteria>` finds on a display, or "". The window may
// not be there yet, so the search is repeated.
std::string find_window(const std::string& display, const std::string& criteria) {
  for (int i = 0; i < 400; ++i) {
    const std::string ids = run_and_read("DISPLAY=" + display + " xdotool search " + criteria + " 2>/dev/null");
    if (!ids.empty()) return ids.substr(0, ids.find('\n'));
    std::this_thread::sleep_for(50ms);
  }
  return "";
}

// Runs an xdotool command line on a display.
void xdotool(const std::string& display, const std::string& arguments) {
  std::system(("DISPLAY=" + display + " xdotool " + arguments).c_str());
}

// A virtual X server of its own, so that no other program's windows or Tk clients share the
// display of the program under test. A server that a Tk interpreter of this process has used
// stays until this process ends (Tk keeps its connection open, and a dropped connection ends the
// process); the server ends with this process however it ends.
class XServer {
 public:
  explicit XServer(int dpi = 96, const std::string& screen = "1280x1024x24") {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> args = {"Xvfb",    "-displayfd", std::to_string(fds[1]), "-dpi",      std::to_string(dpi),
                                     "-screen", "0",          screen,                 "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(fds[1]);
    char c;
    std::string number;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer() {
    if (pid_ > 0 && !kept_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }
  // Keeps the server until this process ends.
  void keep() { kept_ = true; }

 private:
  pid_t pid_ = -1;
  bool kept_ = false;
  std::string display_;
};

// A program started in the background (by default the desktop program); killed when the test
// ends early. Environment entries in env_changes override the test's own.
class Program {
 public:
  explicit Program(const std::vector<std::string>& env_changes = {},
                   std::vector<std::string> args = {TESSALINE_APP_BINARY}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      if (std::none_of(env_changes.begin(), env_changes.end(),
                       [&](const std::string& c) { return c.starts_with(name); }))
        env.push_back(entry);
    }
    for (const auto& change : env_changes) env.push_back(change);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Waits for the program to end and gives its wait status, or -1 when it does not end.
  int wait_exit() {
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return status;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

TEST(ProgramBinary, SaysSoWhenThereIsNoDisplay) {
  TempDir dir;
  const std::string err_file = dir.file("err.txt");
  const int status = std::system(
      ("env -u DISPLAY '" + std::string(TESSALINE_APP_BINARY) + "' 2>'" + err_file + "' >/dev/null").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_EQ(testing::read_bytes(err_file), std::string(texts::NO_DISPLAY) + "\n");
}

TEST(ProgramBinary, ShowsItsWindowWithTheTitle) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  XServer server;
  ASSERT_FALSE(server.display().empty()) << "no X server";
  Program program({"DISPLAY=" + server.display()});
  ASSERT_GT(program.pid(), 0);
  const std::string id =
      find_window(server.display(), "--onlyvisible --pid " + std::to_string(program.pid()) + " --name Tessaline");
  ASSERT_FALSE(id.empty()) << "no window appeared";
  const std::string title = run_and_read("DISPLAY=" + server.display() + " xdotool getwindowname " + id);
  EXPECT_EQ(title, "Tessaline  https://tessaline.example.org\n");
}

// Talks to the running program through Tk's send, as a second Tk application on the program's own
// X server, which it keeps until this process ends.
class Remote {
 public:
  explicit Remote(XServer& server) {
    server.keep();
    interp_.init_tcl();
    interp_.set_var("argv", tcl::Obj::list({"-display", server.display()}).str());
    interp_.init_tk();
    interp_.call({"wm", "withdraw", "."});
  }
  // Waits until the program answers to its application name with its process id (within a minute:
  // on a loaded machine a program can take many seconds to come up). Nothing else is sent to.
  bool find(pid_t pid) {
    for (int i = 0; i < 3000; ++i) {
      try {
        if (interp_.call_str({"send", APP_NAME, "pid"}) == std::to_string(pid)) return true;
      } catch (const tcl::Error&) {
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The application names registered on the display.
  std::vector<std::string> names() { return interp_.split_list(interp_.call_str({"winfo", "interps"})); }
  std::string send(const std::string& script) { return interp_.call_str({"send", APP_NAME, script}); }
  // The request leaves only when this side flushes its connection.
  void send_async(const std::string& script) {
    interp_.call({"send", "-async", APP_NAME, script});
    interp_.eval_fixed("update");
  }

 private:
  tcl::Interp interp_;
};

// The desktop program on an X server of its own, and a Remote there once the program is up.
class Started {
 public:
  // env_changes: further environment entries of the program.
  explicit Started(std::vector<std::string> env_changes = {}, int dpi = 96)
      : server_(dpi), program_((env_changes.push_back("DISPLAY=" + server_.display()), env_changes)) {}
  // True once the program answers by its name; remote() works from then on.
  bool up() {
    if (server_.display().empty() || program_.pid() <= 0) return false;
    remote_.emplace(server_);
    return remote_->find(program_.pid());
  }
  const std::string& display() const { return server_.display(); }
  Program& program() { return program_; }
  Remote& remote() { return *remote_; }

 private:
  XServer server_;
  Program program_;
  std::optional<Remote> remote_;
};

// A Tk client that lists the registered application names every two milliseconds, as tools that
// look for Tk programs on a display do; listing the names also drops those that look stale. Tk
// takes its name from the command line ("-name lister").
constexpr const char* LIST_NAMES_AGAIN_AND_AGAIN = R"(package require Tk
wm withdraw .
while 1 { winfo interps; after 2 }
)";

TEST(ProgramBinary, KeepsItsNameWhileAnotherClientListsTheNames) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  const std::string lister_script = dir.write("lister.tcl", LIST_NAMES_AGAIN_AND_AGAIN);
  XServer server;
  ASSERT_FALSE(server.display().empty()) << "no X server";
  Program lister({"DISPLAY=" + server.display()}, {"tclsh8.6", lister_script, "-name", "lister"});
  Remote remote(server);
  const auto listed = [&](const std::string& name) {
    for (int i = 0; i < 3000; ++i) {
      const auto names = remote.names();
      if (std::find(names.begin(), names.end(), name) != names.end()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  ASSERT_TRUE(listed("lister")) << "the lister did not come up";
  // Each start is a new chance for the name to get lost while the program comes up.
  for (int start = 0; start < 5; ++start) {
    SCOPED_TRACE(start);
    Program program({"DISPLAY=" + server.display()});
    ASSERT_GT(program.pid(), 0);
    ASSERT_TRUE(remote.find(program.pid()))
        << "the program cannot be reached by its name; registered: " << tcl::Obj::list(remote.names()).str();
    EXPECT_THAT(remote.send("wm title ."), ::testing::StartsWith(texts::APP_TITLE));
    remote.send_async("destroy .");
    const int status = program.wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(ProgramBinary, SplitsAChosenFileFromStartToEnd) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  const std::string input = dir.write("orders.csv", "city,n\r\nbj,1\r\nsh,2\r\nbj,3\r\n");
  Started started;
  ASSERT_TRUE(started.up()) << "the program did not come up";
  Remote& remote = started.remote();

  // The user presses "添加文件", types the file's path into the chooser and presses Return.
  remote.send_async(".mid.bar.add invoke");
  const std::string id = find_window(started.display(), "--onlyvisible --classname __tk_filedialog");
  ASSERT_FALSE(id.empty()) << "the file chooser did not open";
  xdotool(started.display(), "windowfocus --sync " + id + " type --delay 5 '" + input + "'");
  xdotool(started.display(), "windowfocus --sync " + id + " key Return");
  std::string listed;
  for (int i = 0; i < 500 && listed.empty(); ++i) {
    listed = remote.send("join [lmap r [.mid.tree children {}] {.mid.tree set $r path}] |");
    if (listed.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(listed, input);

  remote.send("set ::app::col city");
  remote.send_async(".bot.start invoke");
  std::string log;
  for (int i = 0; i < 1500 && log.find("完成 ✅") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    log = remote.send(".bot.logf.log get 1.0 end-1c");
  }
  EXPECT_EQ(log,
            "处理：orders.csv\n"
            "[CSV/按列] orders.csv -> orders__bj.csv\n"
            "[CSV/按列] orders.csv -> orders__sh.csv\n"
            "完成 ✅（共输出 2 个文件）\n");
  EXPECT_EQ(testing::list_folder(dir.file("orders_split")),
            (std::vector<std::string>{"orders__bj.csv", "orders__sh.csv"}));
  EXPECT_EQ(testing::read_bytes(dir.file("orders_split/orders__bj.csv")),
            "\xEF\xBB\xBF"
            "city,n\r\nbj,1\r\nbj,3\r\n");

  remote.send_async("destroy .");
  const int status = started.program().wait_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProgramBinary, ClosingTheWindowDuringARunEndsTheProgramAndLeavesNoTemporaryFile) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  std::string big = "k,v\r\n";
  for (int i = 0; i < 200000; ++i) big += std::to_string(i % 997) + ",x\r\n";
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) files.push_back(dir.write(std::to_string(i).append(".csv"), big));
  Started started;
  ASSERT_TRUE(started.up()) << "the program did not come up";
  Remote& remote = started.remote();
  remote.send("::app::on_drop " + tcl::Obj::list({tcl::Obj::list(files).str()}).str());
  remote.send("set ::app::mode rows; set ::app::rows 100000");
  remote.send_async(".bot.start invoke");
  for (int i = 0; i < 500 && remote.send(".bot.start cget -state") != "disabled"; ++i)
    std::this_thread::sleep_for(10ms);
  // Close while an output is being written, when its temporary file can be seen.
  for (int i = 0; i < 2000 && temporary_files(dir.path()).empty(); ++i) std::this_thread::sleep_for(1ms);
  remote.send_async("destroy .");
  const int status = started.program().wait_exit();
  ASSERT_TRUE(WIFEXITED(status)) << "the program did not end normally";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
}

// The log pane's text and the lines tagged as errors.
std::string log_of(Remote& remote) { return remote.send(".bot.logf.log get 1.0 end-1c"); }

// Waits until the log holds a summary line and gives the log; with `before`, the log of the run
// started last, which empties the log only once its estimate has answered.
std::string wait_for_summary(Remote& remote, const std::string& before = "") {
  std::string log;
  for (int i = 0; i < 3000 && (log.find("（共输出 ") == std::string::npos || (!before.empty() && log == before)); ++i) {
    std::this_thread::sleep_for(20ms);
    log = log_of(remote);
  }
  return log;
}

TEST(ProgramBinary, ARunWithFailedFilesSaysSoAndShowsErrorsInRed) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> inputs;  // file name, content
    std::string summary;
  };
  const Case cases[] = {
      {"one of two fails",
       {{"a.csv", "x,y\r\n1,2\r\n"}, {"b.csv", "city,n\r\np,1\r\nq,2\r\n"}},
       "完成，但有 1 个文件失败（共输出 2 个文件）"},
      {"every file fails",
       {{"a.csv", "x\r\n1\r\n"}, {"b.csv", "y\r\n2\r\n"}},
       "完成，但有 2 个文件失败（共输出 0 个文件）"},
      {"none fails", {{"b.csv", "city,n\r\np,1\r\n"}}, "完成 ✅（共输出 1 个文件）"},
  };
  Started started;
  ASSERT_TRUE(started.up()) << "the program did not come up";
  Remote& remote = started.remote();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> files;
    for (const auto& [name, content] : c.inputs) files.push_back(dir.write(name, content));
    remote.send("::app::clear_list");
    remote.send("::app::on_drop " + tcl::Obj::list({tcl::Obj::list(files).str()}).str());
    remote.send("set ::app::col city");
    const std::string before = log_of(remote);
    remote.send_async(".bot.start invoke");
    const std::string log = wait_for_summary(remote, before);
    EXPECT_THAT(log, ::testing::EndsWith("\n" + c.summary + "\n"));
    // Exactly the error lines carry the red tag.
    std::vector<std::string> errors;
    std::size_t at = 0;
    for (std::size_t n = 1; at < log.size(); ++n) {
      const std::size_t end = std::min(log.find('\n', at), log.size());
      if (log.compare(at, 8, "[ERROR] ") == 0)
        errors.push_back(std::to_string(n) + ".0 " + std::to_string(n + 1) + ".0");
      at = end + 1;
    }
    std::string expected_ranges;
    for (const auto& e : errors) expected_ranges += (expected_ranges.empty() ? "" : " ") + e;
    EXPECT_EQ(remote.send(".bot.logf.log tag ranges error"), expected_ranges);
    EXPECT_EQ(remote.send(".bot.logf.log tag cget error -foreground"), "red");
    for (int i = 0; i < 500 && remote.send(".bot.start cget -state") != "normal"; ++i)
      std::this_thread::sleep_for(10ms);
  }
  remote.send_async("destroy .");
  started.program().wait_exit();
}

TEST(ProgramBinary, StopEndsALargeFileBetweenOutputsAndSkipsTheRest) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  // About 300 MB of rows of one width, so every complete part has a known size.
  constexpr long long kRows = 16'000'000;
  constexpr long long kPartRows = 200'000;
  const std::string big = dir.file("big.csv");
  {
    std::FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string block = "id,value\r\n";
    char row[32];
    for (long long i = 0; i < kRows; ++i) {
      std::snprintf(row, sizeof row, "%08lld,abcdefgh\r\n", i);
      block += row;
      if (block.size() > (1u << 20)) {
        std::fwrite(block.data(), 1, block.size(), f);
        block.clear();
      }
    }
    std::fwrite(block.data(), 1, block.size(), f);
    ASSERT_EQ(std::fclose(f), 0);
  }
  const std::string small = dir.write("small.csv", "id,value\r\n1,x\r\n");

  Started started;
  ASSERT_TRUE(started.up()) << "the program did not come up";
  Remote& remote = started.remote();
  EXPECT_EQ(remote.send(".bot.stop cget -state"), "disabled");
  remote.send("::app::on_drop " + tcl::Obj::list({tcl::Obj::list({big, small}).str()}).str());
  remote.send("set ::app::mode rows; set ::app::rows " + std::to_string(kPartRows) + "; set ::app::header 0");
  remote.send_async(".bot.start invoke");
  // Stop once the first part is out, in the middle of the big file.
  std::string log;
  for (int i = 0; i < 3000 && log.find("[CSV] ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    log = log_of(remote);
  }
  ASSERT_NE(log.find("[CSV] "), std::string::npos) << log;
  EXPECT_EQ(remote.send(".bot.stop cget -state"), "normal");
  const double share = std::stod(remote.send(".bot.prog cget -value"));
  EXPECT_GT(share, 0.0) << "the bar moves within the file";
  EXPECT_LT(share, 1.0);
  const auto pressed = std::chrono::steady_clock::now();
  remote.send(".bot.stop invoke");
  for (int i = 0; i < 3000 && log.find("已停止：") == std::string::npos; ++i) {
    std::this_thread::sleep_for(5ms);
    log = log_of(remote);
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
  RecordProperty("stop_ms", static_cast<int>(took.count()));
  log = wait_for_summary(remote);

  // The parts written before the stop are complete; nothing else is in the folder.
  const std::vector<std::string> written = testing::list_folder(dir.file("big_split"));
  const std::size_t m = written.size();
  ASSERT_GT(m, 0u);
  EXPECT_LT(m, static_cast<std::size_t>(kRows / kPartRows)) << "the stop came before the end of the file";
  std::string expected = "处理：big.csv\n";
  std::vector<std::string> expected_names;
  for (std::size_t k = 1; k <= m; ++k) {
    const std::string name = build_part_name("big", static_cast<long long>(k), kRows / kPartRows, "csv");
    expected += "[CSV] big.csv -> " + name + "\n";
    expected_names.push_back(name);
  }
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(written, expected_names);
  for (const auto& name : written) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::filesystem::file_size(dir.file("big_split/" + name)), 3 + 10 + kPartRows * 19);
  }
  expected += "已停止：big.csv（本文件已输出 " + std::to_string(m) + " 个文件）\n";
  expected += "已停止（共输出 " + std::to_string(m) + " 个文件，其余 1 个文件未处理）\n";
  EXPECT_EQ(log, expected);
  EXPECT_FALSE(std::filesystem::exists(dir.file("small_split")));
  EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
  for (int i = 0; i < 500 && remote.send(".bot.start cget -state") != "normal"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(remote.send(".bot.start cget -state"), "normal");
  EXPECT_EQ(remote.send(".bot.stop cget -state"), "disabled");
  EXPECT_EQ(remote.send(".top.mode.rows cget -state"), "normal");
  remote.send_async("destroy .");
  started.program().wait_exit();
}

// A URI of a local file as file managers send it: every byte outside the unreserved set as %XX.
std::string file_uri(const std::string& path) {
  std::string uri = "file://";
  for (const unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    }
  }
  return uri;
}

// The centre of a widget of the program, in screen coordinates.
std::pair<int, int> centre_of(Remote& remote, const std::string& widget) {
  const auto v = [&](const std::string& what) { return std::stoi(remote.send("winfo " + what + " " + widget)); };
  return {v("rootx") + v("width") / 2, v("rooty") + v("height") / 2};
}

// Real keys and clicks on the program's display, each followed by an `update` of the program, so
// that it has handled them before the test goes on.
struct Hands {
  std::string display;
  Remote& remote;
  // Runs an xdotool command line ("key Return", "type abc", "mousemove X Y click 1").
  void key(const std::string& keys) const {
    xdotool(display, keys);
    remote.send("update");
  }
  void click(const std::string& widget) const {
    const auto [x, y] = centre_of(remote, widget);
    key("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }
};

// The paths that the program's list shows, joined by "|".
std::string listed_paths(Remote& remote) {
  return remote.send("join [lmap r [.mid.tree children {}] {.mid.tree set $r path}] |");
}

#ifdef TESSALINE_SYSTEM_TKDND_DIR
TEST(ProgramBinary, FilesDraggedFromAnotherProgramLandOnTheListAndAroundIt) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  const std::string order = dir.write("订单 {1}.csv", "k\n1\n");
  const std::string folder = dir.file("a b {x}");
  const std::string inner = dir.write("a b {x}/内 容.xlsx", "x");
  dir.write("a b {x}/说明.doc", "x");
  const std::string report = dir.write("报表 2024.tsv", "k\n1\n");
  const std::string other = dir.write("其他}{.txt", "k\n1\n");
  // The drag source: a second Tk program with tkdnd, offering the URIs it is given.
  const std::string source_script = dir.write("source.tcl", "lappend auto_path {" TESSALINE_SYSTEM_TKDND_DIR
                                                            "}\n"
                                                            "package require tkdnd\n"
                                                            "wm title . drag-source\n"
                                                            "wm geometry . 120x120+1100+40\n"
                                                            "label .l -text drag -background yellow\n"
                                                            "pack .l -fill both -expand 1\n"
                                                            "tkdnd::drag_source register .l DND_Files\n"
                                                            "bind .l <<DragInitCmd>> {list copy DND_Files $::argv}\n");

  Started started;
  ASSERT_TRUE(started.up()) << "the program did not come up";
  Remote& remote = started.remote();
  ASSERT_EQ(remote.send("wm title ."), texts::APP_TITLE) << "drag-and-drop is not enabled";

  struct Case {
    const char* where;  // the widget under the pointer at the drop
    std::vector<std::string> dragged;
    std::string listed;  // the list afterwards
  };
  const Case cases[] = {
      {".mid.tree", {order, folder}, order + "|" + inner},
      {".top.sheet.hint", {report}, order + "|" + inner + "|" + report},
      {".bot.logf.log", {other, order}, order + "|" + inner + "|" + report + "|" + other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    std::vector<std::string> args = {"wish8.6", source_script};
    for (const auto& path : c.dragged) args.push_back(file_uri(path));
    Program source({"DISPLAY=" + started.display()}, args);
    ASSERT_FALSE(find_window(started.display(), "--onlyvisible --name drag-source").empty())
        << "the drag source did not open";
    const auto [to_x, to_y] = centre_of(remote, c.where);
    xdotool(started.display(), "mousemove 1160 100 mousedown 1");
    for (int step = 1; step <= 8; ++step) {
      const int x = 1160 + (to_x - 1160) * step / 8;
      const int y = 100 + (to_y - 100) * step / 8;
      xdotool(started.display(), "mousemove " + std::to_string(x) + " " + std::to_string(y));
      std::this_thread::sleep_for(60ms);
    }
    std::this_thread::sleep_for(300ms);
    xdotool(started.display(), "mouseup 1");
    std::string listed;
    for (int i = 0; i < 300 && (listed = listed_paths(remote)) != c.listed; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(listed, c.listed);
  }
  remote.send_async("destroy .");
  started.program().wait_exit();
}
#endif

// Measures the program's window from a Tk program on the same display (argv: the program's pid),
// one line per finding, then closes the window. It waits up to a minute for the program to answer
// by its application name.
constexpr const char* kMeasure = R"(wm withdraw .
set app tessaline
for {set i 0} {$i < 3000} {incr i} {
  if {![catch {send $app pid} pid] && $pid == [lindex $argv 0]} break
  after 20
}
send $app {proc ::misfits {w} {
  set out {}
  foreach c [winfo children $w] {
    if {![winfo ismapped $c]} continue
    if {[winfo width $c] < [winfo reqwidth $c] || [winfo height $c] < [winfo reqheight $c]} {
      lappend out "$c [winfo width $c]x[winfo height $c] < [winfo reqwidth $c]x[winfo reqheight $c]"
    }
    lappend out {*}[::misfits $c]
  }
  return $out
}}
foreach mode {col rows col_then_rows} {
  puts "$mode: [send $app "set ::app::mode $mode; ::app::_sync_mode; update; ::misfits ."]"
  puts "$mode window: [send $app {expr {[winfo width .] >= [winfo reqwidth .] && [winfo height .] >= [winfo reqheight .]}}]"
}
puts "row: [send $app {ttk::style lookup Treeview -rowheight}]"
puts "line: [send $app {font metrics TkDefaultFont -linespace}]"
puts "list: [send $app {winfo height .mid.tree}]"
puts "minimum: [send $app {expr {[lindex [wm minsize .] 0] >= [winfo reqwidth .] && [lindex [wm minsize .] 1] >= [winfo reqheight .]}}]"
send -async $app {destroy .}
exit
)";

TEST(ProgramBinary, EveryWidgetFitsAtLargerScreenScaling) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  const std::string script = dir.write("measure.tcl", kMeasure);
  for (const int dpi : {144, 192}) {
    SCOPED_TRACE(dpi);
    XServer server(dpi, "3000x2000x24");
    ASSERT_FALSE(server.display().empty()) << "no X server";
    Program program({"DISPLAY=" + server.display()});
    ASSERT_GT(program.pid(), 0);
    std::map<std::string, std::string> found;
    std::istringstream lines(
        run_and_read("DISPLAY=" + server.display() + " wish8.6 '" + script + "' " + std::to_string(program.pid())));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t colon = line.find(": ");
      if (colon != std::string::npos) found[line.substr(0, colon)] = line.substr(colon + 2);
    }
    // Every shown widget gets at least the room it asks for, in every mode.
    for (const char* mode : {"col", "rows", "col_then_rows"}) {
      SCOPED_TRACE(mode);
      ASSERT_TRUE(found.count(mode)) << "not measured";
      EXPECT_EQ(found[mode], "");
      EXPECT_EQ(found[std::string(mode) + " window"], "1");
    }
    EXPECT_EQ(found["minimum"], "1") << "the window can be made smaller than its content";
    // List rows hold a line of the list's font and grow with the scaling; the list shows rows.
    const int row = std::stoi(found["row"]);
    EXPECT_GE(row, std::stoi(found["line"]));
    EXPECT_GE(row, 24 * dpi / 96);
    EXPECT_GE(std::stoi(found["list"]), 4 * row);
    const int status = program.wait_exit();
    EXPECT_TRUE(WIFEXITED(status));
  }
}

// Closing the window at several moments of a column split whose rows spill to temporary files:
// nothing temporary stays, every file under an output's name is the output a whole split writes,
// and an output folder the run made and wrote nothing into is gone.
TEST(ProgramBinary, ClosingTheWindowDuringASpillingColumnSplitLeavesOnlyCompleteOutputs) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  // Text: 100 values in about 40 MB, which spills in batches of 8 MB. Workbook: 40 values in about
  // 160 MB of cells, past the half of the window's budget of 256 MB at which stored rows spill.
  std::string text = "键,序号,内容\r\n";
  const std::string pad(60, 'x');
  for (int i = 0; i < 550'000; ++i)
    text.append("k")
        .append(std::to_string(i % 100))
        .append(",")
        .append(std::to_string(i))
        .append(",")
        .append(pad)
        .append("\r\n");
  const std::string csv = dir.write("big.csv", text);
  text.clear();
  std::string block;
  for (int k = 0; k < 40; ++k) {
    block += "<row><c t=\"inlineStr\"><is><t>k" + std::to_string(k) + "</t></is></c><c t=\"inlineStr\"><is><t>" +
             std::string(4000, static_cast<char>('a' + k % 26)) + "</t></is></c></row>";
  }
  testing::WorkbookSpec spec;
  spec.sheets = {{"表", "", "", "worksheet"}};
  const std::string book = dir.file("big.xlsx");
  testing::make_workbook(spec)
      .repeated_part("xl/worksheets/sheet1.xml",
                     R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
                     R"(<row><c t="inlineStr"><is><t>键</t></is></c><c t="inlineStr"><is><t>内容</t></is></c></row>)",
                     block, 1000, "</sheetData></worksheet>")
      .write(book);

  struct Moment {
    const char* name;
    std::size_t temporaries;  // closed once the output folder holds this many temporary files
    bool output;              // or once an output stands under its name
  };
  const Moment first_spill{"first spill file", 1, false}, amid_spilling{"amid spilling", 30, false},
      first_output{"first output", 0, true};
  struct Split {
    const char* name;
    std::string input;
    std::string settings;  // Tcl that sets the window's mode and its boxes
    std::string_view mode;
    long long rows;
    std::vector<Moment> moments;
  };
  // At most 300 outputs, so that the window starts without asking.
  const Split splits[] = {
      {"text by column",
       csv,
       "set ::app::mode col; set ::app::col 键",
       MODE_COL,
       1000,
       {first_spill, amid_spilling, first_output}},
      {"text by column then rows",
       csv,
       "set ::app::mode col_then_rows; set ::app::col 键; set ::app::rows 2000; set ::app::header 1",
       MODE_COL_THEN_ROWS,
       2000,
       {first_spill, first_output}},
      // Its rows spill only near the end of reading, once.
      {"workbook by column", book, "set ::app::mode col; set ::app::col 键", MODE_COL, 1000, {first_spill}},
  };
  // The names in a folder, none when it is missing.
  const auto names_in = [](const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
      names.push_back(it->path().filename().string());
    return names;
  };
  for (const auto& split : splits) {
    SCOPED_TRACE(split.name);
    // The whole split, for comparison, made beside a copy of the input when first needed.
    TempDir whole;
    const auto whole_split = [&] {
      const std::string whole_input = whole.file(file_name_of(split.input));
      if (std::filesystem::exists(whole_input)) return;
      std::filesystem::copy_file(split.input, whole_input);
      SplitSettings settings;
      settings.mode = std::string(split.mode);
      settings.col_input = "键";
      settings.rows_per_file = split.rows;
      settings.header_rows = 1;
      split_one_file_by_mode(whole_input, settings, [](const std::string&) {});
    };
    const std::string output = stem_of(split.input) + "_split";
    for (const auto& moment : split.moments) {
      SCOPED_TRACE(moment.name);
      std::filesystem::remove_all(dir.file(output));
      Started started;
      ASSERT_TRUE(started.up()) << "the program cannot be reached by its name";
      Program& program = started.program();
      Remote& remote = started.remote();
      remote.send("::app::on_drop " + tcl::Obj::list({tcl::Obj::list({split.input}).str()}).str());
      remote.send(split.settings);
      remote.send_async(".bot.start invoke");
      for (int i = 0; i < 3000 && remote.send(".bot.start cget -state") != "disabled"; ++i)
        std::this_thread::sleep_for(10ms);
      ASSERT_EQ(remote.send(".bot.start cget -state"), "disabled") << "the run did not start";
      for (int i = 0; i < 60'000 && (i % 100 != 0 || remote.send(".bot.start cget -state") == "disabled"); ++i) {
        const auto names = names_in(dir.file(output));
        const std::size_t temporaries = static_cast<std::size_t>(std::count_if(
            names.begin(), names.end(), [](const std::string& n) { return n.starts_with(".tessaline-"); }));
        if (moment.output ? temporaries < names.size() : temporaries >= moment.temporaries) break;
        std::this_thread::sleep_for(1ms);
      }
      remote.send_async("destroy .");
      const int status = program.wait_exit();
      ASSERT_TRUE(WIFEXITED(status)) << "the program did not end normally";
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
      if (!std::filesystem::exists(dir.file(output))) continue;
      const auto names = names_in(dir.file(output));
      EXPECT_FALSE(names.empty()) << "an output folder the run made and wrote nothing into stays";
      for (const auto& name : names) {
        if (name.starts_with(".tessaline-")) continue;  // counted above
        SCOPED_TRACE(name);
        whole_split();
        const std::string got = dir.file(output + "/" + name), want = whole.file(output + "/" + name);
        if (name.ends_with(".csv")) {
          EXPECT_EQ(testing::read_bytes(got), testing::read_bytes(want));
        } else {
          // A workbook carries its time of writing: its sheets are compared.
          ZipArchive a(got, name), b(want, name);
          EXPECT_EQ(a.read_all("xl/worksheets/sheet1.xml"), b.read_all("xl/worksheets/sheet1.xml"));
        }
      }
    }
  }
}


// ---- The window on laptop screens, and as people click and type ----

// A virtual screen of a given size and resolution whose windows openbox manages, with a strip at
// the bottom kept free as a task bar keeps it. The window manager ends with this process.
class Desk {
 public:
  Desk(int width, int height, int dpi, int taskbar) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string rc = config_.write("rc.xml", "<?xml version=\"1.0\"?>\n"
                                                    "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
                                                    "<margins><top>0</top><bottom>" +
                                                        std::to_string(taskbar) +
                                                        "</bottom><left>0</left><right>0</right></margins>"
                                                        "</openbox_config>\n");
    // A server that comes up without its window manager is replaced; no Tk client has used it yet.
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
      server_.emplace(dpi, size);
      if (server_->display().empty()) continue;
      const pid_t manager = start_manager(rc);
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (manager > 0 && !ready_ && std::chrono::steady_clock::now() < deadline) {
        // Ready once the window manager publishes the work area.
        ready_ = run_and_read("DISPLAY=" + server_->display() + " timeout 5 xprop -root _NET_WORKAREA 2>/dev/null")
                     .find(" = ") != std::string::npos;
        if (!ready_) std::this_thread::sleep_for(20ms);
      }
      if (!ready_ && manager > 0) {
        kill(manager, SIGTERM);
        waitpid(manager, nullptr, 0);
      }
    }
  }
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;
  // "" when no server with its window manager came up.
  std::string display() const { return ready_ ? server_->display() : ""; }
  XServer& server() { return *server_; }

 private:
  // openbox on the server, ending when this process ends. Only async-signal-safe calls between
  // fork and exec.
  pid_t start_manager(const std::string& rc) {
    std::string display = "DISPLAY=" + server_->display();
    std::vector<std::string> args = {"openbox", "--config-file", rc};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).substr(0, 8) != "DISPLAY=") envp.push_back(*e);
    envp.push_back(display.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      execvpe(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    return pid;
  }

  TempDir config_;
  std::optional<XServer> server_;
  bool ready_ = false;
};

// Waits until the program's window keeps the same place and size for a moment (a window manager
// answers requests in its own time), and gives them.
std::string settled_geometry(Remote& remote) {
  std::string last;
  for (int i = 0, same = 0; i < 300 && same < 5; ++i) {
    const std::string now = remote.send("update; list [winfo rootx .] [winfo rooty .] [winfo width .] [winfo height .]");
    same = now == last ? same + 1 : 0;
    last = now;
    std::this_thread::sleep_for(40ms);
  }
  return last;
}

// The buttons of the window that are not inside the work area (x, y, width, height) or that
// another window covers at their centre, one line each.
constexpr const char* kOffscreenButtons = R"(proc ::offscreen {w area} {
  lassign $area ax ay aw ah
  set out {}
  foreach c [winfo children $w] {
    if {[winfo class $c] in {TButton TRadiobutton} && [winfo ismapped $c]} {
      set x [winfo rootx $c]; set y [winfo rooty $c]; set cw [winfo width $c]; set ch [winfo height $c]
      if {$x < $ax || $y < $ay || $x + $cw > $ax + $aw || $y + $ch > $ay + $ah || $ch < [winfo reqheight $c]} {
        lappend out "$c at ${cw}x${ch}+$x+$y"
      } elseif {[winfo containing [expr {$x + $cw / 2}] [expr {$y + $ch / 2}]] ne $c} {
        lappend out "$c covered"
      }
    }
    lappend out {*}[::offscreen $c $area]
  }
  return $out
})";

TEST(ProgramBinary, EveryButtonStaysOnLaptopScreensAtEverySizeOfTheWindow) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  struct Case {
    const char* name;
    int width, height, dpi, taskbar;
  };
  const Case cases[] = {
      {"1920x1080 at 150 %", 1920, 1080, 144, 48},
      {"1366x768 at 100 %", 1366, 768, 96, 40},
      {"2560x1440 at 200 %", 2560, 1440, 192, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk(c.width, c.height, c.dpi, c.taskbar);
    ASSERT_FALSE(desk.display().empty()) << "no X server with a window manager";
    Program program({"DISPLAY=" + desk.display()});
    Remote remote(desk.server());
    ASSERT_TRUE(remote.find(program.pid()));
    remote.send(kOffscreenButtons);
    const std::string area = "0 0 " + std::to_string(c.width) + " " + std::to_string(c.height - c.taskbar);
    const struct {
      const char* name;
      const char* script;
    } sizes[] = {
        {"as opened", ""},
        {"maximised", "wm attributes . -zoomed 1"},
        {"at its minimum size", "wm attributes . -zoomed 0; update; wm geometry . [join [wm minsize .] x]"},
    };
    for (const auto& size : sizes) {
      SCOPED_TRACE(size.name);
      remote.send(size.script);
      settled_geometry(remote);
      for (const char* mode : {"col", "rows", "col_then_rows"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(remote.send("set ::app::mode " + std::string(mode) + "; ::app::_sync_mode; update; ::offscreen . {" +
                              area + "}"),
                  "");
      }
    }
    // A real click reaches 开始拆分, which asks for files.
    remote.send("set ::app::mode col; ::app::_sync_mode; update");
    const auto [x, y] = centre_of(remote, ".bot.start");
    std::system(("DISPLAY=" + desk.display() + " xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                 " click 1")
                    .c_str());
    std::string shown;
    for (int i = 0; i < 300 && shown.empty(); ++i) {
      std::this_thread::sleep_for(20ms);
      shown = remote.send("if {[winfo exists .__tk__messagebox]} {.__tk__messagebox.msg cget -text}");
    }
    EXPECT_EQ(shown, texts::NEED_FILES);
    remote.send_async(".__tk__messagebox.ok invoke");
    remote.send_async("destroy .");
    program.wait_exit();
  }
}

TEST(ProgramBinary, AtTwiceTheResolutionIndicatorsAndArrowsAreTwiceAsLarge) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  std::map<int, std::string> sizes;
  for (const int dpi : {96, 192}) {
    Desk desk(3000, 2000, dpi, 0);
    ASSERT_FALSE(desk.display().empty()) << "no X server with a window manager";
    Program program({"DISPLAY=" + desk.display()});
    Remote remote(desk.server());
    ASSERT_TRUE(remote.find(program.pid()));
    sizes[dpi] = remote.send(
        "lmap {style option} {TRadiobutton -indicatordiameter TSpinbox -arrowsize TCombobox -arrowsize"
        " TScrollbar -arrowsize} {ttk::style lookup $style $option}");
    remote.send_async("destroy .");
    program.wait_exit();
  }
  const auto at96 = tcl::Interp().split_list(sizes[96]);
  const auto at192 = tcl::Interp().split_list(sizes[192]);
  ASSERT_EQ(at96.size(), 4u) << sizes[96];
  ASSERT_EQ(at192.size(), 4u) << sizes[192];
  for (std::size_t i = 0; i < at96.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::stoi(at192[i]), 2 * std::stoi(at96[i]));
  }
}

// A delimited-text file of rows "00000000,abcdefgh" under the header "id,value": large enough
// that reading it takes a while.
std::string write_rows_csv(TempDir& dir, const std::string& name, long long rows, int groups = 0) {
  const std::string path = dir.file(name);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return path;
  std::string block = groups ? "k,id,value\r\n" : "id,value\r\n";
  char row[48];
  for (long long i = 0; i < rows; ++i) {
    if (groups) std::snprintf(row, sizeof row, "g%d,%08lld,abcdefgh\r\n", static_cast<int>(i % groups), i);
    else std::snprintf(row, sizeof row, "%08lld,abcdefgh\r\n", i);
    block += row;
    if (block.size() > (1u << 20)) {
      std::fwrite(block.data(), 1, block.size(), f);
      block.clear();
    }
  }
  std::fwrite(block.data(), 1, block.size(), f);
  std::fclose(f);
  return path;
}

// The text of the message box on show, or "" when none is.
std::string message_shown(Remote& remote) {
  return remote.send("if {[winfo exists .__tk__messagebox]} {.__tk__messagebox.msg cget -text}");
}
std::string wait_for_message(Remote& remote) {
  std::string shown;
  for (int i = 0; i < 3000 && (shown = message_shown(remote)).empty(); ++i) std::this_thread::sleep_for(10ms);
  return shown;
}

// 开始拆分 starts the run at once: the first file is read once, by the run, which asks about its
// many outputs before it places any; 预估输出 reads it on a thread of its own under the busy cursor.
TEST(ProgramBinary, TheFirstFileIsReadOnceAndTheWindowKeepsAnswering) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  constexpr long long kRows = 8'000'000;
  const std::string big = write_rows_csv(dir, "big.csv", kRows);
  Started started;
  ASSERT_TRUE(started.up()) << "the program cannot be reached by its name";
  Program& program = started.program();
  Remote& remote = started.remote();
  remote.send("::app::on_drop " + tcl::Obj::list({tcl::Obj::list({big}).str()}).str());
  // Every row its own value: the estimate reads the whole file.
  remote.send("set ::app::col id");
  const std::string rows = std::to_string(kRows);
  struct Case {
    const char* button;
    std::string message;
    const char* answer;
  };
  // The run: at once it shows the file in the log, the bar from 0 and 停止 enabled (on a smaller
  // file, as the run keeps every row of its values).
  const std::string run_rows = "200000";
  remote.send("::app::clear_list; ::app::on_drop " +
              tcl::Obj::list({tcl::Obj::list({write_rows_csv(dir, "run.csv", 200'000)}).str()}).str());
  remote.send(".bot.prog configure -value 0.7");
  const auto clicked = std::chrono::steady_clock::now();
  remote.send_async(".bot.start invoke");
  std::string shown;
  for (int i = 0; i < 3000 && shown != "{处理：run.csv\n} normal"; ++i) {
    shown = remote.send("list [.bot.logf.log get 1.0 end-1c] [.bot.stop cget -state]");
    if (shown == "{处理：run.csv\n} normal") break;
    std::this_thread::sleep_for(5ms);
  }
  RecordProperty("shown_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - clicked)
                                                  .count()));
  EXPECT_EQ(shown, "{处理：run.csv\n} normal");
  EXPECT_LT(std::stod(remote.send(".bot.prog cget -value")), 0.7) << "the bar starts again from 0";
  EXPECT_EQ(wait_for_message(remote), "预计总输出约 " + run_rows + " 份，是否继续？");
  remote.send_async(".__tk__messagebox.no invoke");
  for (int i = 0; i < 1000 && remote.send(".bot.start cget -state") != "normal"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(log_of(remote), "处理：run.csv\n已取消：预计总输出约 " + run_rows + " 份，未写出任何文件\n");
  EXPECT_EQ(testing::list_folder(dir.path()), (std::vector<std::string>{"big.csv", "run.csv"}));
  remote.send(".bot.logf.log configure -state normal; .bot.logf.log delete 1.0 end; "
              ".bot.logf.log configure -state disabled");
  remote.send("::app::clear_list; ::app::on_drop " + tcl::Obj::list({tcl::Obj::list({big}).str()}).str());

  const Case cases[] = {
      {".mid.bar.estimate", "估算：首个文件约 " + rows + " 份；\n按同等规模估算总计约 " + rows + " 份。", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    remote.send_async(std::string(c.button) + " invoke");
    // While the file is read the window answers, under the busy cursor, and a second click on
    // either button does nothing.
    bool answered_while_reading = false;
    std::string probe;
    for (int i = 0; i < 3000; ++i) {
      probe = remote.send("list [winfo exists .__tk__messagebox] [tk busy status .mid] [.bot cget -cursor]");
      if (probe == "0 1 watch" && !answered_while_reading) {
        answered_while_reading = true;
        remote.send_async(".bot.start invoke; .mid.bar.estimate invoke");
      }
      if (probe.starts_with("1")) break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(answered_while_reading) << probe;
    EXPECT_EQ(wait_for_message(remote), c.message);
    remote.send_async(".__tk__messagebox." + std::string(c.answer) + " invoke");
    for (int i = 0; i < 300 && !message_shown(remote).empty(); ++i) std::this_thread::sleep_for(10ms);
    // Only the one question: nothing else is under way or shown, and no run started.
    EXPECT_EQ(remote.send("update; list [winfo exists .__tk__messagebox] [tk busy status .mid] [.bot cget -cursor]"),
              "0 0 {}");
    EXPECT_EQ(log_of(remote), "");
    EXPECT_EQ(remote.send(".bot.start cget -state"), "normal");
  }
  remote.send_async("destroy .");
  program.wait_exit();
}

TEST(ProgramBinary, DuringARunColumnDetectionIsLockedWithTheOtherInputs) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  const std::string big = write_rows_csv(dir, "big.csv", 4'000'000);
  Started started;
  ASSERT_TRUE(started.up()) << "the program cannot be reached by its name";
  Program& program = started.program();
  Remote& remote = started.remote();
  remote.send("::app::on_drop " + tcl::Obj::list({tcl::Obj::list({big}).str()}).str());
  remote.send("set ::app::mode col_then_rows; ::app::_sync_mode; set ::app::col value; set ::app::rows 1000000");
  remote.send_async(".bot.start invoke");
  std::string states;
  for (int i = 0; i < 3000 && !states.starts_with("normal"); ++i) {
    std::this_thread::sleep_for(10ms);
    states = remote.send("list [.bot.stop cget -state] [.top.col.detect cget -state] [.top.col.entry cget -state]");
  }
  EXPECT_EQ(states, "normal disabled disabled");
  remote.send_async(".top.col.detect invoke");
  EXPECT_EQ(remote.send("update; set ::app::col"), "value");
  remote.send_async("if {[winfo exists .__tk__messagebox]} {.__tk__messagebox.ok invoke}");
  remote.send(".bot.stop invoke");
  wait_for_summary(remote);
  for (int i = 0; i < 500 && remote.send(".bot.start cget -state") != "normal"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(remote.send(".top.col.detect cget -state"), "normal");
  remote.send_async("destroy .");
  program.wait_exit();
}

TEST(ProgramBinary, TheToolkitsOwnDialogsSpeakChineseWhateverTheLocale) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Started started({"LANG=C", "LC_ALL=C", "LANGUAGE="});
  ASSERT_TRUE(started.up()) << "the program cannot be reached by its name";
  Program& program = started.program();
  Remote& remote = started.remote();
  remote.send(R"(proc ::texts {w} {
    set out {}
    foreach c [winfo children $w] {
      if {![catch {$c cget -text} t] && $t ne {}} { lappend out $t }
      lappend out {*}[::texts $c]
    }
    return $out
  })");
  struct Case {
    const char* button;
    const char* dialog;
    const char* close;
    std::vector<std::string> texts;  // among the dialog's texts
  };
  const Case cases[] = {
      {".bot.start", ".__tk__messagebox", ".__tk__messagebox.ok invoke", {"确定"}},
      {".mid.bar.add", ".__tk_filedialog", ".__tk_filedialog.contents.f2.cancel invoke", {"打开", "取消"}},
      {".mid.bar.folder", ".__tk_choosedir", ".__tk_choosedir.contents.f2.cancel invoke", {"确定", "取消"}},
  };
  const std::vector<std::string> english = {"OK", "Cancel", "Open", "Yes", "No"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog);
    remote.send_async(std::string(c.button) + " invoke");
    std::string texts;
    for (int i = 0; i < 500 && texts.empty(); ++i) {
      std::this_thread::sleep_for(10ms);
      texts = remote.send("if {[winfo exists " + std::string(c.dialog) + "]} {::texts " + c.dialog + "}");
    }
    const auto shown = tcl::Interp().split_list(texts);
    for (const auto& t : c.texts) EXPECT_THAT(shown, ::testing::Contains(::testing::HasSubstr(t))) << texts;
    for (const auto& t : english) EXPECT_THAT(shown, ::testing::Not(::testing::Contains(t))) << texts;
    remote.send_async(c.close);
    for (int i = 0; i < 300 && remote.send("winfo exists " + std::string(c.dialog)) == "1"; ++i)
      std::this_thread::sleep_for(10ms);
  }
  remote.send_async("destroy .");
  program.wait_exit();
}

// The screen position of the centre of a row of the file list.
std::pair<int, int> centre_of_row(Remote& remote, int index) {
  const auto box = tcl::Interp().split_list(remote.send(".mid.tree bbox [lindex [.mid.tree children {}] " +
                                                        std::to_string(index) + "]"));
  const auto [tree_x, tree_y] = centre_of(remote, ".mid.tree");
  const int left = tree_x - std::stoi(remote.send("winfo width .mid.tree")) / 2;
  const int top = tree_y - std::stoi(remote.send("winfo height .mid.tree")) / 2;
  return {left + std::stoi(box.at(0)) + std::stoi(box.at(2)) / 2, top + std::stoi(box.at(1)) + std::stoi(box.at(3)) / 2};
}

TEST(ProgramBinary, RightClickActsOnTheRowUnderThePointer) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  const std::vector<std::string> files = {dir.write("big30.xlsx", "x"), dir.write("订单.csv", "k\n1\n"),
                                          dir.write("c.csv", "k\n1\n")};
  Started started;
  ASSERT_TRUE(started.up()) << "the program cannot be reached by its name";
  Program& program = started.program();
  Remote& remote = started.remote();
  struct Case {
    const char* name;
    std::vector<int> selected;  // before the right click
    int clicked;
    std::string removed_leaves;  // the list after 删除选中
  };
  const Case cases[] = {
      {"a row outside the selection", {0}, 1, files[0] + "|" + files[2]},
      {"a row inside the selection", {0, 2}, 2, files[1]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remote.send("::app::clear_list; ::app::on_drop " + tcl::Obj::list({tcl::Obj::list(files).str()}).str());
    std::string rows;
    for (int i : c.selected) rows += " [lindex [.mid.tree children {}] " + std::to_string(i) + "]";
    remote.send(".mid.tree selection set [list" + rows + "]; update");
    const auto [x, y] = centre_of_row(remote, c.clicked);
    xdotool(started.display(), "mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 3");
    for (int i = 0; i < 300 && remote.send("winfo ismapped .menu") != "1"; ++i) std::this_thread::sleep_for(10ms);
    // The menu's first entry, 删除选中, as the user picks it.
    remote.send_async(".menu invoke 0; .menu unpost");
    EXPECT_EQ(listed_paths(remote), c.removed_leaves);
  }
  remote.send_async("destroy .");
  program.wait_exit();
}

TEST(ProgramBinary, KeysWorkAsOnEveryDesktop) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  const std::string small = dir.write("city.csv", "city,n\r\nbj,1\r\n");
  Desk desk(1600, 1200, 96, 0);
  ASSERT_FALSE(desk.display().empty()) << "no X server with a window manager";
  Program program({"DISPLAY=" + desk.display()});
  Remote remote(desk.server());
  ASSERT_TRUE(remote.find(program.pid()));
  settled_geometry(remote);
  const Hands hands{desk.display(), remote};
  const auto key = [&](const std::string& keys) { hands.key(keys); };
  const auto click = [&](const std::string& widget) { hands.click(widget); };

  // Return presses the focused button: 开始拆分 with an empty list asks for files; Escape closes
  // the box.
  click(".bot.logf.log");
  remote.send("focus .bot.start");
  key("key Return");
  EXPECT_EQ(wait_for_message(remote), texts::NEED_FILES);
  key("key Escape");
  for (int i = 0; i < 300 && !message_shown(remote).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(message_shown(remote), "");

  // Escape answers the question No: nothing is written.
  std::string many = "k\r\n";
  for (int i = 0; i < 301; ++i) many += "1\r\n";
  remote.send("::app::on_drop " + tcl::Obj::list({tcl::Obj::list({dir.write("many.csv", many)}).str()}).str());
  remote.send("set ::app::mode rows; ::app::_sync_mode; set ::app::rows 1; set ::app::header 0");
  remote.send_async(".bot.start invoke");
  EXPECT_EQ(wait_for_message(remote), "预计总输出约 301 份，是否继续？");
  key("key Escape");
  for (int i = 0; i < 300 && !message_shown(remote).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(message_shown(remote), "");
  for (int i = 0; i < 500 && remote.send(".bot.start cget -state") != "normal"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(remote.send("update; list [.bot.start cget -state] [file exists " + dir.file("many_split") + "]"),
            "normal 0");

  // The log pane takes no typing, but its text can be selected and copied.
  remote.send("::app::clear_list; ::app::on_drop " + tcl::Obj::list({tcl::Obj::list({small}).str()}).str());
  remote.send("set ::app::mode col; ::app::_sync_mode; set ::app::col city");
  remote.send_async(".bot.start invoke");
  const std::string log = wait_for_summary(remote);
  for (int i = 0; i < 500 && remote.send(".bot.start cget -state") != "normal"; ++i) std::this_thread::sleep_for(10ms);
  click(".bot.logf.log");
  key("type --delay 5 abc");
  key("key Return BackSpace Delete");
  EXPECT_EQ(log_of(remote), log);
  key("key ctrl+a");
  EXPECT_EQ(remote.send(".bot.logf.log get sel.first sel.last"), log + "\n");
  key("key ctrl+c");
  EXPECT_EQ(remote.send("clipboard get"), log + "\n");

  // Ctrl+A in a text box selects all its text.
  click(".top.col.entry");
  key("key End");
  key("type --delay 5 xyz");
  key("key ctrl+a");
  EXPECT_EQ(remote.send(".top.col.entry selection present"), "1");
  EXPECT_EQ(remote.send("list [.top.col.entry index sel.first] [.top.col.entry index sel.last]"), "0 7");

  remote.send_async("destroy .");
  program.wait_exit();
}

// Runs the list and gives the progress bar's value at each output line ("->") of the log, noted
// inside the program as the line goes in: sampling from outside can miss the moment when a busy
// machine lets the program take several updates at once.
std::vector<double> bar_at_outputs(Remote& remote) {
  remote.send("set ::bar_at_outputs {}");
  if (remote.send("trace info execution .bot.logf.log").empty()) {
    remote.send(
        "trace add execution .bot.logf.log enter {apply {{command op} {"
        "if {[lindex $command 1] eq {insert} && [string first { -> } [lindex $command 3]] >= 0} {"
        "lappend ::bar_at_outputs [.bot.prog cget -value]}}}}");
  }
  const std::string before = log_of(remote);
  remote.send_async(".bot.start invoke");
  wait_for_summary(remote, before);
  for (int i = 0; i < 500 && remote.send(".bot.start cget -state") != "normal"; ++i) std::this_thread::sleep_for(10ms);
  std::vector<double> values;
  for (const std::string& v : tcl::Interp().split_list(remote.send("set ::bar_at_outputs"))) values.push_back(std::stod(v));
  return values;
}

TEST(ProgramBinary, TheBarMovesWithTheWorkOfAColumnSplit) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  // Delimited text: four groups, so reading is nearly all the work and the outputs come at the end.
  const std::string csv = write_rows_csv(dir, "text.csv", 6'000'000, 4);
  // A workbook: forty groups, so the outputs written are most of the work.
  constexpr int kGroups = 40;
  const std::string xlsx = dir.file("book.xlsx");
  {
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(xlsx.c_str(), &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "S");
    worksheet_write_string(ws, 0, 0, "k", nullptr);
    worksheet_write_string(ws, 0, 1, "n", nullptr);
    std::vector<std::string> keys;
    for (int g = 0; g < kGroups; ++g) keys.push_back(std::string(1, 'g').append(std::to_string(g)));
    for (int r = 1; r <= 200'000; ++r) {
      worksheet_write_string(ws, static_cast<lxw_row_t>(r), 0, keys[static_cast<std::size_t>(r % kGroups)].c_str(),
                             nullptr);
      worksheet_write_number(ws, static_cast<lxw_row_t>(r), 1, r, nullptr);
    }
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
  }
  Started started;
  ASSERT_TRUE(started.up()) << "the program cannot be reached by its name";
  Program& program = started.program();
  Remote& remote = started.remote();
  remote.send("set ::app::col k");

  // Text: the bar passes three quarters while the file is still being read.
  remote.send("::app::on_drop " + tcl::Obj::list({tcl::Obj::list({csv}).str()}).str());
  std::vector<double> seen = bar_at_outputs(remote);
  ASSERT_FALSE(seen.empty());
  EXPECT_GT(seen.front(), 0.75);

  // Workbook: the first eighth of the outputs written comes well before half of the bar (the
  // writers may be a few outputs ahead of the log).
  remote.send("::app::clear_list; ::app::on_drop " + tcl::Obj::list({tcl::Obj::list({xlsx}).str()}).str());
  seen = bar_at_outputs(remote);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kGroups));
  EXPECT_LT(seen[kGroups / 8 - 1], 0.45);
  remote.send_async("destroy .");
  program.wait_exit();
}

// ---- The output options ----

TEST(ProgramBinary, TheOptionsDialogIsAnsweredAsADialogAndItsChoicesHoldAndLock) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  const std::string input = dir.write("orders.csv", "city,n\r\nbj,1\r\nsh,2\r\nbj,3\r\n");
  // Brackets, braces and a dollar sign: the folder is text, never a script.
  const std::string out = dir.file("out [1] {x} $y");
  std::filesystem::create_directories(fs_path(out));
  Desk desk(1600, 1200, 96, 0);
  ASSERT_FALSE(desk.display().empty()) << "no X server with a window manager";
  Program program({"DISPLAY=" + desk.display()});
  Remote remote(desk.server());
  ASSERT_TRUE(remote.find(program.pid()));
  settled_geometry(remote);
  const Hands hands{desk.display(), remote};
  const auto key = [&](const std::string& keys) { hands.key(keys); };
  const auto click = [&](const std::string& widget) { hands.click(widget); };
  const auto wait_until = [&](const std::string& script, const std::string& value) {
    std::string now;
    for (int i = 0; i < 500 && (now = remote.send(script)) != value; ++i) std::this_thread::sleep_for(10ms);
    return now;
  };
  const auto open_dialog = [&] {
    click(".bot.options");
    return wait_until("expr {[winfo exists .options] && [winfo ismapped .options]}", "1") == "1";
  };
  const std::string dialog_closed = "winfo exists .options";

  // During a run the dialog does not open. The run is of eight links to one large file, so that
  // it outlasts the checks on a busy machine too; the stop ends it early.
  const std::string big = write_rows_csv(dir, "big.csv", 4'000'000);
  std::vector<std::string> bigs{big};
  for (int k = 2; k <= 8; ++k) {
    const std::string link = dir.file("big" + std::to_string(k) + ".csv");
    std::filesystem::create_hard_link(fs_path(big), fs_path(link));
    bigs.push_back(link);
  }
  remote.send("::app::on_drop " + tcl::Obj::list({tcl::Obj::list(bigs).str()}).str());
  remote.send("set ::app::mode col_then_rows; ::app::_sync_mode; set ::app::col value; set ::app::rows 1000000");
  click(".bot.start");
  EXPECT_EQ(wait_until(".bot.stop cget -state", "normal"), "normal");
  EXPECT_EQ(remote.send(".bot.options cget -state"), "disabled");
  click(".bot.options");
  remote.send("::app::open_options");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(remote.send(dialog_closed), "0");
  ASSERT_EQ(remote.send(".bot.stop cget -state"), "normal") << "the run ended before the checks did";
  click(".bot.stop");
  EXPECT_THAT(wait_for_summary(remote), ::testing::HasSubstr("已停止：big"));
  EXPECT_EQ(wait_until(".bot.options cget -state", "normal"), "normal");

  remote.send("::app::clear_list; set ::app::mode col; ::app::_sync_mode");
  remote.send("::app::on_drop " + tcl::Obj::list({tcl::Obj::list({input}).str()}).str());
  remote.send("set ::app::col city");
  EXPECT_EQ(remote.send("winfo ismapped .bot.optline"), "0");

  // 选项… opens the dialog with the focus in the folder box; 浏览… fills it from the chooser.
  ASSERT_TRUE(open_dialog());
  EXPECT_EQ(remote.send("focus"), ".options.f.dir");
  click(".options.f.browse");
  const std::string chooser = find_window(desk.display(), "--onlyvisible --classname __tk_choosedir");
  ASSERT_FALSE(chooser.empty()) << "the folder chooser did not open";
  xdotool(desk.display(), "windowfocus --sync " + chooser + " type --delay 5 '" + out + "'");
  // The chooser goes into a folder typed with Return, and takes it with a second one.
  for (int i = 0; i < 5 && remote.send("winfo exists .options.__tk_choosedir") == "1"; ++i) {
    xdotool(desk.display(), "windowfocus --sync " + chooser + " key Return");
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(wait_until("set ::app::opt_dir", out), out);
  click(".options.f.format.xlsx");
  EXPECT_EQ(remote.send("set ::app::opt_format"), "xlsx");
  // Return answers OK.
  remote.send("focus .options.f.dir");
  key("key Return");
  EXPECT_EQ(wait_until(dialog_closed, "0"), "0");
  const std::string line = "选项：输出到 " + out + "；输出 XLSX";
  EXPECT_EQ(remote.send("update; list [winfo ismapped .bot.optline] [.bot.optline cget -text]"),
            tcl::Obj::list({"1", line}).str());

  // Escape leaves the choices as they were, as the next opening shows.
  ASSERT_TRUE(open_dialog());
  click(".options.f.format.csv");
  remote.send("set ::app::opt_dir {}");
  key("key Escape");
  EXPECT_EQ(wait_until(dialog_closed, "0"), "0");
  EXPECT_EQ(remote.send(".bot.optline cget -text"), line);
  ASSERT_TRUE(open_dialog());
  EXPECT_EQ(remote.send("list $::app::opt_dir $::app::opt_format"), tcl::Obj::list({out, "xlsx"}).str());
  click(".options.f.buttons.cancel");
  EXPECT_EQ(wait_until(dialog_closed, "0"), "0");

  // A run with the choices; once it has ended, the chosen folder is offered.
  const std::string before = log_of(remote);
  click(".bot.start");
  EXPECT_THAT(wait_for_summary(remote, before), ::testing::HasSubstr("完成 ✅（共输出 2 个文件）"));
  EXPECT_EQ(wait_until("winfo ismapped .bot.openout", "1"), "1");
  EXPECT_EQ(remote.send(".bot.optline cget -text"), line);
  // The run wrote workbooks into the chosen folder, nothing beside its input.
  EXPECT_EQ(testing::list_folder(out + "/orders_split"),
            (std::vector<std::string>{"orders__bj.xlsx", "orders__sh.xlsx"}));
  EXPECT_FALSE(is_folder(dir.file("orders_split")));

  remote.send_async("destroy .");
  program.wait_exit();
}

// ---- Desktop conventions ----

TEST(ProgramBinary, ASecondLaunchWithFilesHandsThemToTheRunningWindow) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  const std::string odd = dir.write("a [exec touch x] {b} $c;.csv", "k\n1\n");
  const std::string plain = dir.write("订单 2024.csv", "k\n1\n");
  Started started;
  ASSERT_TRUE(started.up()) << "the program cannot be reached by its name";
  Remote& remote = started.remote();
  remote.send("wm iconify .; update");

  // The second launch, as a file manager's "open with" makes it, ends once the window has the files.
  Program second({"DISPLAY=" + started.display()}, {TESSALINE_APP_BINARY, odd, plain});
  ASSERT_GT(second.pid(), 0);
  const int status = second.wait_exit();
  ASSERT_TRUE(WIFEXITED(status)) << "the second launch did not end";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(listed_paths(remote), odd + "|" + plain);
  EXPECT_EQ(remote.send("wm state ."), "normal");
  EXPECT_THAT(remote.names(), ::testing::Not(::testing::Contains(::testing::HasSubstr("#"))));
  EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
  EXPECT_FALSE(std::filesystem::exists("x"));

  // A file already listed is not listed twice; a new one joins the end.
  const std::string third_file = dir.write("c.tsv", "k\n1\n");
  Program third({"DISPLAY=" + started.display()}, {TESSALINE_APP_BINARY, plain, third_file});
  EXPECT_EQ(third.wait_exit(), 0);
  EXPECT_EQ(listed_paths(remote), odd + "|" + plain + "|" + third_file);

  remote.send_async("destroy .");
  started.program().wait_exit();
}

TEST(ProgramBinary, OpeningWithoutAnOpenerSaysSo) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  TempDir empty_bin;
  const std::string input = dir.write("orders.csv", "k\n1\n");
  Started started({"PATH=" + empty_bin.path()});
  ASSERT_TRUE(started.up()) << "the program cannot be reached by its name";
  Remote& remote = started.remote();
  remote.send("::app::on_drop " + tcl::Obj::list({tcl::Obj::list({input}).str()}).str());
  remote.send(".mid.tree selection set [lindex [.mid.tree children {}] 0]");
  remote.send_async("::app::open_containing_folder");
  EXPECT_EQ(wait_for_message(remote), texts::no_opener(dir.path()));
  remote.send_async(".__tk__messagebox.ok invoke");
  remote.send_async("destroy .");
  started.program().wait_exit();
}

TEST(ProgramBinary, ChineseIsDrawnInItsSimplifiedFormsUnderAnEnglishLocale) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  if (run_and_read("fc-list ':lang=zh-cn' family").find("Noto Sans CJK SC") == std::string::npos)
    GTEST_SKIP() << "needs the font Noto Sans CJK SC";
  for (const char* lang : {"C", "en_US.UTF-8"}) {
    SCOPED_TRACE(lang);
    Started started({std::string("LANG=") + lang, std::string("LC_ALL=") + lang, "LANGUAGE="});
    ASSERT_TRUE(started.up()) << "the program cannot be reached by its name";
    Remote& remote = started.remote();
    // The family each named font draws "中" with.
    EXPECT_EQ(remote.send("lsort -unique [lmap f {TkDefaultFont TkTextFont TkMenuFont TkHeadingFont TkTooltipFont"
                          " TkCaptionFont TkSmallCaptionFont TkIconFont} {font actual $f -family -- \\u4e2d}]"),
              "{Noto Sans CJK SC}");
    if (run_and_read("fc-list ':lang=zh-cn' family").find("Noto Sans Mono CJK SC") != std::string::npos) {
      EXPECT_EQ(remote.send("font actual TkFixedFont -family -- \\u4e2d"), "Noto Sans Mono CJK SC");
    }
    remote.send_async("destroy .");
    started.program().wait_exit();
  }
}

TEST(ProgramBinary, AMessageBoxKeepsTheKeyboardWhenTheWindowIsClicked) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Desk desk(1600, 1200, 96, 0);
  ASSERT_FALSE(desk.display().empty()) << "no X server with a window manager";
  Program program({"DISPLAY=" + desk.display()});
  Remote remote(desk.server());
  ASSERT_TRUE(remote.find(program.pid()));
  settled_geometry(remote);
  const Hands hands{desk.display(), remote};
  for (const char* key : {"Return", "Escape"}) {
    SCOPED_TRACE(key);
    remote.send_async(".bot.start invoke");
    ASSERT_EQ(wait_for_message(remote), texts::NEED_FILES);
    std::this_thread::sleep_for(200ms);
    // A click on the main window, beside the box.
    hands.click(".bot.logf.log");
    std::this_thread::sleep_for(200ms);
    remote.send("update");
    hands.key(std::string("key ") + key);
    for (int i = 0; i < 300 && !message_shown(remote).empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(message_shown(remote), "");
    remote.send_async("if {[winfo exists .__tk__messagebox]} {.__tk__messagebox.ok invoke}");
    for (int i = 0; i < 300 && !message_shown(remote).empty(); ++i) std::this_thread::sleep_for(10ms);
  }
  remote.send_async("destroy .");
  program.wait_exit();
}

TEST(ProgramBinary, TheFileChooserOpensAtTheInputsFolderSizedForTheScalingAndSpeaksChinese) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  const std::string input = dir.write("数据/orders.csv", "k\n1\n");
  Started started({"LANG=C", "LC_ALL=C", "LANGUAGE="}, 144);
  ASSERT_TRUE(started.up()) << "the program cannot be reached by its name";
  Remote& remote = started.remote();
  remote.send("::app::on_drop " + tcl::Obj::list({tcl::Obj::list({input}).str()}).str());
  remote.send_async(".mid.bar.add invoke");
  const std::string id = find_window(started.display(), "--onlyvisible --classname __tk_filedialog");
  ASSERT_FALSE(id.empty()) << "the file chooser did not open";
  EXPECT_EQ(remote.send("set ::tk::dialog::file::__tk_filedialog(selectPath)"), dir.file("数据"));
  // At 150 % the list shows about ten rows and its icons are half as large again as the toolkit's.
  EXPECT_EQ(remote.send("list [winfo reqwidth .__tk_filedialog.contents.icons.cHull.canvas]"
                        " [winfo reqheight .__tk_filedialog.contents.icons.cHull.canvas]"
                        " [image width $::tk::Priv(folderImage)] [image height $::tk::Priv(fileImage)]"),
            "720 300 24 24");

  // A file that is not there: the warning is Chinese and titled like every box of the program.
  const std::string missing = dir.file("数据/none.csv");
  xdotool(started.display(), "windowfocus --sync " + id + " type --delay 5 '" + missing + "'");
  xdotool(started.display(), "windowfocus --sync " + id + " key Return");
  const std::string box = ".__tk_filedialog.__tk__messagebox";
  std::string shown;
  for (int i = 0; i < 500 && shown.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    shown = remote.send("if {[winfo exists " + box + "]} {list [wm title " + box + "] [" + box + ".msg cget -text]}");
  }
  EXPECT_EQ(shown, tcl::Obj::list({texts::APP_TITLE, "文件“" + missing + "”不存在。"}).str());
  remote.send_async(box + ".ok invoke");
  remote.send_async(".__tk_filedialog.contents.f2.cancel invoke");
  remote.send_async("destroy .");
  started.program().wait_exit();
}

TEST(ProgramBinary, TheDropDownArrowIsCentredAndGrowsWithTheScaling) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  for (const int dpi : {96, 144, 192}) {
    SCOPED_TRACE(dpi);
    const double factor = dpi / 96.0;
    Started started({}, dpi);
    ASSERT_TRUE(started.up()) << "the program cannot be reached by its name";
    Remote& remote = started.remote();
    const auto box = tcl::Interp().split_list(remote.send(
        "update; set w .top.col.combo; list [winfo rootx $w] [winfo rooty $w] [winfo width $w] [winfo height $w]"));
    ASSERT_EQ(box.size(), 4u);
    const int x = std::stoi(box[0]), y = std::stoi(box[1]), width = std::stoi(box[2]), height = std::stoi(box[3]);
    // The black pixels of the button at the box's right end, from a picture of the screen.
    const int strip = static_cast<int>(16 * factor);
    const std::string pixels = run_and_read("DISPLAY=" + started.display() + " import -window root -crop " +
                                            std::to_string(strip) + "x" + std::to_string(height) + "+" +
                                            std::to_string(x + width - strip) + "+" + std::to_string(y) + " txt:-");
    int top = height, bottom = -1, left = strip, right = -1;
    std::istringstream lines(pixels);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("#000000") == std::string::npos) continue;
      int px = 0, py = 0;
      if (std::sscanf(line.c_str(), "%d,%d:", &px, &py) != 2) continue;
      top = std::min(top, py), bottom = std::max(bottom, py), left = std::min(left, px), right = std::max(right, px);
    }
    ASSERT_GE(bottom, 0) << "no arrow drawn";
    EXPECT_GE(right - left + 1, static_cast<int>(9 * factor) - 1);
    // Its middle within a pixel of the box's middle.
    EXPECT_LE(std::abs((top + bottom) - (height - 1)), 2) << top << ".." << bottom << " of " << height;
    remote.send_async("destroy .");
    started.program().wait_exit();
  }
}

}  // namespace
}  // namespace tessaline
