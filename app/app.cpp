/*
 * Runs the main window through one Tcl interpreter: widget callbacks registered as ::app::
 * commands edit the file list, read the settings boxes and start an estimate or a run. A run works
 * in do_work on its own thread with copies of the files and settings, and reports through the
 * shared RunChannel. A repeating timer empties that channel's queue on the window thread and turns
 * the messages into log lines, bar moves, a question or the end of the run. A pending estimate
 * lives in _estimate and is watched by a second timer. A run cannot start while an estimate is
 * pending, but an estimate may start during a run.
 */
#include "app/app.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>

#include "app/fonts.h"
#include "app/screen.h"
#include "app/single_instance.h"
#include "app/texts.h"
#include "app/tk_dialogs.h"
#include "app/window_icon.h"
#include "engine/delimited/csv_reader.h"
#include "engine/split/batch.h"
#include "engine/split/dispatch.h"
#include "engine/base/file_io.h"
#include "engine/base/naming.h"
#include "engine/base/output_folder.h"
#include "engine/base/utf8.h"
#include "engine/workbook/workbook.h"

namespace tessaline {

namespace {

// Pause between two passes over the run channel's queue. A pass takes whatever has collected, so a
// longer pause delays log lines and the bar but loses nothing.
constexpr int POLL_MS = 80;


// How often an estimate under way is looked at.
constexpr int ESTIMATE_CHECK_MS = 20;


// Shows the busy cursor over the window while a long read runs on the window thread.
class BusyCursor {
 public:
  // The read that follows blocks the event loop, so update idletasks has the cursor drawn now.
  // Failures are swallowed because the cursor is only decoration and must not stop the read.
  explicit BusyCursor(tcl::Interp& t) : t_(t) {
    try {
      t_.call({"tk", "busy", "hold", "."});
      t_.call({"update", "idletasks"});
    } catch (const std::exception&) {
    }
  }
  // A copy's destructor would lift the busy hold while the first object still needs it.
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
  // Lifts the hold on normal exit and on exceptions alike; it must not throw itself, since it may
  // run during unwinding.
  ~BusyCursor() {
    try {
      t_.call({"tk", "busy", "forget", "."});
    } catch (const std::exception&) {
    }
  }

