/*
 * Checks how the program finds the tkdnd extension and decides between a window that takes drops
 * and a plain one. Candidate folders are searched for a pkgIndex.tcl, and the folder holding it is
 * appended to TCLLIBPATH, where Tcl looks for packages. The probe then tries to load the package
 * into a given interpreter and reports which kind of window is possible. The variable belongs to
 * the whole process, so the tests that change it hold a guard that restores it.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/tcl.h"
#include "engine/base/paths.h"
#include "tests/support/display.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::have_display;
using testing::TempDir;
namespace fs = std::filesystem;

// Saves TCLLIBPATH and puts it back afterwards.
class TclLibPathGuard {
 public:
  TclLibPathGuard() {
    // An unset variable leaves saved_ without a value, so that the destructor removes the variable
    // again instead of leaving it empty.
    if (const char* v = std::getenv("TCLLIBPATH")) saved_ = v;
  }
  ~TclLibPathGuard() { set(saved_); }
  static void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    // On Windows, setting an empty value removes the variable, so this covers the unset case too.
    _putenv_s("TCLLIBPATH", value ? value->c_str() : "");
#else
    if (value) setenv("TCLLIBPATH", value->c_str(), 1);
    else unsetenv("TCLLIBPATH");
#endif
  }
  static std::optional<std::string> get() {
    const char* v = std::getenv("TCLLIBPATH");
    // Copies the text, because the pointer from getenv may become invalid once the variable is
    // changed.
    return v ? std::optional<std::string>(v) : std::nullopt;
  }

 private:
  std::optional<std::string> saved_;
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, or the loop would find a match at
  // every step.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The variable is a list separated by blanks, and an entry counts as listed when it is equal as a
// whole: {root}/x does not stand for {root}. When something is appended, the old blanks are
// reduced to single ones; when nothing is, the value keeps every byte. Without an index the result
// is false and the variable stays as it was, set or unset.
TEST(AddToEnv, FindsTheIndexAndExtendsTclLibPath) {
  // {root} stands for the candidate folder.
  struct Case {
    const char* name;
    std::vector<std::string> index_files;
    std::optional<std::string> before;
    bool result;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"unset variable, index at the top", {"pkgIndex.tcl"}, std::nullopt, true, "{root}"},
      {"empty variable", {"pkgIndex.tcl"}, "", true, "{root}"},
      {"blank variable", {"pkgIndex.tcl"}, " \t ", true, "{root}"},
      {"already listed: left byte for byte", {"pkgIndex.tcl"}, "  /x \t {root}   ", true, "  /x \t {root}   "},
      {"appended with single blanks", {"pkgIndex.tcl"}, " /a \t\t /b  ", true, "/a /b {root}"},
      {"a longer entry is another entry", {"pkgIndex.tcl"}, "{root}/x", true, "{root}/x {root}"},
      {"own index before a deeper one",
       {"sub/pkgIndex.tcl", "sub/deeper/pkgIndex.tcl"},
       std::nullopt,
       true,
       "{root}/sub"},
      {"index only deep down", {"a/b/c/pkgIndex.tcl", "a/b/other.tcl"}, std::nullopt, true, "{root}/a/b/c"},
      {"no index anywhere", {"lib/tkdnd.tcl"}, "/keep", false, "/keep"},
      {"no index, variable unset", {"lib/tkdnd.tcl"}, std::nullopt, false, std::nullopt},
  };
  // One guard for the whole table: each case sets its own starting value, and the original comes
  // back when the test ends.
  TclLibPathGuard guard;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = dir.file("tkdnd");
    fs::create_directories(fs_path(root));
    for (const auto& f : c.index_files) dir.write("tkdnd/" + f, "# index\n");
    // The placeholder is filled in here because the temporary folder's name is not known until the
    // case runs.
    TclLibPathGuard::set(c.before ? std::optional(replace_all(*c.before, "{root}", root)) : std::nullopt);
    EXPECT_EQ(add_to_env(root), c.result);
    const auto expected = c.after ? std::optional(replace_all(*c.after, "{root}", root)) : std::nullopt;
    EXPECT_EQ(TclLibPathGuard::get(), expected);
  }
}

TEST(AddToEnv, MissingFolderLeavesTheVariableAlone) {
  TclLibPathGuard guard;
  TempDir dir;
  TclLibPathGuard::set(" /a  /b ");
  // The doubled and outer blanks must survive, which shows that the value is not rewritten at all.
  EXPECT_FALSE(add_to_env(dir.file("absent")));
  EXPECT_EQ(TclLibPathGuard::get(), " /a  /b ");
}

TEST(AddToEnv, WalksDepthFirstInListingOrder) {
  // x holds its index one level deeper than z; whichever the file system lists first wins.
  TclLibPathGuard guard;
  TempDir dir;
  dir.write("c/x/y/pkgIndex.tcl", "");
  dir.write("c/z/pkgIndex.tcl", "");
  std::string first;
  // Only the first entry matters: if it is x, its whole subtree is searched before z, so the
  // deeper index in y wins over the shallower one.
  for (const auto& e : fs::directory_iterator(fs_path(dir.file("c")))) {
    first = utf8_path(e.path().filename());
    break;
  }
  const std::string expected = first == "x" ? dir.file("c/x/y") : dir.file("c/z");
  TclLibPathGuard::set(std::nullopt);
  EXPECT_TRUE(add_to_env(dir.file("c")));
  EXPECT_EQ(TclLibPathGuard::get(), expected);
}

// The one index can be reached just through the link, so finding it would mean that the search had
// followed the link. Not following links also keeps a link back to a parent folder from sending
// the search round in circles.
TEST(AddToEnv, DoesNotEnterLinksToFolders) {
#ifdef _WIN32
  GTEST_SKIP() << "links need extra rights on Windows";
#endif
  TclLibPathGuard guard;
  TempDir dir;
  dir.write("elsewhere/pkgIndex.tcl", "");
  fs::create_directories(fs_path(dir.file("c")));
  fs::create_directory_symlink(fs_path(dir.file("elsewhere")), fs_path(dir.file("c/link")));
  TclLibPathGuard::set(std::nullopt);
  EXPECT_FALSE(add_to_env(dir.file("c")));
  EXPECT_EQ(TclLibPathGuard::get(), std::nullopt);
}

// A hit does not end the search: every candidate with an index is added, in the given order, so
// that Tcl can fall back on a later one.
TEST(InjectTkdndPath, TriesEveryCandidateInOrder) {
  TclLibPathGuard guard;
  TempDir dir;
  const std::string resources = dir.file("res/tkdnd");
  const std::string system = dir.file("sys/tkdnd2.6");
  dir.write("res/tkdnd/linux-x86_64/pkgIndex.tcl", "");
  dir.write("sys/tkdnd2.6/pkgIndex.tcl", "");

  TclLibPathGuard::set(std::nullopt);
  EXPECT_TRUE(inject_tkdnd_path({resources, system}));
  // The first entry is the subfolder holding the index, not the candidate itself, and a single
  // blank separates the two.
  EXPECT_EQ(TclLibPathGuard::get(), resources + "/linux-x86_64 " + system);

  TclLibPathGuard::set(std::nullopt);
  // A missing candidate is passed over, and one hit is enough for the result to be true.
  EXPECT_TRUE(inject_tkdnd_path({dir.file("absent"), system}));
  EXPECT_EQ(TclLibPathGuard::get(), system);

  TclLibPathGuard::set("/kept");
  // With no hit at all, the earlier value stays untouched.
  EXPECT_FALSE(inject_tkdnd_path({dir.file("absent"), dir.file("also-absent")}));
  EXPECT_EQ(TclLibPathGuard::get(), "/kept");
}

TEST(InjectTkdndPath, OffersTheSystemFolderFoundAtBuildTime) {
#ifdef TESSALINE_SYSTEM_TKDND_DIR
  const auto candidates = tkdnd_candidates();
  ASSERT_FALSE(candidates.empty());
  // The system folder must come last, behind the other candidates. Just the last component is
  // compared, so the rest of the path may be spelled differently.
  EXPECT_EQ(fs::path(candidates.back()).filename(), fs::path(TESSALINE_SYSTEM_TKDND_DIR).filename());
#else
  GTEST_SKIP() << "no system tkdnd was found when this was built";
#endif
}

// Each case starts from a fresh interpreter. A missing package still leaves a usable root window,
// whereas an unreachable display leaves none, because Tk itself could not start. Both give the
// same choice and differ in the printed reason.
TEST(ProbeDnd, LoadsTheExtensionIntoTheGivenInterpreterOrFallsBackToAPlainWindow) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  struct Case {
    const char* name;
    std::string package;
    std::vector<std::string> tk_argv;  // Tk's options for the interpreter
    bool tk_started;                   // Tk runs in the interpreter before the probe
    DndChoice expected;
    std::string out;
    bool window_after;  // the interpreter's root window exists after the probe
  };
  // The fallback is announced on standard output, followed by Tcl's own error text and a line end;
  // a successful load prints nothing.
  const std::string fallback = "[tkdnd] 不可用，自动降级为普通 Tk（禁用拖拽）： ";
  const Case cases[] = {
      {"tkdnd loads", "tkdnd", {}, false, {BaseTk::DropCapable, true}, "", true},
      {"tkdnd loads where Tk runs already", "tkdnd", {}, true, {BaseTk::DropCapable, true}, "", true},
      {"no such package: the window stays, plain",
       "tessaline_no_such_package",
       {},
       false,
       {BaseTk::Plain, false},
       fallback + "can't find package tessaline_no_such_package\n",
       true},
#ifndef _WIN32
      {"no display",
       "tkdnd",
       {"-display", ":65534"},
       false,
       {BaseTk::Plain, false},
       fallback + "couldn't connect to display \":65534\"\n",
       false},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tcl::Interp interp;
    interp.init_tcl();
    // Tk reads its options from argv when it starts, so the list must be in place before init_tk
    // or the probe runs. Building it as a Tcl list keeps each option a separate word.
    interp.set_var("argv", tcl::Obj::list(c.tk_argv).str());
    if (c.tk_started) interp.init_tk();
    ::testing::internal::CaptureStdout();
    const DndChoice choice = probe_dnd(interp, c.package);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(choice.base_tk, c.expected.base_tk);
    EXPECT_EQ(choice.dnd_available, c.expected.dnd_available);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(interp.has_main_window(), c.window_after);
    // The package is loaded where the window will live, not in an interpreter of its own.
    if (c.expected.dnd_available) {
      // "package present" raises an error unless the package is already loaded, and unlike
      // "package require" it does not load it.
      EXPECT_NO_THROW(interp.call({"package", "present", c.package}));
    }
    // Close the root window before the interpreter goes. The case without a display has no window
    // to destroy, and the command would fail there.
    if (c.window_after) interp.call({"destroy", "."});
  }
}

}  // namespace
}  // namespace tessaline
