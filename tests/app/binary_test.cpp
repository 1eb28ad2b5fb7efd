// The real program binary, started as a user would start it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/tcl.h"
#include "app/texts.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace tessaline {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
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

// The first window that `xdotool search <criteria>` finds, or "". A single search can fail when
// other windows on the display come and go meanwhile, so it is repeated.
std::string find_window(const std::string& criteria) {
  for (int i = 0; i < 400; ++i) {
    const std::string ids = run_and_read("xdotool search " + criteria + " 2>/dev/null");
    if (!ids.empty()) return ids.substr(0, ids.find('\n'));
    std::this_thread::sleep_for(50ms);
  }
  return "";
}

// The program, started in the background; killed when the test ends early.
class Program {
 public:
  explicit Program(const std::vector<std::string>& env_changes = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& change : env_changes) env.push_back(change);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(TESSALINE_APP_BINARY), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, TESSALINE_APP_BINARY, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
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
  const int status = std::system(("env -u DISPLAY '" + std::string(TESSALINE_APP_BINARY) + "' 2>'" + err_file +
                                  "' >/dev/null")
                                     .c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_EQ(testing::read_bytes(err_file), std::string(texts::NO_DISPLAY) + "\n");
}

TEST(ProgramBinary, ShowsItsWindowWithTheTitle) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  Program program;
  ASSERT_GT(program.pid(), 0);
  const std::string id = find_window("--onlyvisible --pid " + std::to_string(program.pid()) + " --name Tessaline");
  ASSERT_FALSE(id.empty()) << "no window appeared";
  const std::string title = run_and_read("xdotool getwindowname " + id);
  EXPECT_EQ(title, "Tessaline  https://tessaline.example.org\n");
}

// Talks to the running program through Tk's send, as a second Tk application on the display.
class Remote {
 public:
  Remote() {
    interp_.init_tcl();
    interp_.init_tk();
    interp_.call({"wm", "withdraw", "."});
  }
  // The Tk application name of the process, once it has registered.
  bool find(pid_t pid) {
    for (int i = 0; i < 1500; ++i) {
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
  // The request leaves only when this side flushes its connection.
  void send_async(const std::string& script) {
    interp_.call({"send", "-async", name_, script});
    interp_.eval_fixed("update");
  }

 private:
  tcl::Interp interp_;
  std::string name_;
};

TEST(ProgramBinary, SplitsAChosenFileFromStartToEnd) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  const std::string input = dir.write("orders.csv", "city,n\r\nbj,1\r\nsh,2\r\nbj,3\r\n");
  Program program;
  ASSERT_GT(program.pid(), 0);
  Remote remote;
  ASSERT_TRUE(remote.find(program.pid())) << "the program did not come up";

  // The user presses "添加文件", types the file's path into the chooser and presses Return.
  remote.send_async(".mid.bar.add invoke");
  const std::string id = find_window("--onlyvisible --classname __tk_filedialog");
  ASSERT_FALSE(id.empty()) << "the file chooser did not open";
  std::system(("xdotool windowfocus --sync " + id + " type --delay 5 '" + input + "'").c_str());
  std::system(("xdotool windowfocus --sync " + id + " key Return").c_str());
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
  EXPECT_EQ(testing::read_bytes(dir.file("orders_split/orders__bj.csv")), "\xEF\xBB\xBF" "city,n\r\nbj,1\r\nbj,3\r\n");

  remote.send_async("destroy .");
  const int status = program.wait_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProgramBinary, ClosingTheWindowDuringARunEndsTheProgram) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  std::string big = "k,v\r\n";
  for (int i = 0; i < 200000; ++i) big += std::to_string(i % 997) + ",x\r\n";
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) files.push_back(dir.write(std::to_string(i).append(".csv"), big));
  Program program;
  ASSERT_GT(program.pid(), 0);
  Remote remote;
  ASSERT_TRUE(remote.find(program.pid()));
  remote.send("::app::on_drop " + tcl::Obj::list({tcl::Obj::list(files).str()}).str());
  remote.send("set ::app::mode rows; set ::app::rows 100000");
  remote.send_async(".bot.start invoke");
  for (int i = 0; i < 500 && remote.send(".bot.start cget -state") != "disabled"; ++i) std::this_thread::sleep_for(10ms);
  remote.send_async("destroy .");
  const int status = program.wait_exit();
  ASSERT_TRUE(WIFEXITED(status)) << "the program did not end normally";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tessaline
