/*
 * Drives the application's main window through its own Tcl interpreter and checks what the window
 * shows, asks and writes to disk. A test puts its files in a temporary folder, scripts the answers
 * of a fake desktop, presses buttons or calls the window's handlers, then reads widgets, recorded
 * messages and output folders. Runs go on in a worker that queues reports; a test either takes
 * them from the queue itself or lets the event loop deliver them, and which one it picks decides
 * what it can observe in between. A run or estimate must have ended before its results are
 * checked. The options tests add the dialog's widgets on the same fixture.
 */
#include "app/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/texts.h"
#include "engine/base/naming.h"
#include "engine/base/paths.h"
#include "engine/split/dispatch.h"
#include "tests/app/fake_desktop.h"
#include "tests/support/display.h"
#include "tests/support/temp_dir.h"

namespace tessaline {

// The window's run channel, and one run report handed to the window as its poll hands it.
struct AppProbe {
  // Hands out a reference into the window, so it is valid only while that App lives. Tests use it
  // to drain the report queue and to set the running flag without a worker.
  static RunChannel& channel(App& app) { return *app._log_channel; }
  // Goes straight to the window's handler on the calling thread, so a test can look at the widgets
  // between two reports.
  static void handle(App& app, const WorkerMessage& message) { app._handle_message(message); }
  // The settings the run started last was given (the worker hands them to run_batch as they are).
  static const SplitSettings& run_settings(App& app) { return app._run_settings; }
};

namespace {

using testing::FakeDesktop;
using testing::have_display;
using testing::Shown;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr auto INFO = MessageKind::Information;
constexpr auto WARNING = MessageKind::Warning;
constexpr auto ERROR = MessageKind::Error;

// The real main window, with a desktop that records and answers as the test says.
class AppTest : public ::testing::Test {
 protected:
  // SetUp rather than the constructor: a test without a display must be skipped.
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body is not run, so app may stay null here.
    if (!have_display()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    make(BaseTk::Plain);
  }

  // Replaces the window with a fresh one of the given kind. The old window goes first, so two main
  // windows do not exist at once, and settings, list and recorded messages start anew.
  void make(BaseTk kind) {
    app.reset();
    auto fake = std::make_unique<FakeDesktop>();
    // The raw pointer has to be taken before the move, because fake is null afterwards. The window
    // owns the desktop, so this pointer is good only until app is reset.
    desktop = fake.get();
    app = std::make_unique<App>(kind, std::move(fake));
  }

  tcl::Interp& tk() { return app->interp(); }
  // Words go in as separate objects and the command's result comes back as text, which is why
  // numbers and flags are compared as strings such as "1" throughout.
  std::string call(std::initializer_list<tcl::Obj> words) { return tk().call_str(words); }
  std::string cget(const char* widget, const char* option) { return call({widget, "cget", option}); }
  std::string state(const char* widget) { return cget(widget, "-state"); }
  std::string status() { return cget(App::W_STATUS, "-text"); }
  // A Tk text widget keeps a newline of its own at the end; "end-1c" leaves it out, so an empty
  // pane reads as "" and a log line ends with just the newline that was written.
  std::string log_text() { return call({App::W_LOG, "get", "1.0", "end-1c"}); }
  // Tk's update handles pending events of every kind, timers included, not just redrawing. During
  // a run this can let the window handle reports, so avoid it where a test must see the state
  // before them.
  void update() { tk().eval_fixed("update"); }
  // Showing or hiding a row takes effect when Tk next does its layout, so the update comes first.
  // That makes this query one that can move a run forward.
  bool mapped(const char* widget) {
    update();
    return call({"winfo", "ismapped", widget}) == "1";
  }
  // The offset is relative to the widget's parent, so compare only widgets with the same parent.
  // It does no update: the layout must have been brought up to date before.
  int y_of(const char* widget) { return std::stoi(call({"winfo", "y", widget})); }

