#pragma once

// The main window: the settings of a run, the file list, column detection and the run control.
// Everything here runs on the window thread; the worker of a run gets copies and the run channel.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop.h"
#include "app/file_list.h"
#include "app/output_options.h"
#include "app/run_control.h"
#include "app/run_queue.h"
#include "app/startup.h"
#include "app/tcl.h"
#include "engine/base/output_folder.h"
#include "engine/base/settings.h"

namespace tessaline {

// The sheet box text as a sheet choice: a whole-number text gives a position, other non-empty
// text a name, an empty box position 0.
SheetSelector read_sheet_selector(std::string_view text);

class App {
 public:
  // Widget paths.
  static constexpr const char* W_MODE_COL = ".top.mode.col";
  static constexpr const char* W_MODE_ROWS = ".top.mode.rows";
  static constexpr const char* W_MODE_COL_THEN_ROWS = ".top.mode.both";
  static constexpr const char* W_COL_ROW = ".top.col";
  static constexpr const char* W_COL_ENTRY = ".top.col.entry";
  static constexpr const char* W_COL_COMBO = ".top.col.combo";
  static constexpr const char* W_DETECT = ".top.col.detect";
  static constexpr const char* W_ROWS_ROW = ".top.rows";
  static constexpr const char* W_ROWS_COMBO = ".top.rows.combo";
  static constexpr const char* W_ROWS_SPIN = ".top.rows.spin";
  static constexpr const char* W_HEADER_COMBO = ".top.rows.hcombo";
  static constexpr const char* W_HEADER_SPIN = ".top.rows.hspin";
  static constexpr const char* W_SHEET_ROW = ".top.sheet";
  static constexpr const char* W_SHEET_ENTRY = ".top.sheet.entry";
  static constexpr const char* W_ADD_FILES = ".mid.bar.add";
  static constexpr const char* W_ADD_FOLDER = ".mid.bar.folder";
  static constexpr const char* W_REMOVE = ".mid.bar.remove";
  static constexpr const char* W_CLEAR = ".mid.bar.clear";
  static constexpr const char* W_ESTIMATE = ".mid.bar.estimate";
  static constexpr const char* W_TREE = ".mid.tree";
  static constexpr const char* W_MENU = ".menu";
  static constexpr const char* W_PROG = ".bot.prog";
  static constexpr const char* W_STATUS = ".bot.status";
  static constexpr const char* W_LOG = ".bot.logf.log";
  static constexpr const char* W_START = ".bot.start";
  static constexpr const char* W_STOP = ".bot.stop";
  static constexpr const char* W_OPTIONS = ".bot.options";
  // The line naming the output options off their defaults, shown only then.
  static constexpr const char* W_OPTIONS_LINE = ".bot.optline";
  // The offer to open a finished run's output folder, shown only then.
  static constexpr const char* W_OPEN_OUTPUTS = ".bot.openout";
  // The options dialog and its inputs.
  static constexpr const char* W_OPT = ".options";
  static constexpr const char* W_OPT_DIR = ".options.f.dir";
  static constexpr const char* W_OPT_BROWSE = ".options.f.browse";
  static constexpr const char* W_OPT_MERGE = ".options.f.merge";
  static constexpr const char* W_OPT_MERGE_NAME = ".options.f.mergename";
  static constexpr const char* W_OPT_COLUMN2 = ".options.f.column2";
  static constexpr const char* W_OPT_KEEP_TYPES = ".options.f.keep";
  static constexpr const char* W_OPT_BY_INPUT = ".options.f.format.input";
  static constexpr const char* W_OPT_CSV = ".options.f.format.csv";
  static constexpr const char* W_OPT_XLSX = ".options.f.format.xlsx";
  static constexpr const char* W_OPT_OK = ".options.f.buttons.ok";
  static constexpr const char* W_OPT_CANCEL = ".options.f.buttons.cancel";
  // The menu entry "打开输出文件夹", by position.
  static constexpr int MENU_OPEN_OUTPUT_INDEX = 4;

  // Setting variables (global Tcl variables behind the widgets).
  static constexpr const char* V_MODE = "::app::mode";
  static constexpr const char* V_COL = "::app::col";
  static constexpr const char* V_ROWS = "::app::rows";
  static constexpr const char* V_HEADER = "::app::header";
  static constexpr const char* V_SHEET = "::app::sheet";
  static constexpr const char* V_ROWS_PRESET = "::app::rows_preset";
  static constexpr const char* V_HEADER_PRESET = "::app::header_preset";
  // The options dialog's variables, set from the window's options each time it opens.
  static constexpr const char* V_OPT_DIR = "::app::opt_dir";
  static constexpr const char* V_OPT_MERGE = "::app::opt_merge";
  static constexpr const char* V_OPT_MERGE_NAME = "::app::opt_merge_name";
  static constexpr const char* V_OPT_COLUMN2 = "::app::opt_column2";
  static constexpr const char* V_OPT_KEEP_TYPES = "::app::opt_keep_types";
  // "input", "csv" or "xlsx".
  static constexpr const char* V_OPT_FORMAT = "::app::opt_format";

  // Chooses the kind of the main window in the window's own interpreter, before any widget: called
  // with Tcl initialised and the application named; it may start Tk there (App starts it when it
  // has not).
  using ChooseBaseTk = std::function<BaseTk(tcl::Interp&)>;