 private:
  tcl::Interp& t_;
};

}  // namespace

SheetSelector read_sheet_selector(std::string_view text) { return sheet_selector_from_text(text); }

// Tk is started before tkdnd is required, because that package extends a running Tk.
App::App(BaseTk base_tk, std::unique_ptr<Desktop> desktop)
    : App(
          [base_tk](tcl::Interp& t) {
            t.init_tk();
            if (base_tk == BaseTk::DropCapable) t.call({"package", "require", "tkdnd"});
            return base_tk;
          },
          std::move(desktop)) {}

App::App(const ChooseBaseTk& choose_base_tk, std::unique_ptr<Desktop> desktop)
    : _desktop(std::move(desktop)), _log_channel(std::make_shared<RunChannel>()) {
  _interp.init_tcl();
  use_utf8_file_names(_interp);
  // Tk names the application and its window class after argv0.
  _interp.set_var("argv0", "tessaline");
  // The chooser may already have started Tk in this interpreter, so the next line starts it only
  // when there is no main window yet.
  _dnd_available = choose_base_tk(_interp) == BaseTk::DropCapable;
  if (!_interp.has_main_window()) _interp.init_tk();
  // Tk's own dialogs (their buttons, the file chooser's labels) speak the program's language,
  // whatever the system's locale, and the program's Chinese is drawn in its own forms.
  adapt_tk_dialogs(_interp, texts::APP_TITLE);
  use_chinese_fonts(_interp);
  if (!_desktop) _desktop = std::make_unique<TkDesktop>(_interp);

  std::string title = texts::APP_TITLE;
  if (!_dnd_available) title += texts::TITLE_NO_DND_SUFFIX;
  _interp.call({"wm", "title", ".", title});
  set_window_icon(_interp);
  _interp.call({"wm", "geometry", ".", "1000x660"});
  _interp.call({"wm", "minsize", ".", 840, 730});

  // Tcl refuses to set a variable in a namespace that does not exist, so this comes before the
  // ::app:: variables.
  _interp.eval_fixed("namespace eval ::app {}");
  _interp.set_var(V_MODE, MODE_COL);
  _interp.set_var(V_COL, "");
  _interp.set_var(V_ROWS, "1000");
  _interp.set_var(V_HEADER, "1");
  _interp.set_var(V_SHEET, "0");
  _interp.set_var(V_ROWS_PRESET, "1000");
  _interp.set_var(V_HEADER_PRESET, "1");

  // The variables got their first values before the traces below exist, so filling in the defaults
  // does not call _show_options_line while its widgets are still missing.
  _register_commands();
  _build_ui();
  // The options line names the second split column with the first, in the column modes only.
  for (const char* variable : {V_MODE, V_COL})
    _interp.call({"trace", "add", "variable", variable, "write", "::app::_show_options_line"});
  _interp.call({"bind", ".", "<F1>", "::app::show_about"});
  _measure_content();
  _fit_to_screen();
  // The frame the window manager draws is known only once the window is shown.
  _interp.call({"bind", ".", "<Map>", "::app::_window_mapped %W"});
  _arm_poll();
}

// The timers go first, because they hold a bare pointer to this object. The thread must then be
// joined or detached, since destroying a joinable std::thread ends the program. A worker still
// running is detached so that closing the window does not wait for it; this is possible because it
// shares nothing but the channel, which its shared_ptr keeps alive.
App::~App() {
  if (_poll_token) Tcl_DeleteTimerHandler(_poll_token);
  _poll_token = nullptr;
  if (_estimate_token) Tcl_DeleteTimerHandler(_estimate_token);
  _estimate_token = nullptr;
  // An estimate still reading goes on alone with its copies.
  _estimate.reset();
  if (_worker.joinable()) {
    // A worker waiting for an answer is told no.
    _log_channel->stop = true;
    // Sent after stop is raised, so a worker woken by this answer already finds the stop request.
    _log_channel->answer(false);
    if (worker_running()) _worker.detach();
    else _worker.join();
  }
  if (window_exists()) {
    try {
      _interp.call({"destroy", "."});
    } catch (...) {
    }
  }
}

// Each call waits for an event and handles it, timers included. The condition is checked again
// after each one, so destroying the main window ends the loop.
void App::run() {
  while (window_exists()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

bool App::window_exists() const { return _interp.has_main_window(); }

// _start_run raises the flag on the window thread before it creates the worker, so this is true
// from the start, even before do_work has executed anything.
bool App::worker_running() const { return _log_channel->running.load(); }

void App::_register_commands() {
  // Bindings and traces call these commands by name, so a renamed command needs its scripts
  // changed too. They are registered with this, so the object has to stay at its address; App
  // cannot be copied or moved.
  _interp.add_command("::app::_sync_mode", this, &App::_sync_mode);
  _interp.add_command("::app::_combo_click_post", this, &App::_combo_click_post);
  _interp.add_command("::app::_col_chosen", this, &App::_col_chosen);
  _interp.add_command("::app::_rows_preset_chosen", this, &App::_rows_preset_chosen);
  _interp.add_command("::app::_header_preset_chosen", this, &App::_header_preset_chosen);
  _interp.add_command("::app::_detect_columns_from_first", this, &App::_detect_columns_from_first);
  _interp.add_command("::app::add_files", this, &App::add_files);
  _interp.add_command("::app::add_folder", this, &App::add_folder);
  _interp.add_command("::app::remove_selected", this, &App::remove_selected);
  _interp.add_command("::app::clear_list", this, &App::clear_list);
  _interp.add_command("::app::on_drop", this, &App::on_drop);
  _interp.add_command("::app::_popup_menu", this, &App::_popup_menu);
  _interp.add_command("::app::_open_item", this, &App::_open_item);
  _interp.add_command("::app::open_containing_folder", this, &App::open_containing_folder);
  _interp.add_command("::app::open_output_folder", this, &App::open_output_folder);
  _interp.add_command("::app::on_estimate", this, &App::on_estimate);
  _interp.add_command("::app::on_start", this, &App::on_start);
  _interp.add_command("::app::on_stop", this, &App::on_stop);
  _interp.add_command("::app::_window_mapped", this, &App::_window_mapped);
  _interp.add_command("::app::show_about", this, &App::show_about);
  _interp.add_command("::app::open_options", this, &App::open_options);
  _interp.add_command("::app::options_ok", this, &App::options_ok);
  _interp.add_command("::app::options_cancel", this, &App::options_cancel);
  _interp.add_command("::app::_browse_output_folder", this, &App::_browse_output_folder);
  _interp.add_command("::app::_sync_options_dialog", this, &App::_sync_options_dialog);
  _interp.add_command("::app::_show_options_line", this, &App::_show_options_line);
  _interp.add_command("::app::open_run_outputs", this, &App::open_run_outputs);
  _interp.add_command(TAKE_PATHS_COMMAND, this, &App::take_handed_paths);
}

// ---- File list ----

void App::add_files() {
  // An empty choice leaves both the list and the status line as they were.
  const std::vector<std::string> chosen = _desktop->choose_files(_first_input_folder());
  if (!chosen.empty()) _add_paths(chosen);
}

void App::add_folder() {
  if (const auto folder = _desktop->choose_folder(_first_input_folder())) _add_paths({*folder});
}

std::string App::_first_input_folder() const {
  return _files.empty() ? std::string() : parent_folder(_files.files().front());
}

void App::on_drop(const tcl::Args& event) {
  if (event.empty()) return;
  // The drop arrives as one Tcl list in a single argument, where a name with spaces is braced:
  // "{/a b/c.csv} /d.xlsx" gives two paths.
  std::vector<std::string> paths = _interp.split_list(event[0]);
#ifndef _WIN32
  for (std::string& path : paths) path = repair_dropped_name(path);
#endif
  _add_paths(paths);
}

void App::open_paths(const std::vector<std::string>& paths) {
  if (!paths.empty()) _add_paths(paths);
}

void App::take_handed_paths(const tcl::Args& paths) {
  // Forward first, whatever the paths turn out to hold.
  try {
    _interp.call({"wm", "deiconify", "."});
    _interp.call({"raise", "."});
    // Returns the focus to the widget that last had it in this window; -force takes it even when
    // another application is active. If this fails, the paths are still taken in below.
    _interp.call({"focus", "-force", _interp.call({"focus", "-lastfor", "."})});
  } catch (const std::exception&) {
  }
  open_paths(paths);
}

void App::_add_paths(const std::vector<std::string>& paths) {
  // Everything is collected before anything is added, so a folder that cannot be listed
  // leaves the list as it was.
  const std::vector<std::string> collected = collect_paths(paths);
  std::size_t added = 0;
  for (const std::string& path : collected) {
    // A path the list refuses gets no row either, which keeps the tree and _files in step. With 2
    // files listed and 3 collected, one of them refused, the status is told 4 in all and 2 added.
    if (!_files.add(path)) continue;
    // The path is wrapped in a list because -values expects one element per column; a bare path
    // with spaces would be split over several.
    _interp.call({W_TREE, "insert", "", "end", "-values", tcl::Obj::list({path})});
    ++added;
  }
  _set_status(texts::status_added(_files.size(), added));
}

// Gives the ids of the selected tree rows, not their paths, from top to bottom. Each id is paired
// with its position and the pairs are sorted, so callers can take front() as the topmost selected
// row.
std::vector<std::string> App::_selected_rows() {
  std::vector<std::string> rows = _interp.split_list(_interp.call_str({W_TREE, "selection"}));
  std::vector<std::pair<long long, std::string>> ordered;
  for (const std::string& row : rows) {
    ordered.emplace_back(std::stoll(_interp.call_str({W_TREE, "index", row})), row);
  }
  std::sort(ordered.begin(), ordered.end());
  rows.clear();
  for (auto& [index, row] : ordered) rows.push_back(std::move(row));
  return rows;
}

void App::remove_selected() {
  // The ids are gathered before the first deletion, and each path is read from its row before that
  // row goes.
  for (const std::string& row : _selected_rows()) {
    _files.remove(_interp.call_str({W_TREE, "set", row, "path"}));
    _interp.call({W_TREE, "delete", tcl::Obj::list({row})});
  }
  _set_status(texts::status_count(_files.size()));
}

void App::clear_list() {
  _files.clear();
  // The children of the root item "" are all the rows, passed on as the single list that delete
  // expects.
  _interp.call({W_TREE, "delete", _interp.call({W_TREE, "children", ""})});
  _set_status(std::string(texts::STATUS_CLEARED));
}

// The first two arguments are screen coordinates for placing the menu, the optional next two are
// tree coordinates for finding the row. The steps fail separately, so the menu can still open when
// the selection or the entry's state could not be updated.
void App::_popup_menu(const tcl::Args& event) {
  if (event.size() < 2) return;
  try {
    // As in file managers, the menu acts on the row under the pointer, with the rows selected
    // beside it when it is one of them.
    if (event.size() >= 4) {
      const std::string row = _interp.call_str({W_TREE, "identify", "row", event[2], event[3]});
      const std::vector<std::string> selected = _interp.split_list(_interp.call_str({W_TREE, "selection"}));
      // A click below the last row gives an empty id and leaves the selection alone; a click
      // inside a multiple selection keeps all of it.
      if (!row.empty() && std::find(selected.begin(), selected.end(), row) == selected.end()) {
        _interp.call({W_TREE, "selection", "set", tcl::Obj::list({row})});
        _interp.call({W_TREE, "focus", row});
      }
    }
  } catch (const std::exception&) {
  }
  try {
    // "打开输出文件夹" is offered only when the selected entry has been split.
    const std::vector<std::string> rows = _selected_rows();
    const bool split =
        !rows.empty() && is_folder(_output_folder_of(_interp.call_str({W_TREE, "set", rows.front(), "path"})));
    _interp.call({W_MENU, "entryconfigure", MENU_OPEN_OUTPUT_INDEX, "-state", split ? "normal" : "disabled"});
  } catch (const std::exception&) {
  }
  try {
    _interp.call({"tk_popup", W_MENU, event[0], event[1]});
  } catch (const std::exception&) {
  }
  // Runs even when the popup failed, so that the menu does not go on holding the pointer grab.
  _interp.call({"grab", "release", W_MENU});
}

void App::_open_item(const tcl::Args& event) {
  if (event.size() < 2) return;
  const std::string row = _interp.call_str({W_TREE, "identify", "row", event[0], event[1]});
  if (row.empty()) return;
  _desktop->open_path(_interp.call_str({W_TREE, "set", row, "path"}));
}

void App::open_containing_folder() {
  const std::vector<std::string> rows = _selected_rows();
  if (rows.empty()) return;
  _desktop->open_path(parent_folder(_interp.call_str({W_TREE, "set", rows.front(), "path"})));
}

void App::open_output_folder() {
  const std::vector<std::string> rows = _selected_rows();
  if (rows.empty()) return;
  const std::string folder = _output_folder_of(_interp.call_str({W_TREE, "set", rows.front(), "path"}));
  if (is_folder(folder)) _desktop->open_path(folder);
}

// The folders of the run started last come first, since the list or the options may have changed
// after it. A merged run leaves _run_folders empty, so its entries get the computed folder.
std::string App::_output_folder_of(const std::string& path) const {
  if (auto folder = _run_folders.listed(path)) return *std::move(folder);
  return output_folder_of(path, _files.files(), _options.output_dir);
}

// ---- Column detection ----

void App::_detect_columns_from_first() {
  if (_files.empty()) {
    _desktop->show_message(MessageKind::Information, std::string(texts::NEED_ONE_FILE));
    return;
  }
  const std::string first = _files.files().front();
  std::vector<std::string> names;
  try {
    const SheetSelector sheet = read_sheet_selector(_interp.get_var(V_SHEET));
    Table table;
    // Lives inside the try block, so the busy cursor is gone before the handler shows its message
    // box.
    const BusyCursor busy(_interp);
    if (is_excel(first)) {
      // Both readers are asked for one row, since only the column names are used here.
      table = excel_read(first, sheet, 1);
    } else {
      const std::string encoding = pick_csv_encoding(first);
      table = csv_read(first, encoding, FirstRowsForm{1});
    }
    for (const ColumnName& name : table.column_names()) names.push_back(name.text);
  } catch (const std::exception& e) {
    _desktop->show_message(MessageKind::Error, texts::column_read_failed(e.what()));
    return;
  }
  if (names.empty()) {
    _desktop->show_message(MessageKind::Warning, std::string(texts::NO_COLUMN_NAMES));
    return;
  }
  try {
    _interp.call({W_COL_COMBO, "configure", "-values", tcl::Obj::list(names)});
    _interp.call({W_COL_COMBO, "set", names.front()});
    // This write also fires the trace on V_COL, so the options line is brought up to date.
    _interp.set_var(V_COL, names.front());
  } catch (const std::exception& e) {
    _desktop->show_message(MessageKind::Error, texts::column_read_failed(e.what()));
    return;
  }
  _desktop->show_message(MessageKind::Information, texts::columns_found(names.size()));
}

// ---- Estimate, start and the run ----

struct App::PendingEstimate {
  // The settings given to the task, kept so that the result is worded and totalled for them and
  // not for what the boxes hold later.
  SplitSettings settings;
  // The list as it was at the click.
  std::vector<std::string> files;
  BackgroundEstimate task;
  // The bar as the last run left it, shown again once the estimate has answered.
  std::string bar_value;
  std::string bar_maximum;
};

// Text that does not read as a count is replaced, so "abc" gives 1000 rows or 0 header rows. A
// count of 0 rows is passed on as it is: on_estimate replaces it by 1000, while on_start leaves it
// to check_run_settings.
SplitSettings App::_settings_from_boxes() {
  SplitSettings settings;
  settings.mode = _interp.get_var(V_MODE);
  settings.sheet = read_sheet_selector(_interp.get_var(V_SHEET));
  settings.col_input = std::string(trim_unicode_space(_interp.get_var(V_COL)));
  settings.rows_per_file = read_count(_interp.get_var(V_ROWS)).value_or(1000);
  settings.header_rows = read_count(_interp.get_var(V_HEADER)).value_or(0);
  apply_output_options(_options, settings);
  return settings;
}

void App::on_estimate() {
  // One estimate at a time: a second click while the first file is read does nothing.
  if (_estimate) return;
  if (_files.empty()) {
    _desktop->show_message(MessageKind::Information, std::string(texts::NEED_ONE_FILE));
    return;
  }
  SplitSettings settings = _settings_from_boxes();
  if (settings.rows_per_file == 0) settings.rows_per_file = 1000;
  const std::vector<std::string>& files = _files.files();
  // The bar's value and maximum are read here, before the configure call below overwrites them.
  // Setting _estimate also makes estimating() true and blocks further estimates and starts.
  _estimate.reset(new PendingEstimate{settings, files, BackgroundEstimate(files, settings),
                                      _interp.call({W_PROG, "cget", "-value"}).str(),
                                      _interp.call({W_PROG, "cget", "-maximum"}).str()});
  // The bar follows the reading of the first file, and 停止 ends it.
  _interp.call({W_PROG, "configure", "-value", 0, "-maximum", 1});
  _set_state(W_STOP, "normal");
  _show_busy(true);
  _arm_estimate_check();
}

void App::on_start() {
  if (_estimate) return;
  // Comes before the checks of the list and the settings, since only one worker may use the
  // channel and _worker at a time.
  if (worker_running()) {
    _desktop->show_message(MessageKind::Information, std::string(texts::STILL_RUNNING));
    return;
  }
  if (_files.empty()) {
    _desktop->show_message(MessageKind::Warning, std::string(texts::NEED_FILES));
    return;
  }
  const SplitSettings settings = _settings_from_boxes();
  if (const auto problem = check_run_settings(settings)) {
    const std::string_view text = *problem == SettingsProblem::NeedColumn        ? texts::NEED_COLUMN
                                  : *problem == SettingsProblem::RowsNotPositive ? texts::ROWS_MUST_BE_POSITIVE
                                                                                 : texts::HEADER_NOT_NEGATIVE;
    _desktop->show_message(MessageKind::Warning, std::string(text));
    return;
  }
  // The run reads the first file once: it asks about many outputs itself (Question) once their
  // number is known, before it places any.
  _start_run(_files.files(), settings);
}

void App::_arm_estimate_check() {
  // The token shows that a timer is pending, so there is at most one.
  if (!_estimate_token) _estimate_token = Tcl_CreateTimerHandler(ESTIMATE_CHECK_MS, &App::_estimate_timer, this);
}

void App::_estimate_timer(ClientData app) {
  auto* self = static_cast<App*>(app);
  // The timer has fired and its token is spent. Clearing it first lets _check_estimate arm the
  // next one and keeps the destructor from deleting a stale token.
  self->_estimate_token = nullptr;
  try {
    self->_check_estimate();
  } catch (const std::exception& e) {
    std::cerr << "_check_estimate: " << e.what() << std::endl;
  }
}

void App::_check_estimate() {
  if (!_estimate) return;
  std::optional<EstimateOutcome> outcome = _estimate->task.try_take();
  if (!outcome) {
    // The maximum was set to 1, so the share is the bar's value directly: 0.25 fills a quarter.
    _interp.call({W_PROG, "configure", "-value", std::to_string(_estimate->task.share())});
    _arm_estimate_check();
    return;
  }
  // Moving the pointer out leaves _estimate null before any message box opens, so events handled
  // under the box see no estimate pending. The object itself lives until this method returns.
  const std::unique_ptr<PendingEstimate> done = std::move(_estimate);
  _show_busy(false);
  _interp.call({W_PROG, "configure", "-maximum", done->bar_maximum, "-value", done->bar_value});
  // The stop button serves the run as well, so it stays enabled while a worker is going.
  if (!worker_running()) _set_state(W_STOP, "disabled");
  if (outcome->stopped) return;
  if (!outcome->outputs) {
    _desktop->show_message(MessageKind::Error, texts::estimate_failed(outcome->error));
    return;
  }
  const long long first = *outcome->outputs;
  const long long total = estimated_total(first, done->files.size(), done->settings);
  _desktop->show_message(MessageKind::Information, done->settings.merge ? texts::estimate_merged_result(total)
                                                                        : texts::estimate_result(first, total));
}

void App::_show_busy(bool busy) {
  // The settings and the list wait under the busy cursor; the bottom panel shows it too but keeps
  // taking clicks, so that 停止 answers while a run goes on.
  for (const char* panel : {".top", ".mid"}) {
    try {
      // Each panel has its own try block, so a failure on one does not leave the other held or
      // unheld.
      _interp.call({"tk", "busy", busy ? "hold" : "forget", panel});
      if (busy) _interp.call({"tk", "busy", "configure", panel, "-cursor", "watch"});
    } catch (const std::exception&) {
    }
  }
  try {
    _interp.call({".bot", "configure", "-cursor", busy ? "watch" : ""});
  } catch (const std::exception&) {
  }
}

void App::_start_run(const std::vector<std::string>& files, const SplitSettings& settings) {
  // Nothing changes a run's options once it has started.
  options_cancel();
  _run_settings = settings;
  // Worked out before the run, when the folder may not exist yet; _offer_run_outputs checks for it
  // at the end.
  _run_outputs = folder_to_offer(files, settings);
  _run_folders = settings.merge ? OutputFolders() : OutputFolders(files, settings.output_dir);
  _interp.call({"pack", "forget", W_OPEN_OUTPUTS});
  _lock_ui(true);
  // The bar counts in files, so a list of 5 has a maximum of 5.
  _interp.call({W_PROG, "configure", "-value", 0, "-maximum", static_cast<long long>(files.size())});
  _set_status(std::string(texts::RUN_STARTED));
  _log_clear();

  // The previous worker has lowered its flag but still counts as joinable, and assigning a new
  // thread to a joinable std::thread would end the program.
  if (_worker.joinable()) _worker.join();
  _files_done = 0;
  // Both flags are set before the thread exists: a stop left from the last run would reach the new
  // one, and a late running flag would let a second start through.
  _log_channel->stop = false;
  _log_channel->running = true;
  // std::thread copies its arguments, so later changes to the list do not reach the worker, and
  // the copied shared_ptr keeps the channel alive for it.
  _worker = std::thread(do_work, _log_channel, files, settings);
}

// Ends a pending estimate, a run, or both. For a run this is just a request: the answer releases a
// worker waiting on its question, and the inputs stay locked until its last message has been
// handled.
void App::on_stop() {
  if (_estimate) _estimate->task.stop();
  if (!worker_running()) return;
  _log_channel->stop = true;
  _log_channel->answer(false);
  _set_state(W_STOP, "disabled");
}

void App::show_about() { _desktop->show_message(MessageKind::Information, texts::about_text()); }

// The rows give a widget's state without and with a run. Drop-down boxes go back to "readonly" so
// that nothing can be typed into them, and the stop button runs opposite to the others.
void App::_lock_ui(bool lock) {
  _locked = lock;
  const struct {
    const char* widget;
    const char* unlocked;
    const char* locked;
  } inputs[] = {
      {W_COL_ENTRY, "normal", "disabled"},          {W_COL_COMBO, "readonly", "disabled"},
      {W_ROWS_SPIN, "normal", "disabled"},          {W_ROWS_COMBO, "readonly", "disabled"},
      {W_HEADER_SPIN, "normal", "disabled"},        {W_HEADER_COMBO, "readonly", "disabled"},
      {W_SHEET_ENTRY, "normal", "disabled"},        {W_DETECT, "normal", "disabled"},
      {W_START, "normal", "disabled"},
      {W_MODE_COL, "normal", "disabled"},           {W_MODE_ROWS, "normal", "disabled"},
      {W_MODE_COL_THEN_ROWS, "normal", "disabled"}, {W_STOP, "disabled", "normal"},
      {W_OPTIONS, "normal", "disabled"},
  };
  for (const auto& input : inputs) {
    // A widget that cannot be set is skipped, so the rest still change state.
    try {
      _set_state(input.widget, lock ? input.locked : input.unlocked);
    } catch (const std::exception&) {
    }
  }
}

void App::_handle_message(const WorkerMessage& message) {
  if (const auto* line = std::get_if<LogLine>(&message)) {
    _log_append(line->text, line->text.starts_with("[ERROR]") ? "error" : "");
  } else if (const auto* progress = std::get_if<Progress>(&message)) {
    _files_done = progress->done;
    _interp.call({W_PROG, "configure", "-value", static_cast<long long>(progress->done)});
  } else if (const auto* share = std::get_if<FileShare>(&message)) {
    // Adds the current file's share to the files already finished: 2 done and a share of 0.5 put
    // the bar at 2.5.
    _interp.call({W_PROG, "configure", "-value", std::to_string(static_cast<double>(_files_done) + share->share)});
  } else if (const auto* question = std::get_if<Question>(&message)) {
    // The answer goes back through the channel to the worker that asked; this pass over the queue
    // stands still until the user has chosen.
    _log_channel->answer(_desktop->ask_yes_no(texts::ask_many_outputs(question->total)));
  } else {
    // The remaining kind of message marks the end of the run.
    _lock_ui(false);
    _offer_run_outputs();
  }
}

void App::_offer_run_outputs() {
  // Only a folder the run has left behind is offered.
  if (!_run_outputs || !is_folder(*_run_outputs)) return;
  _interp.call({"pack", W_OPEN_OUTPUTS, "-in", ".bot.buttons", "-side", "left"});
}

void App::open_run_outputs() {
  // Checked again at the click, because the folder may have been removed since it was offered.
  if (_run_outputs && is_folder(*_run_outputs)) _desktop->open_path(*_run_outputs);
}

// Empties the queue, then arms the next pass. The timer is not armed while messages are handled,
// so a dialog opened by one of them, which processes events, cannot start a second pass inside
// this one. After an exception the messages still queued wait for the next pass.
void App::_poll_log() {
  _poll_token = nullptr;
  try {
    while (auto message = _log_channel->queue.try_take()) _handle_message(*message);
  } catch (const std::exception& e) {
    std::cerr << "_poll_log: " << e.what() << std::endl;
  }
  _arm_poll();
}

void App::_arm_poll() {
  // Once the window is gone no new timer is made, which ends the polling.
  if (window_exists() && !_poll_token) _poll_token = Tcl_CreateTimerHandler(POLL_MS, &App::_poll_timer, this);
}

void App::_poll_timer(ClientData app) { static_cast<App*>(app)->_poll_log(); }

}  // namespace tessaline