  // The identifiers come in display order, and the other list helpers rely on that to turn a
  // position into a row.
  std::vector<std::string> row_ids() { return tk().split_list(call({App::W_TREE, "children", ""})); }
  std::vector<std::string> rows() {
    std::vector<std::string> texts;
    for (const auto& id : row_ids()) texts.push_back(call({App::W_TREE, "set", id, "path"}));
    return texts;
  }
  // Replaces the selection rather than adding to it, so an empty vector clears it. Positions count
  // from 0 in the current list; one past the end throws from at(). The order of the positions has
  // no effect on which row is topmost.
  void select_rows(const std::vector<std::size_t>& positions) {
    const auto ids = row_ids();
    std::vector<std::string> chosen;
    for (auto p : positions) chosen.push_back(ids.at(p));
    tk().call({App::W_TREE, "selection", "set", tcl::Obj::list(chosen)});
  }
  // invoke does nothing on a disabled button, as a click would. To reach the handler behind a
  // locked button, use run_command_of.
  void choose_mode(const char* button) { call({button, "invoke"}); }
  void detect_columns() { call({App::W_DETECT, "invoke"}); }
  // Runs a widget's -command script, as the widget would, even when the widget is disabled.
  void run_command_of(const char* widget) { call({"uplevel", "#0", cget(widget, "-command")}); }
  // Runs the script bound to a widget's event with %W standing for target; gives Tcl's return
  // code, "3" when the binding stops the toolkit's own handling of the event.
  std::string run_binding(const char* widget, const char* event, const std::string& target) {
    // Tk fills in %W only when it dispatches a real event, so the replacement is done by hand.
    // catch then turns the outcome into a number: 0 for a normal end, 3 for break.
    const std::string script = call({"bind", widget, event});
    return call({"catch", call({"string", "map", tcl::Obj::list({"%W", target}), script})});
  }
  // Two clicks of the left button at x, y of the file list, as quick as a double click.
  void double_click_list(int x, int y) {
    for (int i = 0; i < 2; ++i) {
      call({"event", "generate", App::W_TREE, "<ButtonPress-1>", "-x", x, "-y", y});
      call({"event", "generate", App::W_TREE, "<ButtonRelease-1>", "-x", x, "-y", y});
    }
  }
  // Handles every report the run left in the queue, one at a time.
  void handle_reports(const std::function<void(const WorkerMessage&)>& after_each = {}) {
    // Returns once the queue is empty, which is not the same as the run being over: a worker still
    // going can add more reports right after.
    while (auto m = AppProbe::channel(*app).queue.try_take()) {
      AppProbe::handle(*app, *m);
      if (after_each) after_each(*m);
    }
  }
  // Writes the linked Tcl variable directly, which works even when the widget showing it is
  // disabled and sends no widget event.
  void set(const char* variable, const std::string& value) { tk().set_var(variable, value); }
  // The start button's handler; the run it starts goes on.
  void start() { app->on_start(); }
  // Handles the run's reports as the window's poll would (its questions included), until the
  // worker has ended.
  void run_to_end() {
    // Reports have to be handled while waiting, since the run may have asked a question whose
    // answer it needs to go on. The bound is 30000 turns of at least 1 ms, so a stuck run fails
    // after half a minute or more instead of hanging.
    for (int i = 0; i < 30000 && app->worker_running(); ++i) {
      handle_reports();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(app->worker_running()) << "the run did not end";
    // The worker can queue its last reports and end between the drain and the check of the loop,
    // so the queue is drained once more.
    handle_reports();
  }
  // The estimate button's handler, and the events of the window until the estimate of the first
  // file has answered.
  void estimate() {
    app->on_estimate();
    answer_estimate();
  }
  void answer_estimate() {
    // Unlike run_to_end, this runs the event loop, because the estimate's answer arrives through
    // it. The loop sleeps only when no event was ready, so a backlog of events is worked off at
    // full speed.
    for (int i = 0; i < 30000 && app->estimating(); ++i) {
      if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(app->estimating()) << "the estimate did not answer";
  }
  // Writes into the log pane, which takes no typing, as an earlier run would have.
  void put_in_log(const std::string& text, bool replacing = false) {
    // A disabled text widget ignores insert and delete even from scripts, so the pane is opened
    // for the change and locked again as the window keeps it.
    call({App::W_LOG, "configure", "-state", "normal"});
    if (replacing) call({App::W_LOG, "delete", "1.0", "end"});
    call({App::W_LOG, "insert", "end", text});
    call({App::W_LOG, "configure", "-state", "disabled"});
  }

  // Waits for the worker's thread to end, without running the event loop, so that the test
  // sees every item of the run in the queue.
  void wait_for_worker() {
    // Up to 3000 waits of 10 ms, about 30 seconds. Nothing is taken from the queue here, so call
    // handle_reports afterwards to bring the window up to date.
    for (int i = 0; i < 3000 && app->worker_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(app->worker_running()) << "the run did not end";
  }
  // Runs the event loop until the log pane shows the run's summary line.
  void pump_until_finished() {
    // The searched text occurs in the summary of a finished, a partly failed and a stopped run
    // alike. A declined run ends with another line, so waiting for it here would time out; use
    // run_to_end there. Starting a run clears the pane, so an earlier summary does not end the
    // wait too soon.
    for (int i = 0; i < 3000 && log_text().find("（共输出 ") == std::string::npos; ++i) {
      tk().process_pending_events();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(log_text().find("（共输出 "), std::string::npos) << "no summary line";
  }

  // The window under test, which owns the desktop that the pointer below refers to.
  std::unique_ptr<App> app;
  FakeDesktop* desktop = nullptr;
};

// ---- Window and settings ----

TEST_F(AppTest, TitleCarriesTheSuffixOnlyWithoutDragAndDrop) {
  // The plain window made by SetUp has both signs of missing drag and drop: the suffix in the
  // title and no drop binding on the list. The second window must lose the one and gain the other.
  EXPECT_EQ(call({"wm", "title", "."}), "Tessaline  https://tessaline.example.org  （拖拽未启用）");
  EXPECT_EQ(call({"bind", App::W_TREE, "<<Drop>>"}), "");
  make(BaseTk::DropCapable);
  EXPECT_EQ(call({"wm", "title", "."}), "Tessaline  https://tessaline.example.org");
  EXPECT_NE(call({"bind", App::W_TREE, "<<Drop>>"}), "");
  EXPECT_EQ(cget(App::W_TREE, "-columns"), "path");
  EXPECT_EQ(call({App::W_TREE, "heading", "path", "-text"}), texts::LIST_HEADING);
}

// The program probes drag-and-drop in the main window's own interpreter: the window it builds there
// is of the kind the probe chose.
TEST_F(AppTest, TheProbeInTheWindowsOwnInterpreterChoosesTheKindOfWindow) {
  struct Case {
    const char* package;
    std::string title;
    bool drop_bound;
    std::string out;
  };
  // The first case needs a tkdnd package that loads on the test machine. The second names a
  // package that does not exist, so the probe falls back to the plain window and says so on
  // standard output.
  const Case cases[] = {
      {"tkdnd", texts::APP_TITLE, true, ""},
      {"tessaline_no_such_package", texts::APP_TITLE + std::string(texts::TITLE_NO_DND_SUFFIX), false,
       "[tkdnd] 不可用，自动降级为普通 Tk（禁用拖拽）： can't find package tessaline_no_such_package\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    app.reset();
    Tcl_Interp* probed = nullptr;
    ::testing::internal::CaptureStdout();
    app = std::make_unique<App>(
        [&](tcl::Interp& t) {
          // Remembers which interpreter the probe was given, to compare it with the window's own
          // below.
          probed = t.get();
          return probe_dnd(t, c.package).base_tk;
        },
        std::make_unique<FakeDesktop>());
    // The leading :: is needed in this namespace: plain testing names tessaline::testing, the
    // project's helpers, and not GoogleTest.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(probed, tk().get());
    EXPECT_EQ(call({"wm", "title", "."}), c.title);
    EXPECT_EQ(call({"bind", App::W_TREE, "<<Drop>>"}) != "", c.drop_bound);
  }
}

TEST_F(AppTest, OpensAtTheMinimumHeight) {
  update();
  EXPECT_EQ(call({"wm", "minsize", "."}), "840 730");
  EXPECT_EQ(call({"winfo", "width", "."}), "1000");
  EXPECT_EQ(call({"winfo", "height", "."}), "730");
}

TEST_F(AppTest, GrowingTheWindowGrowsOnlyTheFileList) {
  update();
  // The window opens 730 high and is made 900 high, so 170 pixels are added. The whole 170 must go
  // to the list, which leaves nothing for the log pane.
  const int tree_before = std::stoi(call({"winfo", "height", App::W_TREE}));
  const std::string log_before = call({"winfo", "height", App::W_LOG});
  call({"wm", "geometry", ".", "1100x900"});
  update();
  EXPECT_EQ(std::stoi(call({"winfo", "height", App::W_TREE})), tree_before + 170);
  EXPECT_EQ(call({"winfo", "height", App::W_LOG}), log_before);
}

TEST_F(AppTest, StartsWithTheDefaults) {
  EXPECT_EQ(tk().get_var(App::V_MODE), "col");
  EXPECT_EQ(tk().get_var(App::V_COL), "");
  EXPECT_EQ(call({App::W_ROWS_SPIN, "get"}), "1000");
  EXPECT_EQ(call({App::W_ROWS_COMBO, "get"}), "1000");
  EXPECT_EQ(call({App::W_HEADER_SPIN, "get"}), "1");
  EXPECT_EQ(call({App::W_HEADER_COMBO, "get"}), "1");
  EXPECT_EQ(call({App::W_SHEET_ENTRY, "get"}), "0");
  EXPECT_EQ(cget(App::W_COL_COMBO, "-values"), "");
  EXPECT_EQ(status(), "拖入 CSV / XLSX / XLSM / XLS，或点“添加文件/文件夹”");
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(cget(App::W_PROG, "-value"), "0");
  EXPECT_EQ(cget(App::W_LOG, "-height"), "8");
  EXPECT_EQ(cget(App::W_LOG, "-wrap"), "word");
  EXPECT_EQ(call({"ttk::style", "theme", "use"}), "default");
  EXPECT_EQ(call({"ttk::style", "lookup", "Treeview", "-rowheight"}), "24");
}

TEST_F(AppTest, ModeButtonsShowAndEnableTheirRows) {
  struct Case {
    const char* button;
    bool column_row;
    const char* col_entry;
    const char* col_combo;
    bool rows_row;
    const char* spins;
    const char* combos;
  };
  // The column mode comes twice, so pressing the button of the mode already chosen is covered too.
  // A combo box is "readonly" when usable, meaning pick but not type, while the other inputs are
  // "normal".
  const Case cases[] = {
      {App::W_MODE_ROWS, false, "disabled", "disabled", true, "normal", "readonly"},
      {App::W_MODE_COL_THEN_ROWS, true, "normal", "readonly", true, "normal", "readonly"},
      {App::W_MODE_COL, true, "normal", "readonly", false, "disabled", "disabled"},
      {App::W_MODE_COL, true, "normal", "readonly", false, "disabled", "disabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    choose_mode(c.button);
    EXPECT_EQ(mapped(App::W_COL_ROW), c.column_row);
    EXPECT_EQ(state(App::W_COL_ENTRY), c.col_entry);
    EXPECT_EQ(state(App::W_COL_COMBO), c.col_combo);
    EXPECT_EQ(mapped(App::W_ROWS_ROW), c.rows_row);
    EXPECT_EQ(state(App::W_ROWS_SPIN), c.spins);
    EXPECT_EQ(state(App::W_HEADER_SPIN), c.spins);
    EXPECT_EQ(state(App::W_ROWS_COMBO), c.combos);
    EXPECT_EQ(state(App::W_HEADER_COMBO), c.combos);
    EXPECT_EQ(state(App::W_SHEET_ENTRY), "normal");
    // Shown rows stand in the order mode, column, row count, sheet; hidden rows take no space.
    int y = y_of(".top.mode");
    const int mode_height = std::stoi(call({"winfo", "height", ".top.mode"}));
    // Tracks the bottom edge of the last row shown. With both rows hidden that would be the mode
    // row; in rows mode it is the row-count row, and the sheet row must start 6 pixels below it. A
    // hidden row that kept its space would push the sheet row further down.
    int expected_sheet_y = y + mode_height;
    for (const auto& [row, shown] : {std::pair{App::W_COL_ROW, c.column_row}, {App::W_ROWS_ROW, c.rows_row}}) {
      if (!shown) continue;
      EXPECT_GT(y_of(row), y);
      y = y_of(row);
      expected_sheet_y = y + std::stoi(call({"winfo", "height", row}));
    }
    EXPECT_EQ(y_of(App::W_SHEET_ROW), expected_sheet_y + 6);
  }
}

TEST_F(AppTest, PresetsFeedTheSpinBoxes) {
  choose_mode(App::W_MODE_ROWS);
  // Setting a combo box from a script changes its text but sends no selection event, so the event
  // that a user's pick would cause is generated by hand on the next line.
  call({App::W_ROWS_COMBO, "set", "500"});
  call({"event", "generate", App::W_ROWS_COMBO, "<<ComboboxSelected>>"});
  EXPECT_EQ(call({App::W_ROWS_SPIN, "get"}), "500");
  // One step up from the preset gives 501 in the variable, while the combo box still shows 500:
  // the preset is copied into the spin box and nothing is copied back.
  call({"ttk::spinbox::Spin", App::W_ROWS_SPIN, 1});
  EXPECT_EQ(tk().get_var(App::V_ROWS), "501");
  EXPECT_EQ(call({App::W_ROWS_COMBO, "get"}), "500");

  call({App::W_HEADER_COMBO, "set", "3"});
  call({"event", "generate", App::W_HEADER_COMBO, "<<ComboboxSelected>>"});
  EXPECT_EQ(tk().get_var(App::V_HEADER), "3");
  EXPECT_EQ(cget(App::W_ROWS_SPIN, "-from"), "1");
  EXPECT_EQ(cget(App::W_ROWS_SPIN, "-to"), "10000000");
  EXPECT_EQ(cget(App::W_HEADER_SPIN, "-from"), "0");
  EXPECT_EQ(cget(App::W_HEADER_SPIN, "-to"), "10");
}

TEST_F(AppTest, ColumnChoiceIsCopiedIntoTheColumnBox) {
  // The second name holds a space and brackets. Passed on as Tcl source it would be split or run
  // as a command, so it must arrive in the entry letter for letter.
  call({App::W_COL_COMBO, "configure", "-values", tcl::Obj::list({"城市", "a [b]"})});
  call({App::W_COL_COMBO, "current", 1});
  call({"event", "generate", App::W_COL_COMBO, "<<ComboboxSelected>>"});
  EXPECT_EQ(call({App::W_COL_ENTRY, "get"}), "a [b]");
}

TEST_F(AppTest, AClickOnAPresetDropDownOpensItsList) {
  choose_mode(App::W_MODE_ROWS);
  update();
  for (const char* combo : {App::W_ROWS_COMBO, App::W_HEADER_COMBO}) {
    SCOPED_TRACE(combo);
    // Code 3 is Tcl's break: the binding has opened the list itself and keeps the toolkit's own
    // click handling from acting on the same click.
    EXPECT_EQ(run_binding(combo, "<Button-1>", combo), "3");
    const std::string popdown = call({"ttk::combobox::PopdownWindow", combo});
    EXPECT_EQ(call({"winfo", "ismapped", popdown}), "1");
    // The list is closed again before the next combo box is tried.
    call({"ttk::combobox::Unpost", combo});
  }
  // A widget that no longer exists must end the binding normally, without an error and without
  // opening anything.
  EXPECT_EQ(run_binding(App::W_ROWS_COMBO, "<Button-1>", ".no.such.widget"), "0");
}

// The real dialogs, answered by a timer the way a user would answer them.
TEST_F(AppTest, RealDialogsCarryTheTitleAndGiveTheAnswers) {
  app.reset();
  // Built without a desktop argument, so the window uses its real dialogs. The fixture's pointer
  // to the fake one is cleared because that object went with the old window.
  app = std::make_unique<App>(BaseTk::Plain);
  desktop = nullptr;
  update();

  // A modal dialog runs its own event loop until it is answered, so the call below would not
  // return by itself. The answer is therefore scheduled first and runs inside that loop 300 ms
  // later, noting title and text before pressing OK.
  tk().eval_fixed(
      "after 300 {set ::seen [list [wm title .__tk__messagebox] [.__tk__messagebox.msg cget -text]];"
      " .__tk__messagebox.ok invoke}");
  estimate();
  EXPECT_EQ(tk().split_list(tk().get_var("::seen")),
            (std::vector<std::string>{texts::APP_TITLE, "请先添加至少一个文件。"}));

  TempDir dir;
  const std::string chosen = dir.write("选中 表.csv", "k\r\n1\r\n");
  // These 301 files and the one chosen above make 302 entries, just over the 300 outputs above
  // which a run asks.
  for (int i = 0; i < 301; ++i) dir.write("x/" + std::to_string(i) + ".csv", "k\r\n1\r\n");
  tk().set_var("::chosen", chosen);
  // The chosen name holds a space, so the script puts it into the entry as a one-element list to
  // have it taken as a single file. The variable is read when the timer fires, as the braces delay
  // its substitution.
  tk().eval_fixed(
      "after 300 {.__tk_filedialog.contents.f2.ent delete 0 end;"
      " .__tk_filedialog.contents.f2.ent insert 0 [list $::chosen];"
      " .__tk_filedialog.contents.f2.ok invoke}");
  app->add_files();
  EXPECT_EQ(rows(), (std::vector<std::string>{chosen}));

  tk().set_var("::folder", dir.file("x"));
  tk().eval_fixed(
      "after 300 {set ::tk::dialog::file::__tk_choosedir(selectPath) $::folder;"
      " .__tk_choosedir.contents.f2.ok invoke}");
  app->add_folder();
  EXPECT_EQ(rows().size(), 302u);

  choose_mode(App::W_MODE_ROWS);
  set(App::V_ROWS, "1");
  tk().eval_fixed(
      "after 300 {set ::seen [list [wm title .__tk__messagebox] [.__tk__messagebox.msg cget -text]];"
      " .__tk__messagebox.no invoke}");
  start();
  // The question is answered with no, which leaves no summary line to wait for, so the start
  // button becoming usable again marks the end.
  for (int i = 0; i < 3000 && state(App::W_START) != "normal"; ++i) {
    tk().process_pending_events();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The single data row of the first file makes one part, and 302 files of one part each give the
  // 302 in the question.
  EXPECT_EQ(tk().split_list(tk().get_var("::seen")),
            (std::vector<std::string>{texts::APP_TITLE, "预计总输出约 302 份，是否继续？"}));
  EXPECT_FALSE(app->worker_running());
  EXPECT_EQ(state(App::W_START), "normal");
}

// ---- File list ----

TEST_F(AppTest, ChosenFilesAreAddedOnceInOrder) {
  TempDir dir;
  const std::string a = dir.write("a.csv", "x\n");
  const std::string b = dir.write("B.XLSX", "x");
  dir.write("notes.doc", "x");
  // Five names give two entries: the .doc is not an accepted type, gone.csv does not exist, and
  // the last is a.csv again with a doubled slash. The upper-case .XLSX counts like the lower-case
  // one.
  desktop->files_to_choose = {b, dir.file("notes.doc"), a, dir.file("gone.csv"), dir.path() + "//a.csv"};
  app->add_files();
  EXPECT_EQ(rows(), (std::vector<std::string>{b, a}));
  EXPECT_EQ(app->files(), rows());
  EXPECT_EQ(status(), "已添加 2 个文件（本次新增 2）");
  desktop->files_to_choose = {a};
  app->add_files();
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(status(), "已添加 2 个文件（本次新增 0）");
  // An empty choice is what cancelling the dialog gives; the status line must stay as it was.
  desktop->files_to_choose = {};
  app->add_files();
  EXPECT_EQ(status(), "已添加 2 个文件（本次新增 0）");
}

TEST_F(AppTest, AFolderGivesItsFirstLevelAcceptedFiles) {
  TempDir dir;
  for (const char* name : {"a.csv", "b.xlsx", "notes.doc", "sub/c.csv"}) dir.write(std::string("in/") + name, "x");
  std::vector<std::string> expected;
  // A directory is listed in no defined order, so the expectation is gathered by the same
  // iteration instead of being written down sorted. The file in sub lies one level too deep and is
  // left out.
  for (const auto& e : fs::directory_iterator(fs_path(dir.file("in")))) {
    const std::string name = utf8_path(e.path().filename());
    if (name == "a.csv" || name == "b.xlsx") expected.push_back(dir.file("in/" + name));
  }
  desktop->folder_to_choose = dir.file("in");
  app->add_folder();
  EXPECT_EQ(rows(), expected);
  EXPECT_EQ(status(), "已添加 2 个文件（本次新增 2）");
  // No folder at all stands for a cancelled chooser, which changes neither the list nor the
  // status.
  desktop->folder_to_choose.reset();
  app->add_folder();
  EXPECT_EQ(status(), "已添加 2 个文件（本次新增 2）");
}

TEST_F(AppTest, DropsAreSplitAsTkListsAndTakenInOrder) {
  TempDir dir;
  const std::string spaced = dir.write("with blank.csv", "x");
  const std::string braced = dir.write("{b}.csv", "x");
  const std::string in_folder = dir.write("in/only.tsv", "x");
  const std::string plain = dir.write("plain.txt", "x");
  // As tkdnd delivers it: a Tcl list of paths.
  const std::string data = tcl::Obj::list({plain, dir.file("in"), in_folder, spaced, braced}).str();
  app->on_drop({data});
  // Five items were dropped and four rows result: the folder gives in/only.tsv in its place, and
  // the same file dropped by itself right after adds nothing.
  EXPECT_EQ(rows(), (std::vector<std::string>{plain, in_folder, spaced, braced}));
  EXPECT_EQ(status(), "已添加 4 个文件（本次新增 4）");

  // Builds the list by hand, with braces only around the path that has a space, to show that the
  // data is read as a Tcl list and not cut at spaces.
  std::string hand_written = "{";
  hand_written.append(dir.file("with blank.csv")).append("} ").append(dir.path()).append("/plain.txt");
  app->on_drop({hand_written});
  EXPECT_EQ(rows().size(), 4u);
  EXPECT_EQ(status(), "已添加 4 个文件（本次新增 0）");
}

TEST_F(AppTest, MalformedDropDataChangesNothing) {
  TempDir dir;
  const std::string a = dir.write("a.csv", "x");
  app->on_drop({tcl::Obj::list({a}).str()});
  const std::string before = status();
  ::testing::internal::CaptureStderr();
  // The opening brace is not closed, so the data is no valid Tcl list. It goes through the
  // registered Tcl command, as a drop does, and the failure must end in a message on standard
  // error with list and status unchanged.
  call({"::app::on_drop", "{" + a + " {unbalanced"});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rows(), (std::vector<std::string>{a}));
  EXPECT_EQ(status(), before);
  EXPECT_THAT(err, ::testing::HasSubstr("::app::on_drop"));
}

TEST_F(AppTest, TheDropBindingPassesTheDataAsOneWord) {
  make(BaseTk::DropCapable);
  TempDir dir;
  const std::string odd = dir.write("a [exec rm x].csv", "x");
  // tkdnd runs the binding after mapping %D to the list-quoted data and %A to the action.
  const std::string script = call({"bind", App::W_TREE, "<<Drop>>"});
  // The data is quoted twice: here as a list of paths, and once more in the map below so that it
  // stands as one word in the script. With less quoting, the brackets in the file name would be
  // run as a command.
  const std::string data = tcl::Obj::list({odd}).str();
  const std::string mapped_script =
      call({"string", "map", tcl::Obj::list({"%D", tcl::Obj::list({data}).str(), "%A", "copy"}), script});
  // The binding's result is the action that was passed in for %A, so "copy" must come back.
  EXPECT_EQ(call({"uplevel", "#0", mapped_script}), "copy");
  EXPECT_EQ(rows(), (std::vector<std::string>{odd}));
}

TEST_F(AppTest, OddFileNamesAreListedShownAndOpenedAsTheyAre) {
  TempDir dir;
  const std::string sentinel = dir.write("x", "keep");
  const std::string bracket = dir.write("a [exec rm x].csv", "x");
  const std::string braces = dir.write("{b}.csv", "x");
  const std::string dollar = dir.write("$env(HOME) \\n;.csv", "x");
  desktop->files_to_choose = {bracket, braces};
  app->add_files();
  app->on_drop({tcl::Obj::list({dollar}).str()});
  desktop->folder_to_choose = dir.path();
  app->add_folder();
  // Adding the folder brings nothing new: its three tables are already listed, and the file named
  // x has no accepted type.
  EXPECT_EQ(rows(), (std::vector<std::string>{bracket, braces, dollar}));
  EXPECT_EQ(status(), "已添加 3 个文件（本次新增 0）");

  update();
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string id = row_ids()[i];
    // Gives x, y, width and height of the row, or an empty list when the row is not on screen,
    // hence the update before and the check on four numbers. The click goes 2 pixels below the top
    // edge to land inside the row.
    const auto bbox = tk().split_list(call({App::W_TREE, "bbox", id}));
    ASSERT_EQ(bbox.size(), 4u);
    double_click_list(std::stoi(bbox[0]), std::stoi(bbox[1]) + 2);
  }
  EXPECT_EQ(desktop->opened, (std::vector<std::string>{bracket, braces, dollar}));
  select_rows({1});
  app->open_containing_folder();
  EXPECT_EQ(desktop->opened.back(), dir.path());
  EXPECT_TRUE(fs::exists(fs_path(sentinel)));
}

TEST_F(AppTest, RemoveSelectedKeepsTheOthersInOrder) {
  TempDir dir;
  std::vector<std::string> files;
  for (const char* name : {"1.csv", "2.csv", "3.csv", "4.csv"}) files.push_back(dir.write(name, "x"));
  desktop->files_to_choose = files;
  app->add_files();
  // With nothing selected the list stays whole, yet the status line is rewritten in its form
  // without the count of new files.
  app->remove_selected();
  EXPECT_EQ(rows().size(), 4u);
  EXPECT_EQ(status(), "已添加 4 个文件");
  // Selected from the bottom up: positions 2 and 0 are 3.csv and 1.csv, so 2.csv and 4.csv must
  // remain in their old order.
  select_rows({2, 0});
  app->remove_selected();
  EXPECT_EQ(rows(), (std::vector<std::string>{files[1], files[3]}));
  EXPECT_EQ(app->files(), rows());
  EXPECT_EQ(status(), "已添加 2 个文件");
  // A removed file is no longer known as a duplicate, so it can be added again and goes to the end
  // of the list.
  desktop->files_to_choose = {files[0]};
  app->add_files();
  EXPECT_EQ(rows(), (std::vector<std::string>{files[1], files[3], files[0]}));
}

TEST_F(AppTest, ClearEmptiesTheListEvenWhenEmpty) {
  TempDir dir;
  desktop->files_to_choose = {dir.write("a.csv", "x")};
  app->add_files();
  app->clear_list();
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(app->files().empty());
  EXPECT_EQ(status(), "列表已清空");
  // Overwrites the status so that the next check proves the second clear wrote it again, rather
  // than finding the text of the first.
  call({App::W_STATUS, "configure", "-text", "other"});
  app->clear_list();
  EXPECT_EQ(status(), "列表已清空");
}

TEST_F(AppTest, ContextMenuAndMouseBindings) {
  EXPECT_EQ(cget(App::W_MENU, "-tearoff"), "0");
  // The last index is 4 because the separator at 2 counts as an entry. Inserting an entry moves
  // those after it, and MENU_OPEN_OUTPUT_INDEX has to follow.
  EXPECT_EQ(call({App::W_MENU, "index", "end"}), "4");
  EXPECT_EQ(call({App::W_MENU, "entrycget", 0, "-label"}), "删除选中");
  EXPECT_EQ(call({App::W_MENU, "entrycget", 1, "-label"}), "清空列表");
  EXPECT_EQ(call({App::W_MENU, "type", 2}), "separator");
  EXPECT_EQ(call({App::W_MENU, "entrycget", 3, "-label"}), "打开所在文件夹");
  EXPECT_EQ(call({App::W_MENU, "entrycget", App::MENU_OPEN_OUTPUT_INDEX, "-label"}), "打开输出文件夹");
  EXPECT_NE(call({"bind", App::W_TREE, "<Button-3>"}), "");
  EXPECT_NE(call({"bind", App::W_TREE, "<Double-Button-1>"}), "");
}

TEST_F(AppTest, TheOutputFolderEntryOpensTheSelectedEntrysSplitFolder) {
  TempDir dir;
  const std::string split = dir.write("a.csv", "x");
  const std::string fresh = dir.write("b.csv", "x");
  std::filesystem::create_directories(fs_path(dir.file("a_split")));
  desktop->files_to_choose = {split, fresh};
  app->add_files();
  update();
  struct Case {
    std::vector<std::size_t> selected;
    const char* entry_state;  // of the menu entry when the menu opens
    std::vector<std::string> opened;
  };
  // Only a.csv has a split folder on disk. The last case selects both rows, and row 0 decides
  // since it stands higher in the list, although it is named second.
  const Case cases[] = {
      {{}, "disabled", {}},
      {{1}, "disabled", {}},
      {{0}, "normal", {dir.file("a_split")}},
      {{1, 0}, "normal", {dir.file("a_split")}},  // the topmost selected row counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.selected));
    select_rows(c.selected);
    desktop->opened.clear();
    // The menu is posted and taken down again at once, as a right click and Escape would.
    call({"after", "idle", tcl::Obj::list({App::W_MENU, "unpost"})});
    call({"event", "generate", App::W_TREE, "<Button-3>", "-x", 10, "-y", 10});
    EXPECT_EQ(call({App::W_MENU, "entrycget", App::MENU_OPEN_OUTPUT_INDEX, "-state"}), c.entry_state);
    // Called whatever the entry's state, so for the disabled cases it also shows that the handler
    // itself opens nothing.
    app->open_output_folder();
    EXPECT_EQ(desktop->opened, c.opened);
  }
}

TEST_F(AppTest, KeysRemoveEntriesAndTabLeavesTheLogPane) {
  TempDir dir;
  desktop->files_to_choose = {dir.write("a.csv", "x"), dir.write("b.csv", "x"), dir.write("c.csv", "x")};
  app->add_files();
  update();
  select_rows({0, 2});
  // Key events go to the widget with the focus, and without a window manager the window may not
  // get it by itself, so it is forced.
  call({"focus", "-force", App::W_TREE});
  call({"event", "generate", App::W_TREE, "<Delete>"});
  EXPECT_EQ(app->files(), (std::vector<std::string>{dir.file("b.csv")}));
  EXPECT_EQ(status(), "已添加 1 个文件");

  // Tab from the log pane moves on instead of typing a tab, and Tab reaches every button.
  call({"focus", "-force", App::W_LOG});
  update();
  call({"event", "generate", App::W_LOG, "<Tab>"});
  update();
  EXPECT_EQ(call({App::W_LOG, "get", "1.0", "end-1c"}), "");
  EXPECT_NE(call({"focus"}), App::W_LOG);
  std::set<std::string> reached;
  std::string w = App::W_MODE_COL;
  // Follows the Tab order for 60 steps, more than one round of the window, and collects each stop;
  // the set makes repeated visits harmless.
  for (int i = 0; i < 60; ++i) reached.insert(w = call({"tk_focusNext", w}));
  for (const char* button :
       {App::W_MODE_COL, App::W_MODE_ROWS, App::W_MODE_COL_THEN_ROWS, App::W_DETECT, App::W_ADD_FILES,
        App::W_ADD_FOLDER, App::W_REMOVE, App::W_CLEAR, App::W_ESTIMATE, App::W_START})
    EXPECT_TRUE(reached.count(button)) << button;
}

TEST_F(AppTest, TabFollowsReadingOrder) {
  TempDir dir;
  desktop->files_to_choose = {dir.write("a.csv", "k\n1\n")};
  app->add_files();
  // After a run the offer to open its outputs stands at the left of the buttons.
  set(App::V_COL, "k");
  start();
  pump_until_finished();
  ASSERT_TRUE(mapped(App::W_OPEN_OUTPUTS));
  call({"update"});
  // Each stop lies after the one before: further right on the same line, or on a lower line.
  struct Place {
    int left, top, bottom;
  };
  // Uses screen coordinates, since the stops have different parents and offsets within a parent
  // could not be compared.
  const auto place = [&](const std::string& w) {
    const int top = std::stoi(call({"winfo", "rooty", w}));
    return Place{std::stoi(call({"winfo", "rootx", w})), top, top + std::stoi(call({"winfo", "height", w}))};
  };
  std::vector<std::string> stops = {App::W_MODE_COL};
  // Ends when the order comes back to its first stop. The bound of 60 keeps an order that never
  // returns there from looping for good.
  while (stops.size() < 60) {
    const std::string next = call({"tk_focusNext", stops.back()});
    if (next == stops.front()) break;
    stops.push_back(next);
  }
  for (const char* w : {App::W_OPEN_OUTPUTS, App::W_OPTIONS, App::W_START})
    EXPECT_THAT(stops, ::testing::Contains(w));
  for (std::size_t i = 1; i < stops.size(); ++i) {
    const Place a = place(stops[i - 1]), b = place(stops[i]);
    // Two widgets share a line when their vertical ranges overlap. For example, 100 to 124 and 104
    // to 120 overlap, so the second must lie further right; one that starts at 130 is on a lower
    // line, which is right because 130 is not above 124.
    const bool same_line = b.top < a.bottom && a.top < b.bottom;
    EXPECT_TRUE(same_line ? b.left > a.left : b.top >= a.bottom) << stops[i - 1] << " then " << stops[i];
  }
}

TEST_F(AppTest, OpeningNeedsARowOrASelection) {
  TempDir dir;
  std::vector<std::string> files;
  for (const char* name : {"a/1.csv", "b/2.csv", "c/3.csv"}) files.push_back(dir.write(name, "x"));
  desktop->files_to_choose = files;
  app->add_files();
  update();
  // A point below the three rows, so the double click meets no entry and must open nothing.
  double_click_list(10, 600);
  app->open_containing_folder();
  EXPECT_TRUE(desktop->opened.empty());
  // Of the two selected rows the upper one, position 1, decides which folder opens.
  select_rows({2, 1});
  app->open_containing_folder();
  EXPECT_EQ(desktop->opened, (std::vector<std::string>{dir.file("b")}));
}

// ---- Column detection ----

std::string write_xlsx(const TempDir& dir, const std::string& name, const std::function<void(lxw_workbook*)>& fill) {
  const std::string path = dir.file(name);
  lxw_workbook* wb = workbook_new(path.c_str());
  fill(wb);
  // The library writes the file and frees the workbook at closing, so fill must not keep pointers
  // to it, and a workbook cannot be read before this line.
  EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
  return path;
}

TEST_F(AppTest, DetectsColumnNamesOfTheFirstFile) {
  TempDir dir;
  const std::string csv = dir.write("names.csv", "a,b,c\r\n1,2,3\r\n");
  const std::string header_only = dir.write("header.csv", "城市,人数\n");
  const std::string tsv = dir.write("t.tsv", "a\tb\n1\t2\n");
  const std::string xlsx = write_xlsx(dir, "n.xlsx", [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "数据");
    worksheet_write_number(ws, 0, 0, 2024, nullptr);
    worksheet_write_string(ws, 0, 1, "城市", nullptr);
    worksheet_write_string(ws, 1, 0, "x", nullptr);
  });
  struct Case {
    std::string file;
    std::vector<std::string> names;
  };
  // The .tsv case expects one single name with a tab in it: the file is split at commas whatever
  // its ending. A numeric header cell gives its number as text, "2024". A second file stands in
  // the list in each case and must not influence the names.
  const Case cases[] = {
      {csv, {"a", "b", "c"}},
      {header_only, {"城市", "人数"}},
      {tsv, {"a\tb"}},
      {xlsx, {"2024", "城市"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    app->clear_list();
    desktop->messages.clear();
    desktop->files_to_choose = {c.file, csv};
    app->add_files();
    choose_mode(App::W_MODE_COL_THEN_ROWS);
    detect_columns();
    EXPECT_EQ(tk().split_list(cget(App::W_COL_COMBO, "-values")), c.names);
    EXPECT_EQ(call({App::W_COL_COMBO, "get"}), c.names.front());
    EXPECT_EQ(call({App::W_COL_ENTRY, "get"}), c.names.front());
    EXPECT_EQ(desktop->messages,
              (std::vector<Shown>{{INFO, "已识别到 " + std::to_string(c.names.size()) + " 个列名（来自首个文件）"}}));
  }
}

TEST_F(AppTest, DetectionFailuresLeaveTheChoicesAlone) {
  TempDir dir;
  const std::string csv = dir.write("names.csv", "a,b\r\n");
  const std::string empty_csv = dir.write("empty.csv", "");
  const std::string xlsx = write_xlsx(dir, "n.xlsx", [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "数据");
    worksheet_write_string(ws, 0, 0, "x", nullptr);
    workbook_add_worksheet(wb, "空");
  });

  detect_columns();
  EXPECT_EQ(desktop->messages, (std::vector<Shown>{{INFO, "请先添加至少一个文件。"}}));

  desktop->files_to_choose = {csv};
  app->add_files();
  // This first detection fills the choices with a and b, which the failures below must leave in
  // place along with the typed column.
  detect_columns();
  set(App::V_COL, "typed");

  struct Case {
    const char* name;
    std::string file;
    std::string sheet;
    Shown box;
  };
  const Case cases[] = {
      {"missing sheet name", xlsx, "无此表", {ERROR, "读取列名失败：工作簿中没有名为“无此表”的工作表"}},
      {"empty sheet", xlsx, "空", {WARNING, "未能读取到列名。"}},
      {"empty csv", empty_csv, "0", {ERROR, "读取列名失败：文件中没有列名行（文件为空或只有空行）"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app->clear_list();
    desktop->files_to_choose = {c.file};
    app->add_files();
    set(App::V_SHEET, c.sheet);
    desktop->messages.clear();
    detect_columns();
    EXPECT_EQ(desktop->messages, (std::vector<Shown>{c.box}));
    EXPECT_EQ(tk().split_list(cget(App::W_COL_COMBO, "-values")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(call({App::W_COL_ENTRY, "get"}), "typed");
  }
}

// ---- Estimate and start ----

// prefix, number, suffix (GCC 12 warns wrongly about "text" + std::string chains).
std::string numbered_name(const char* prefix, int n, const char* suffix) {
  std::string name(prefix);
  name.append(std::to_string(n)).append(suffix);
  return name;
}

// A CSV with one column "k" and n data rows, each its own value.
std::string numbered_csv(const TempDir& dir, const std::string& name, int n) {
  std::string text = "k\r\n";
  // Values run from 0 to n - 1 without repeats, so splitting by "k" gives n outputs and splitting
  // by r rows gives n / r rounded up.
  for (int i = 0; i < n; ++i) text += std::to_string(i) + "\r\n";
  return dir.write(name, text);
}

TEST_F(AppTest, StartChecksTheSettingsInOrder) {
  TempDir dir;
  const std::string file = numbered_csv(dir, "f.csv", 3);
  struct Case {
    const char* name;
    bool with_file;
    const char* mode;
    const char* col;
    const char* rows;
    const char* header;
    Shown box;
  };
  // Most cases hold several bad settings at once, and only the first failing check may speak:
  // file, then column, then rows, then header. The column mode with 0 rows reports the header, so
  // rows are not checked there, and the rows mode likewise does without a column. Fractions are
  // refused too: 0.5 rows and -1.5 header rows.
  const Case cases[] = {
      {"empty list first", false, "col", "", "0", "-1", {WARNING, "请先添加文件或拖拽到列表中。"}},
      {"no column, col mode", true, "col", "  ", "0", "-1", {WARNING, texts::NEED_COLUMN.data()}},
      {"no column, both", true, "col_then_rows", "", "0", "-1", {WARNING, texts::NEED_COLUMN.data()}},
      {"rows 0, rows mode", true, "rows", "", "0", "-1", {WARNING, "每份行数必须大于 0"}},
      {"rows -5, both", true, "col_then_rows", "k", "-5", "-1", {WARNING, "每份行数必须大于 0"}},
      {"rows 0.5, rows mode", true, "rows", "", "0.5", "1", {WARNING, "每份行数必须大于 0"}},
      {"header -1, col mode", true, "col", "k", "0", "-1", {WARNING, "表头行数不能小于 0"}},
      {"header -1, rows mode", true, "rows", "", "5", "-1", {WARNING, "表头行数不能小于 0"}},
      {"header -1.5, both", true, "col_then_rows", "k", "5", "-1.5", {WARNING, "表头行数不能小于 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app->clear_list();
    if (c.with_file) {
      desktop->files_to_choose = {file};
      app->add_files();
    }
    set(App::V_MODE, c.mode);
    set(App::V_COL, c.col);
    set(App::V_ROWS, c.rows);
    set(App::V_HEADER, c.header);
    desktop->messages.clear();
    start();
    EXPECT_EQ(desktop->messages, (std::vector<Shown>{c.box}));
    EXPECT_FALSE(app->worker_running());
    EXPECT_EQ(state(App::W_START), "normal");
    EXPECT_EQ(state(App::W_SHEET_ENTRY), "normal");
  }
}

TEST_F(AppTest, StartWhileAWorkerRunsOnlyTellsToWait) {
  // Only the flag is set; there is no worker behind it. It is put back right after so that the
  // window closes as an idle one.
  AppProbe::channel(*app).running = true;
  start();
  AppProbe::channel(*app).running = false;
  EXPECT_EQ(desktop->messages, (std::vector<Shown>{{INFO, "正在处理，请稍等…"}}));
}

TEST_F(AppTest, AsksAboveThreeHundredOutputs) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<int> rows_per_file;
    std::vector<std::string> questions;
  };
  // The expected total is the first file's parts times the number of files. In the last case, 80
  // rows at 1 row a part make 80, and 80 times 4 files is 320, although the other three files have
  // one row each. 300 itself does not ask.
  const Case cases[] = {
      {"300 starts without a question", {300}, {}},
      {"301 asks", {301}, {"预计总输出约 301 份，是否继续？"}},
      {"4 x 80 asks with 320", {80, 1, 1, 1}, {"预计总输出约 320 份，是否继续？"}},
  };
  // Counts on across the cases, so that no file name or output folder is used twice in the shared
  // folder.
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app->clear_list();
    std::vector<std::string> files;
    for (int n : c.rows_per_file) files.push_back(numbered_csv(dir, numbered_name("f", serial++, ".csv"), n));
    desktop->files_to_choose = files;
    app->add_files();
    set(App::V_MODE, "rows");
    set(App::V_ROWS, "1");
    set(App::V_HEADER, "0");
    put_in_log("earlier run\n", /*replacing=*/true);
    desktop->questions.clear();
    desktop->answer_yes = false;
    start();
    run_to_end();
    EXPECT_EQ(desktop->questions, c.questions);
    // The answer is set to no, so a run that asked must end without outputs, while the run that
    // did not ask ends with its normal summary.
    EXPECT_THAT(log_text(), ::testing::EndsWith(c.questions.empty() ? "个文件）\n" : "未写出任何文件\n"));
  }
}

// The run reads its first file once: the question comes from the run itself, before anything is
// placed, and a no leaves no output, folder or temporary file.
TEST_F(AppTest, DecliningTheQuestionWritesNothing) {
  TempDir dir;
  const std::string big = numbered_csv(dir, "big.csv", 301);
  desktop->files_to_choose = {big};
  app->add_files();
  choose_mode(App::W_MODE_ROWS);
  set(App::V_ROWS, "1");
  set(App::V_HEADER, "0");
  put_in_log("old line\n");
  desktop->answer_yes = false;
  start();
  EXPECT_EQ(state(App::W_START), "disabled") << "the run starts at the click";
  EXPECT_EQ(state(App::W_STOP), "normal");
  run_to_end();
  EXPECT_EQ(desktop->questions, (std::vector<std::string>{"预计总输出约 301 份，是否继续？"}));
  // The earlier line is gone, since the run cleared the pane on starting. The file was already
  // being read when the question came, so its line stands before the cancellation.
  EXPECT_EQ(log_text(), "处理：big.csv\n已取消：预计总输出约 301 份，未写出任何文件\n");
  EXPECT_EQ(testing::list_folder(dir.path()), (std::vector<std::string>{"big.csv"}));
  for (const char* w : {App::W_ROWS_SPIN, App::W_SHEET_ENTRY, App::W_START}) EXPECT_EQ(state(w), "normal");
}

// 预估输出 shows its reading on the bar and 停止 ends it: no message, and the bar as the last run
// left it.
TEST_F(AppTest, AnEstimateShowsItsReadingAndStopEndsIt) {
  TempDir dir;
  // Four million rows keep the estimate busy long enough for the bar to be seen moving and for the
  // stop to come in time.
  desktop->files_to_choose = {numbered_csv(dir, "big.csv", 4'000'000)};
  app->add_files();
  set(App::V_COL, "k");
  // Puts the bar at 3 of 4, as a run might have left it; the stop below has to restore both
  // numbers.
  call({App::W_PROG, "configure", "-maximum", 4, "-value", 3});
  app->on_estimate();
  EXPECT_EQ(state(App::W_STOP), "normal");
  double seen = 0;
  for (int i = 0; i < 30000 && seen <= 0 && app->estimating(); ++i) {
    if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seen = std::stod(cget(App::W_PROG, "-value"));
  }
  ASSERT_TRUE(app->estimating()) << "the estimate ended before the bar moved";
  EXPECT_GT(seen, 0.0);
  // While estimating, the bar runs from 0 to 1 as a fraction of the reading, not in files as
  // during a run.
  EXPECT_EQ(cget(App::W_PROG, "-maximum"), "1");
  app->on_stop();
  answer_estimate();
  EXPECT_TRUE(desktop->messages.empty());
  EXPECT_EQ(cget(App::W_PROG, "-value"), "3");
  EXPECT_EQ(cget(App::W_PROG, "-maximum"), "4");
  EXPECT_EQ(state(App::W_STOP), "disabled");
}

TEST_F(AppTest, EstimateShowsTheFirstFileAndTheTotal) {
  TempDir dir;
  estimate();
  EXPECT_EQ(desktop->messages, (std::vector<Shown>{{INFO, "请先添加至少一个文件。"}}));

  desktop->files_to_choose = {numbered_csv(dir, "a.csv", 5), numbered_csv(dir, "b.csv", 1),
                              numbered_csv(dir, "c.csv", 1)};
  app->add_files();
  struct Case {
    const char* name;
    const char* mode;
    const char* col;
    const char* rows;
    Shown box;
  };
  // Three files are listed and the first has 5 distinct values. By column that is 5 and 5 x 3 =
  // 15; at 2 rows a part, 5 rows make 3 parts and 9 in total; 0 rows is taken as 1000, so 1 part
  // and 3. An empty column is not caught beforehand, as it is at a start, but fails in the
  // estimate.
  const Case cases[] = {
      {"by column", "col", "k", "1000", {INFO, "估算：首个文件约 5 份；\n按同等规模估算总计约 15 份。"}},
      {"rows 0 counts as 1000", "rows", "", "0", {INFO, "估算：首个文件约 1 份；\n按同等规模估算总计约 3 份。"}},
      {"by rows", "rows", "", "2", {INFO, "估算：首个文件约 3 份；\n按同等规模估算总计约 9 份。"}},
      {"empty selector", "col", "", "1000", {ERROR, "预估失败：未找到列："}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set(App::V_MODE, c.mode);
    set(App::V_COL, c.col);
    set(App::V_ROWS, c.rows);
    set(App::V_HEADER, "0");
    desktop->messages.clear();
    estimate();
    EXPECT_EQ(desktop->messages, (std::vector<Shown>{c.box}));
    EXPECT_EQ(log_text(), "");
    EXPECT_EQ(state(App::W_START), "normal");
  }
}

TEST_F(AppTest, ARunReportsEachFileAndUnlocksAtTheEnd) {
  TempDir dir;
  const std::string a = dir.write("a.csv", "name,n\r\nx,1\r\n");
  const std::string b = dir.write("b.csv", "city,n\r\nx,1\r\ny,2\r\n");
  desktop->files_to_choose = {a, b};
  app->add_files();
  set(App::V_COL, " city ");
  put_in_log("old line\n");
  start();
  EXPECT_TRUE(desktop->messages.empty());
  EXPECT_EQ(status(), "开始处理…");
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(cget(App::W_PROG, "-maximum"), "2");
  EXPECT_EQ(cget(App::W_PROG, "-value"), "0");
  // The mode buttons and column detection are locked with the inputs, so the window never shows
  // settings other than the run's.
  for (const char* w : {App::W_COL_ENTRY, App::W_COL_COMBO, App::W_ROWS_SPIN, App::W_ROWS_COMBO, App::W_HEADER_SPIN,
                        App::W_HEADER_COMBO, App::W_SHEET_ENTRY, App::W_START, App::W_MODE_COL, App::W_MODE_ROWS,
                        App::W_MODE_COL_THEN_ROWS, App::W_DETECT})
    EXPECT_EQ(state(w), "disabled") << w;
  for (const char* w : {App::W_ADD_FILES, App::W_ESTIMATE, App::W_STOP})
    EXPECT_EQ(state(w), "normal") << w;

  // Waits without running events, so the window's own poll cannot take reports first and each one
  // can be observed below.
  wait_for_worker();
  std::vector<std::string> progress_seen;
  handle_reports([&](const WorkerMessage& m) {
    if (std::holds_alternative<Progress>(m))
      progress_seen.push_back(cget(App::W_PROG, "-value") + " of " + cget(App::W_PROG, "-maximum"));
  });
  // The first file fails for lack of the column, and the bar still moves on by one: progress
  // counts files dealt with, not files that succeeded.
  EXPECT_EQ(progress_seen, (std::vector<std::string>{"1 of 2", "2 of 2"}));
  // The error names the column without the blanks typed around it, and the failure of a.csv does
  // not keep b.csv from being split.
  EXPECT_EQ(log_text(),
            "处理：a.csv\n"
            "[ERROR] a.csv: 文件 a.csv 未找到列：city\n"
            "处理：b.csv\n"
            "[CSV/按列] b.csv -> b__x.csv\n"
            "[CSV/按列] b.csv -> b__y.csv\n"
            "完成，但有 1 个文件失败（共输出 2 个文件）\n");
  // The run's end does not touch the status line; the outcome is told in the log alone.
  EXPECT_EQ(status(), "开始处理…");
  for (const char* w : {App::W_COL_ENTRY, App::W_ROWS_SPIN, App::W_HEADER_SPIN, App::W_SHEET_ENTRY, App::W_START,
                        App::W_MODE_COL, App::W_MODE_ROWS, App::W_MODE_COL_THEN_ROWS, App::W_DETECT})
    EXPECT_EQ(state(w), "normal") << w;
  EXPECT_EQ(state(App::W_STOP), "disabled");
  // The combo boxes must come back as "readonly"; "normal" would let the user type into them.
  for (const char* w : {App::W_COL_COMBO, App::W_ROWS_COMBO, App::W_HEADER_COMBO}) EXPECT_EQ(state(w), "readonly") << w;
  EXPECT_EQ(testing::list_folder(dir.file("b_split")), (std::vector<std::string>{"b__x.csv", "b__y.csv"}));
}

TEST_F(AppTest, EachModeButtonRunsItsSplitOnBothFamilies) {
  TempDir dir;
  const std::string csv = dir.write("t.csv", "city,n\r\nx,1\r\ny,2\r\nx,3\r\n");
  const std::string xlsx = write_xlsx(dir, "w.xlsx", [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "S");
    worksheet_write_string(ws, 0, 0, "city", nullptr);
    worksheet_write_string(ws, 0, 1, "n", nullptr);
    const char* cities[] = {"x", "y", "x"};
    for (int r = 0; r < 3; ++r) {
      worksheet_write_string(ws, static_cast<lxw_row_t>(r + 1), 0, cities[r], nullptr);
      worksheet_write_number(ws, static_cast<lxw_row_t>(r + 1), 1, r + 1, nullptr);
    }
  });
  struct Case {
    const char* button;
    std::vector<std::string> csv_outputs;
    std::vector<std::string> xlsx_outputs;
  };
  // Both inputs hold three rows with the cities x, y, x. Two rows a part give parts of 2 and 1; in
  // the combined mode x has 2 rows and y has 1, so each city fits in one part.
  const Case cases[] = {
      {App::W_MODE_COL, {"t__x.csv", "t__y.csv"}, {"w__x.xlsx", "w__y.xlsx"}},
      {App::W_MODE_ROWS, {"t_part1_of2.csv", "t_part2_of2.csv"}, {"w_part1_of2.xlsx", "w_part2_of2.xlsx"}},
      {App::W_MODE_COL_THEN_ROWS,
       {"t__x_part1_of1.csv", "t__y_part1_of1.csv"},
       {"w__x_part1_of1.xlsx", "w__y_part1_of1.xlsx"}},
  };
  desktop->files_to_choose = {csv, xlsx};
  app->add_files();
  set(App::V_COL, "city");
  set(App::V_ROWS, "2");
  set(App::V_HEADER, "0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    // Old output folders are removed, because otherwise the listing would also show the files of
    // the mode before.
    fs::remove_all(fs_path(dir.file("t_split")));
    fs::remove_all(fs_path(dir.file("w_split")));
    choose_mode(c.button);
    start();
    pump_until_finished();
    EXPECT_EQ(testing::list_folder(dir.file("t_split")), c.csv_outputs);
    EXPECT_EQ(testing::list_folder(dir.file("w_split")), c.xlsx_outputs);
    EXPECT_EQ(state(App::W_START), "normal");
    EXPECT_TRUE(desktop->messages.empty());
  }
}

TEST_F(AppTest, ClearingTheListDuringARunChangesOnlyTheWindow) {
  TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) files.push_back(numbered_csv(dir, numbered_name("f", i, ".csv"), 50));
  desktop->files_to_choose = files;
  app->add_files();
  set(App::V_MODE, "rows");
  set(App::V_ROWS, "10");
  start();
  // The run works on the files it was started with. Three files of 50 rows at 10 a part still give
  // 5 outputs each and 15 in all, and the bar still counts to 3.
  app->clear_list();
  EXPECT_EQ(status(), "列表已清空");
  pump_until_finished();
  EXPECT_EQ(cget(App::W_PROG, "-value"), "3");
  EXPECT_EQ(cget(App::W_PROG, "-maximum"), "3");
  EXPECT_THAT(log_text(), ::testing::HasSubstr("完成 ✅（共输出 15 个文件）"));
  EXPECT_EQ(status(), "列表已清空");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(testing::list_folder(dir.file(numbered_name("f", i, "_split"))).size(), 5u);
}

TEST_F(AppTest, DuringARunTheModeCannotChangeAndStopEndsIt) {
  TempDir dir;
  // Many small parts, so the run is still going when stop is pressed.
  desktop->files_to_choose = {numbered_csv(dir, "big.csv", 300000), numbered_csv(dir, "after.csv", 5)};
  app->add_files();
  choose_mode(App::W_MODE_ROWS);
  set(App::V_ROWS, "10");
  start();
  // Even a mode chosen behind the locked buttons' back keeps the inputs locked.
  set(App::V_MODE, "col");
  // Runs the button's script directly, since invoke would do nothing on the locked button. The
  // handler that normally unlocks the inputs of a mode must leave them locked while a run is on.
  run_command_of(App::W_MODE_COL);
  for (const char* w : {App::W_COL_ENTRY, App::W_COL_COMBO, App::W_ROWS_SPIN, App::W_MODE_ROWS})
    EXPECT_EQ(state(w), "disabled") << w;
  set(App::V_MODE, "rows");
  run_command_of(App::W_MODE_ROWS);
  app->on_stop();
  EXPECT_EQ(state(App::W_STOP), "disabled");
  pump_until_finished();
  // The stopped file still gets a line with the number of parts written so far, and the file after
  // it must not be begun.
  EXPECT_THAT(log_text(), ::testing::HasSubstr("已停止：big.csv（本文件已输出 "));
  EXPECT_THAT(log_text(), ::testing::Not(::testing::HasSubstr("处理：after.csv")));
  EXPECT_THAT(log_text(), ::testing::HasSubstr("\n已停止（共输出 "));
  EXPECT_THAT(log_text(), ::testing::Not(::testing::HasSubstr("完成")));
  EXPECT_EQ(state(App::W_START), "normal");
  EXPECT_EQ(state(App::W_MODE_ROWS), "normal");
}

// ---- Output options ----

// The options dialog, driven as a user drives it.
class OptionsTest : public AppTest {
 protected:
  bool dialog_open() { return call({"winfo", "exists", App::W_OPT}) == "1"; }
  // A key pressed in a widget of the dialog, which has the focus.
  void press(const char* widget, const char* key) {
    // The focus change is processed by the update before the key is generated; otherwise the key
    // could go to the widget that had the focus before.
    call({"focus", "-force", widget});
    update();
    call({"event", "generate", widget, key});
    update();
  }
  // A hidden line reads as "", whatever text the label still holds. Asking runs pending events
  // through mapped.
  std::string options_line() { return mapped(App::W_OPTIONS_LINE) ? cget(App::W_OPTIONS_LINE, "-text") : ""; }
  std::vector<std::string> dialog_values() {
    std::vector<std::string> values;
    // The order here is the order of the expected lists in the tests: folder, merge, merged name,
    // second column, kept types, format.
    for (const char* v : {App::V_OPT_DIR, App::V_OPT_MERGE, App::V_OPT_MERGE_NAME, App::V_OPT_COLUMN2,
                          App::V_OPT_KEEP_TYPES, App::V_OPT_FORMAT})
      values.push_back(tk().get_var(v));
    return values;
  }
  // Where the bottom panel's widgets stand, top to bottom.
  std::vector<int> bottom_layout() {
    update();
    std::vector<int> ys;
    // Each offset is relative to the widget's own parent. The vector, which ends with the height
    // of the log frame, serves mainly to be compared with one taken earlier.
    for (const char* w : {App::W_PROG, App::W_STATUS, ".bot.logf", App::W_START}) ys.push_back(y_of(w));
    ys.push_back(std::stoi(call({"winfo", "height", ".bot.logf"})));
    return ys;
  }
};

// With an output folder chosen, two entries of one name from two folders: in either order, the
// list menu's "打开输出文件夹" of each opens the folder the run wrote that entry's outputs to, and
// still does once the other entry has left the list.
TEST_F(OptionsTest, TheOutputFolderEntryOpensTheFolderTheRunWroteEachEntryTo) {
  TempDir dir;
  const std::string a = dir.write("m1/a.csv", "city\r\nbj\r\n");
  const std::string b = dir.write("m2/a.csv", "city\r\nsh\r\n");
  // Both inputs are called a.csv, so their names cannot tell them apart; the one city in each
  // makes the output name show which input a folder belongs to.
  const std::map<std::string, std::string> output_of{{a, "a__bj.csv"}, {b, "a__sh.csv"}};
  const std::string out = dir.file("out");
  // The folder the menu of the entry in row opens; none when its entry is disabled.
  const auto menu_opens = [&](std::size_t row) -> std::optional<std::string> {
    select_rows({row});
    desktop->opened.clear();
    call({"after", "idle", tcl::Obj::list({App::W_MENU, "unpost"})});
    call({"event", "generate", App::W_TREE, "<Button-3>", "-x", 10, "-y", 10});
    if (call({App::W_MENU, "entrycget", App::MENU_OPEN_OUTPUT_INDEX, "-state"}) != "normal") return std::nullopt;
    app->open_output_folder();
    if (desktop->opened.size() != 1) return std::nullopt;
    return desktop->opened.front();
  };
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "in order");
    // Without this, the second round would find the folders of the first and could choose other
    // names.
    fs::remove_all(fs_path(out));
    app->clear_list();
    desktop->files_to_choose = reversed ? std::vector<std::string>{b, a} : std::vector<std::string>{a, b};
    app->add_files();
    set(App::V_COL, "city");
    call({App::W_OPTIONS, "invoke"});
    set(App::V_OPT_DIR, out);
    call({App::W_OPT_OK, "invoke"});
    ASSERT_EQ(app->output_options().output_dir, out);
    start();
    pump_until_finished();
    for (std::size_t row = 0; row < 2; ++row) {
      // Looks the entry up by its path, as the rows stand the other way round in the second round.
      const std::string entry = rows().at(row);
      SCOPED_TRACE(entry);
      const std::optional<std::string> opened = menu_opens(row);
      ASSERT_TRUE(opened.has_value());
      EXPECT_EQ(testing::list_folder(*opened), std::vector<std::string>{output_of.at(entry)});
    }
  }
  // The second round left b above a, so this removes b and asks for the folder of a. Its link to
  // its outputs must not depend on its position or on b being listed.
  select_rows({0});
  app->remove_selected();
  const std::optional<std::string> opened = menu_opens(0);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(testing::list_folder(*opened), std::vector<std::string>{output_of.at(rows().at(0))});
}

TEST_F(OptionsTest, TheDialogsChoicesReachTheNextRunAndTheLineNamesThem) {
  TempDir dir;
  const std::string input = dir.write("orders.csv", "city,n\r\nbj,1\r\nsh,2\r\n");
  // Blanks, brackets and braces in the folder name would be split or run if the path were ever
  // treated as Tcl source.
  const std::string out = dir.file("输出 [x] {y}");
  fs::create_directories(fs_path(out));
  desktop->files_to_choose = {input};
  app->add_files();
  set(App::V_COL, "city");
  const std::vector<int> default_layout = bottom_layout();
  EXPECT_FALSE(mapped(App::W_OPTIONS_LINE));

  call({App::W_OPTIONS, "invoke"});
  ASSERT_TRUE(dialog_open());
  EXPECT_EQ(dialog_values(), (std::vector<std::string>{"", "0", "合并", "", "0", "input"}));
  EXPECT_EQ(state(App::W_OPT_MERGE_NAME), "disabled");
  EXPECT_EQ(state(App::W_OPT_COLUMN2), "normal");
  desktop->output_folder_to_choose = out;
  call({App::W_OPT_BROWSE, "invoke"});
  // Before a folder is chosen, the chooser opens at the inputs' folder.
  EXPECT_EQ(desktop->output_folder_asked,
            (std::vector<std::pair<std::string, std::string>>{{".options", dir.path()}}));
  EXPECT_EQ(tk().get_var(App::V_OPT_DIR), out);
  call({App::W_OPT_XLSX, "invoke"});
  call({App::W_OPT_KEEP_TYPES, "invoke"});
  set(App::V_OPT_COLUMN2, " n ");
  // Return in a text box answers OK.
  press(App::W_OPT_COLUMN2, "<Return>");
  EXPECT_FALSE(dialog_open());

  // The blanks typed around the second column are gone in the stored choice, and the merge fields
  // keep their defaults.
  OutputOptions expected;
  expected.output_dir = out;
  expected.second_column = "n";
  expected.keep_types = true;
  expected.format = OutputFormat::Xlsx;
  EXPECT_EQ(app->output_options(), expected);
  EXPECT_EQ(options_line(), "选项：输出到 " + out + "；按 city+n 拆分；保留数字与日期格式；输出 XLSX");
  // The line stands between the progress bar and the status line.
  const std::vector<int> layout = bottom_layout();
  EXPECT_GT(y_of(App::W_OPTIONS_LINE), layout[0]);
  EXPECT_LT(y_of(App::W_OPTIONS_LINE), layout[1]);

  start();
  // A reference to the window's own settings, not a copy, so it shows new values once another run
  // starts. It is read before that here.
  const SplitSettings& run = AppProbe::run_settings(*app);
  EXPECT_EQ(run.col_input, "city");
  EXPECT_EQ(run.output_dir, out);
  EXPECT_EQ(run.more_columns, (std::vector<std::string>{"n"}));
  EXPECT_FALSE(run.merge);
  EXPECT_TRUE(run.keep_types);
  EXPECT_EQ(run.format, OutputFormat::Xlsx);
  pump_until_finished();

  // Back at the defaults, the line goes and the panel is as it was.
  call({App::W_OPTIONS, "invoke"});
  // A dialog opened again shows the accepted choices, not the defaults.
  EXPECT_EQ(dialog_values(), (std::vector<std::string>{out, "0", "合并", "n", "1", "xlsx"}));
  // The chooser opens at the folder in the box; cancelling it leaves the box alone.
  desktop->output_folder_to_choose.reset();
  call({App::W_OPT_BROWSE, "invoke"});
  EXPECT_EQ(desktop->output_folder_asked.back(), (std::pair<std::string, std::string>{".options", out}));
  EXPECT_EQ(tk().get_var(App::V_OPT_DIR), out);
  set(App::V_OPT_DIR, "  ");
  set(App::V_OPT_COLUMN2, "");
  call({App::W_OPT_KEEP_TYPES, "invoke"});
  call({App::W_OPT_BY_INPUT, "invoke"});
  call({App::W_OPT_OK, "invoke"});
  EXPECT_EQ(app->output_options(), OutputOptions{});
  EXPECT_EQ(options_line(), "");
  // A line hidden but still taking up space would show here as a shift of the widgets below it.
  EXPECT_EQ(bottom_layout(), default_layout);
  start();
  EXPECT_FALSE(has_output_options(AppProbe::run_settings(*app)));
  pump_until_finished();
}

TEST_F(OptionsTest, CancelEscapeAndClosingKeepTheChoicesBefore) {
  call({App::W_OPTIONS, "invoke"});
  call({App::W_OPT_CSV, "invoke"});
  call({App::W_OPT_MERGE, "invoke"});
  EXPECT_EQ(state(App::W_OPT_MERGE_NAME), "normal");
  set(App::V_OPT_MERGE_NAME, "全年");
  call({App::W_OPT_OK, "invoke"});
  // These are the accepted choices that each way of leaving the dialog has to preserve.
  OutputOptions kept;
  kept.format = OutputFormat::Csv;
  kept.merge = true;
  kept.merge_name = "全年";
  ASSERT_EQ(app->output_options(), kept);
  const std::string line = options_line();
  EXPECT_EQ(line, "选项：合并为“全年”；输出 CSV");

  struct Case {
    const char* name;
    std::function<void()> leave;
  };
  // Return is OK in a text box, but with the focus on the cancel button it must cancel. The close
  // box is tried by running the script registered for WM_DELETE_WINDOW, which is what a window
  // manager's request would run.
  const Case cases[] = {
      {"取消", [&] { call({App::W_OPT_CANCEL, "invoke"}); }},
      {"Escape", [&] { press(App::W_OPT_DIR, "<Escape>"); }},
      {"Return on 取消", [&] { press(App::W_OPT_CANCEL, "<Return>"); }},
      {"the window's close box", [&] { call({"uplevel", "#0", call({"wm", "protocol", App::W_OPT, "WM_DELETE_WINDOW"})}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    call({App::W_OPTIONS, "invoke"});
    ASSERT_TRUE(dialog_open());
    EXPECT_EQ(dialog_values(), (std::vector<std::string>{"", "1", "全年", "", "0", "csv"}));
    set(App::V_OPT_DIR, "/elsewhere");
    // The box was ticked, so this press unticks it. Together with the folder and the format, three
    // choices are changed that must all be dropped.
    call({App::W_OPT_MERGE, "invoke"});
    call({App::W_OPT_XLSX, "invoke"});
    c.leave();
    EXPECT_FALSE(dialog_open());
    EXPECT_EQ(app->output_options(), kept);
    EXPECT_EQ(options_line(), line);
  }
}

TEST_F(OptionsTest, ARelativeOutputFolderIsRefusedAndTheDialogStays) {
  call({App::W_OPTIONS, "invoke"});
  set(App::V_OPT_DIR, "输出");
  call({App::W_OPT_OK, "invoke"});
  EXPECT_EQ(desktop->messages, (std::vector<Shown>{{WARNING, std::string(texts::OUTPUT_DIR_NOT_ABSOLUTE)}}));
  // After a refusal the dialog stays open for correction, and none of its choices have been taken
  // over.
  EXPECT_TRUE(dialog_open());
  EXPECT_EQ(app->output_options(), OutputOptions{});
  // An empty name keeps the default one.
  set(App::V_OPT_DIR, "");
  call({App::W_OPT_MERGE, "invoke"});
  set(App::V_OPT_MERGE_NAME, " ");
  call({App::W_OPT_OK, "invoke"});
  EXPECT_FALSE(dialog_open());
  EXPECT_EQ(app->output_options().merge_name, "合并");
}

TEST_F(OptionsTest, TheSecondColumnCountsInTheColumnModesOnly) {
  call({App::W_OPTIONS, "invoke"});
  set(App::V_OPT_COLUMN2, "城市");
  call({App::W_OPT_OK, "invoke"});
  struct Case {
    const char* button;
    const char* column;
    std::string line;
    const char* entry;  // the dialog's second-column box
  };
  // The line joins the first column as typed, so a column given by number shows as "2+城市". Without
  // a first column the wording changes, and in rows mode the line disappears since no other option
  // is set.
  const Case cases[] = {
      {App::W_MODE_COL, "区域", "选项：按 区域+城市 拆分", "normal"},
      {App::W_MODE_COL, "", "选项：另按 城市 拆分", "normal"},
      {App::W_MODE_ROWS, "区域", "", "disabled"},
      {App::W_MODE_COL_THEN_ROWS, "2", "选项：按 2+城市 拆分", "normal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button + std::string(" ") + c.column);
    choose_mode(c.button);
    set(App::V_COL, c.column);
    EXPECT_EQ(options_line(), c.line);
    call({App::W_OPTIONS, "invoke"});
    EXPECT_EQ(state(App::W_OPT_COLUMN2), c.entry);
    call({App::W_OPT_CANCEL, "invoke"});
    // Passing through rows mode only disables the box; the second column is kept and counts again
    // in the next case.
    EXPECT_EQ(app->output_options().second_column, "城市");
  }
}

TEST_F(OptionsTest, NoChoiceChangesDuringARun) {
  TempDir dir;
  desktop->files_to_choose = {numbered_csv(dir, "big.csv", 300000)};
  app->add_files();
  choose_mode(App::W_MODE_ROWS);
  set(App::V_ROWS, "10");
  // From the click on, the dialog does not open.
  app->on_start();
  call({App::W_OPTIONS, "invoke"});
  EXPECT_FALSE(dialog_open());
  EXPECT_EQ(state(App::W_OPTIONS), "disabled");
  // invoke above proved the button is locked. This runs the script behind it, so the handler
  // itself must also refuse during a run.
  run_command_of(App::W_OPTIONS);
  EXPECT_FALSE(dialog_open());
  app->on_stop();
  pump_until_finished();
  EXPECT_EQ(state(App::W_OPTIONS), "normal");
  call({App::W_OPTIONS, "invoke"});
  EXPECT_TRUE(dialog_open());
}

TEST_F(OptionsTest, AFinishedRunOffersItsOutputFolder) {
  TempDir dir;
  const std::string a = dir.write("a.csv", "city,n\r\nbj,1\r\nsh,2\r\n");
  const std::string b = dir.write("b.csv", "city,n\r\nbj,1\r\n");
  set(App::V_COL, "city");
  struct Case {
    const char* name;
    std::vector<std::string> files;
    const char* column;
    std::optional<std::string> offered;
  };
  // With two files the outputs lie in two folders, one beside each input, so there is no single
  // folder to offer.
  const Case cases[] = {
      {"one file", {a}, "city", outdir_of(a)},
      {"two files", {a, b}, "city", std::nullopt},
  };
  const std::vector<int> before = bottom_layout();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app->clear_list();
    desktop->files_to_choose = c.files;
    app->add_files();
    set(App::V_COL, c.column);
    start();
    // Not while the run goes on (asked without running events, which could end the run).
    EXPECT_EQ(call({"winfo", "manager", App::W_OPEN_OUTPUTS}), "");
    pump_until_finished();
    // The summary line can appear before the thread has ended, so the thread is awaited and
    // whatever it still queued is handled before the offer is checked.
    wait_for_worker();
    handle_reports();
    EXPECT_EQ(mapped(App::W_OPEN_OUTPUTS), c.offered.has_value());
    // The offer sits in the button bar: nothing else moves, and the log is the run's alone.
    EXPECT_EQ(bottom_layout(), before);
    EXPECT_THAT(log_text(), ::testing::StartsWith("处理：a.csv\n"));
    desktop->opened.clear();
    if (c.offered) {
      call({App::W_OPEN_OUTPUTS, "invoke"});
      EXPECT_EQ(desktop->opened, (std::vector<std::string>{*c.offered}));
    }
  }
}

TEST_F(OptionsTest, AMergedRunIsEstimatedAndAskedAboutAsOneSplit) {
  TempDir dir;
  // The same 200 values in both files: 400 outputs one by one, 200 merged.
  std::string rows = "k\r\n";
  for (int i = 0; i < 200; ++i) rows.append("v").append(std::to_string(i)).append("\r\n");
  const std::vector<std::string> files = {dir.write("a.csv", rows), dir.write("b.csv", rows)};
  desktop->files_to_choose = files;
  app->add_files();
  set(App::V_COL, "k");
  desktop->answer_yes = false;
  start();
  run_to_end();
  // The question counts the first file's 200 values for each of the two files, 400 in all, which
  // is above 300.
  EXPECT_EQ(desktop->questions, (std::vector<std::string>{"预计总输出约 400 份，是否继续？"}));

  call({App::W_OPTIONS, "invoke"});
  call({App::W_OPT_MERGE, "invoke"});
  call({App::W_OPT_OK, "invoke"});
  SplitSettings merged;
  merged.col_input = "k";
  merged.merge = true;
  // The expected number comes from the engine's own estimate over both files, with the settings
  // the window should have built. The message must show that number in its merged wording.
  const long long count = estimate_merged_outputs(files, merged);
  estimate();
  EXPECT_EQ(desktop->messages, (std::vector<Shown>{{INFO, texts::estimate_merged_result(count)}}));
  desktop->questions.clear();
  start();
  EXPECT_TRUE(desktop->questions.empty());
  EXPECT_TRUE(AppProbe::run_settings(*app).merge);
  pump_until_finished();
}

}  // namespace
}  // namespace tessaline