  // Builds the main window as a root window of kind base_tk. Without a desktop the real one
  // (Tk's dialogs, the system's opener) is used. Throws tcl::Error when no window can be made.
  explicit App(BaseTk base_tk, std::unique_ptr<Desktop> desktop = nullptr);
  // The same, with the kind chosen in the window's interpreter (the program probes drag-and-drop
  // there, so that the process has one Tk interpreter).
  explicit App(const ChooseBaseTk& choose_base_tk, std::unique_ptr<Desktop> desktop = nullptr);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Leaves a running worker to itself: it holds only its copies and the run channel.
  ~App();

  // Runs the event loop until the main window is closed.
  void run();
  bool window_exists() const;
  tcl::Interp& interp() { return _interp; }
  const std::vector<std::string>& files() const { return _files.files(); }
  bool worker_running() const;
  // True from a click on "预估输出" until the estimate of the first file has answered.
  bool estimating() const { return _estimate != nullptr; }

  // File list.
  void add_files();
  void add_folder();
  void on_drop(const tcl::Args& event);
  // The files and folders the program was started with, taken in as one drop; none changes nothing.
  void open_paths(const std::vector<std::string>& paths);
  // The paths a later launch of the program hands over, one per argument: taken in as one drop,
  // with the window brought forward.
  void take_handed_paths(const tcl::Args& paths);
  void remove_selected();
  void clear_list();
  void open_containing_folder();
  void open_output_folder();

  // Estimate, start and stop.
  void on_estimate();
  void on_start();
  void on_stop();

  // The 关于 box (the F1 key): name, version and web address.
  void show_about();

  // Output options: the dialog (not while a run or its estimate is under way), its two answers,
  // and opening the output folder of the run that ended last.
  void open_options();
  void options_ok();
  void options_cancel();
  const OutputOptions& output_options() const { return _options; }
  void open_run_outputs();

 private:
  // Lets the window tests reach the run channel and hand run reports to the window one at a time.
  friend struct AppProbe;

  // Layout.
  void _build_ui();
  void _setup_style();
  void _build_settings_panel();
  void _build_list_panel();
  void _build_bottom_panel();
  void _register_commands();
  void _register_drop_targets();
  void _measure_content();
  void _fit_to_screen();
  void _window_mapped(const tcl::Args& event);
  void _tab_past_log();
  void _bind_keys();

  // Settings panel.
  bool _combo_click_post(const tcl::Args& event);
  void _sync_mode();
  void _col_chosen();
  void _rows_preset_chosen();
  void _header_preset_chosen();
  void _set_status(const std::string& text);
  void _set_state(const char* widget, const char* state);

  // Options dialog.
  void _build_options_dialog();
  void _close_options_dialog();
  void _browse_output_folder();
  void _sync_options_dialog();
  // Shows or hides the options line for the options and the boxes now; the trace of the mode and
  // column variables calls it with the trace's words.
  void _show_options_line(const tcl::Args& = {});

  // File list.
  void _add_paths(const std::vector<std::string>& paths);
  // Where the choosers open: the folder of the list's first file; "" with an empty list.
  std::string _first_input_folder() const;
  std::vector<std::string> _selected_rows();
  void _popup_menu(const tcl::Args& event);
  void _open_item(const tcl::Args& event);

  // Column detection.
  void _detect_columns_from_first();

  // The estimate of the first file (预估输出), on a thread of its own.
  struct PendingEstimate;
  // The settings as the boxes hold them now (counts that do not read as one: 1000 rows, 0 header rows).
  SplitSettings _settings_from_boxes();
  void _check_estimate();
  void _arm_estimate_check();
  static void _estimate_timer(ClientData app);
  void _show_busy(bool busy);

  // The run.
  void _start_run(const std::vector<std::string>& files, const SplitSettings& settings);
  void _offer_run_outputs();
  // The output folder of a list entry: where the run started last wrote its outputs when it split
  // the entry apart from others, else where a run of the list would with the options as they are.
  std::string _output_folder_of(const std::string& path) const;
  void _log_append(const std::string& line, const char* tag);
  void _log_clear();
  void _lock_ui(bool lock);
  void _poll_log();
  void _handle_message(const WorkerMessage& message);
  void _arm_poll();
  static void _poll_timer(ClientData app);

  tcl::Interp _interp;
  bool _dnd_available = false;
  std::unique_ptr<Desktop> _desktop;
  FileList _files;
  std::shared_ptr<RunChannel> _log_channel;
  std::thread _worker;
  Tcl_TimerToken _poll_token = nullptr;
  std::unique_ptr<PendingEstimate> _estimate;
  Tcl_TimerToken _estimate_token = nullptr;
  // What the content asks for with every settings row shown, measured once it is built.
  long long _needed_width = 0;
  long long _needed_height = 0;
  bool _frame_fitted = false;
  bool _locked = false;
  // The choices of the options dialog, kept until the program ends.
  OutputOptions _options;
  // The settings of the run started last, and the folder to offer once it has ended.
  SplitSettings _run_settings;
  std::optional<std::string> _run_outputs;
  // The output folders of the entries of the run started last (none when it merged them).
  OutputFolders _run_folders;
  // Files finished in the run, so that a file's share moves the bar from there.
  std::size_t _files_done = 0;
};

}  // namespace tessaline
