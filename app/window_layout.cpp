// The main window's widgets: the three panels and their style, the keys, and the window's size
// fitted to the screen's work area (the rest of App, its handlers, is in app.cpp).

#include <algorithm>
#include <cmath>
#include <exception>

#include "app/app.h"
#include "app/combobox_arrow.h"
#include "app/screen.h"
#include "app/texts.h"

namespace tessaline {

namespace {

// Tk's "-pady {6 0}" and the like.
tcl::Obj pad(int before, int after) { return tcl::Obj::list({std::to_string(before), std::to_string(after)}); }

long long scaled(long long pixels, double factor) { return std::llround(static_cast<double>(pixels) * factor); }

// A guess at what a window manager's frame (title bar and borders) takes at the standard
// resolution, used until the frame has been drawn and can be measured.
constexpr long long FRAME_GUESS_WIDTH = 16;
constexpr long long FRAME_GUESS_HEIGHT = 40;

// One side's minimum: the scaled fixed number where it and the content fit on the screen,
// otherwise what the content needs, as far as the screen has room for it.
long long fit_minimum(long long fixed, long long needed, long long room) {
  const long long both = std::max(fixed, needed);
  if (both <= room) return both;
  return std::max(1LL, std::min(needed, room));
}

}  // namespace

void App::_measure_content() {
  // Measured with every settings row shown, the mode that needs the most room.
  const std::string mode = _interp.get_var(V_MODE);
  _interp.set_var(V_MODE, MODE_COL_THEN_ROWS);
  _sync_mode();
  _interp.call({"update", "idletasks"});
  _needed_width = std::stoll(_interp.call_str({"winfo", "reqwidth", "."}));
  _needed_height = std::stoll(_interp.call_str({"winfo", "reqheight", "."}));
  _interp.set_var(V_MODE, mode);
  _sync_mode();
}

void App::_fit_to_screen() {
  const double factor = ui_factor(_interp);
  const ScreenArea area = work_area(_interp);
  const std::optional<FrameSize> frame = _frame_fitted ? frame_size(_interp) : std::nullopt;
  const auto number = [&](std::initializer_list<tcl::Obj> command) { return std::stoll(_interp.call_str(command)); };
  long long frame_width = scaled(FRAME_GUESS_WIDTH, factor);
  long long frame_height = scaled(FRAME_GUESS_HEIGHT, factor);
  if (frame) {
    frame_width = std::max(0LL, frame->width - number({"winfo", "width", "."}));
    frame_height = std::max(0LL, frame->height - number({"winfo", "height", "."}));
  }
  // The room for the window's inside: the work area without task bars and the frame.
  const long long room_width = area.width - frame_width;
  const long long room_height = area.height - frame_height;
  // At the standard resolution, on a screen with room for them, the window keeps its fixed sizes.
  const bool standard = factor == 1.0 && room_width >= 1000 && room_height >= 730;
  if (standard && !frame) {
    _interp.call({"wm", "geometry", ".", "1000x660"});
    _interp.call({"wm", "minsize", ".", 840, 730});
    return;
  }
  const long long min_width = standard ? 840 : fit_minimum(scaled(840, factor), _needed_width, room_width);
  const long long min_height = standard ? 730 : fit_minimum(scaled(730, factor), _needed_height, room_height);
  _interp.call({"wm", "minsize", ".", min_width, min_height});
  long long width = std::clamp(scaled(1000, factor), min_width, std::max(min_width, room_width));
  long long height = std::clamp(scaled(660, factor), min_height, std::max(min_height, room_height));
  long long x = area.x + std::max(0LL, (area.width - width - frame_width) / 2);
  long long y = area.y + std::max(0LL, (area.height - height - frame_height) / 2);
  if (frame) {
    // Once shown, the window keeps its size and place where they fit.
    width = std::clamp(number({"winfo", "width", "."}), min_width, std::max(min_width, room_width));
    height = std::clamp(number({"winfo", "height", "."}), min_height, std::max(min_height, room_height));
    x = std::clamp(frame->x, area.x, std::max(area.x, area.x + area.width - width - frame_width));
    y = std::clamp(frame->y, area.y, std::max(area.y, area.y + area.height - height - frame_height));
    if (x == frame->x && y == frame->y && width == number({"winfo", "width", "."}) &&
        height == number({"winfo", "height", "."}))
      return;
  }
  _interp.call({"wm", "geometry", ".",
                std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y)});
}

void App::_window_mapped(const tcl::Args& event) {
  // The binding on "." also hears its children's maps.
  if (_frame_fitted || event.empty() || event[0] != ".") return;
  if (!frame_size(_interp)) return;
  _frame_fitted = true;
  // Some themes settle their sizes only once the window is shown, so the content is measured again.
  _measure_content();
  _fit_to_screen();
}

// ---- Layout ----

void App::_build_ui() {
  _setup_style();
  _build_settings_panel();
  // The bottom panel is packed before the list panel so that the list gives way first.
  _interp.call({"ttk::frame", ".mid"});
  _interp.call({"ttk::frame", ".bot"});
  _interp.call({"pack", ".top", "-side", "top", "-fill", "x", "-padx", 12, "-pady", pad(12, 6)});
  _interp.call({"pack", ".bot", "-side", "bottom", "-fill", "x", "-padx", 12, "-pady", pad(0, 12)});
  _interp.call({"pack", ".mid", "-side", "top", "-fill", "both", "-expand", 1, "-padx", 12, "-pady", pad(0, 6)});
  _build_list_panel();
  _build_bottom_panel();
  _bind_keys();
  _sync_mode();
}

void App::_setup_style() {
  try {
    const std::vector<std::string> themes = _interp.split_list(_interp.call_str({"ttk::style", "theme", "names"}));
    for (const char* wanted : {"vista", "xpnative", "winnative", "default"}) {
      if (std::find(themes.begin(), themes.end(), wanted) != themes.end()) {
        _interp.call({"ttk::style", "theme", "use", wanted});
        break;
      }
    }
  } catch (const std::exception&) {
  }
  try {
    // 24 pixels at 96 dpi; more at a larger scaling, and never less than the font's line needs.
    const long long line = std::stoll(_interp.call_str({"font", "metrics", "TkDefaultFont", "-linespace"}));
    const long long row = std::max(scaled(24, ui_factor(_interp)), line + 2);
    _interp.call({"ttk::style", "configure", "Treeview", "-rowheight", row});
  } catch (const std::exception&) {
  }
  // Indicators and arrows are drawn in the theme's own pixels, which do not follow the scaling.
  const double factor = ui_factor(_interp);
  centre_combobox_arrows(_interp, factor);
  if (factor == 1.0) return;
  const struct {
    const char* style;
    const char* option;
  } sizes[] = {
      {"TRadiobutton", "-indicatordiameter"}, {"TCheckbutton", "-indicatordiameter"}, {"TSpinbox", "-arrowsize"},
      {"TCombobox", "-arrowsize"},            {"TScrollbar", "-arrowsize"},
  };
  for (const auto& size : sizes) {
    try {
      const std::string value = _interp.call_str({"ttk::style", "lookup", size.style, size.option});
      if (value.empty()) continue;
      _interp.call({"ttk::style", "configure", size.style, size.option, scaled(std::stoll(value), factor)});
    } catch (const std::exception&) {
    }
  }
}

void App::_build_settings_panel() {
  tcl::Interp& t = _interp;
  t.call({"ttk::frame", ".top"});
  t.call({"grid", "columnconfigure", ".top", 0, "-weight", 1});

  t.call({"ttk::frame", ".top.mode"});
  t.call({"ttk::label", ".top.mode.label", "-text", texts::MODE_LABEL});
  const struct {
    const char* path;
    std::string_view text;
    std::string_view mode;
    int gap;
  } modes[] = {
      {W_MODE_COL, texts::MODE_COL_BUTTON, MODE_COL, 6},
      {W_MODE_ROWS, texts::MODE_ROWS_BUTTON, MODE_ROWS, 12},
      {W_MODE_COL_THEN_ROWS, texts::MODE_COL_THEN_ROWS_BUTTON, MODE_COL_THEN_ROWS, 12},
  };
  t.call({"pack", ".top.mode.label", "-side", "left"});
  for (const auto& m : modes) {
    t.call({"ttk::radiobutton", m.path, "-text", m.text, "-value", m.mode, "-variable", V_MODE, "-command",
            "::app::_sync_mode"});
    t.call({"pack", m.path, "-side", "left", "-padx", pad(m.gap, 0)});
  }
  t.call({"grid", ".top.mode", "-row", 0, "-column", 0, "-sticky", "w"});

  t.call({"ttk::frame", W_COL_ROW});
  t.call({"ttk::label", ".top.col.label", "-text", texts::COLUMN_LABEL});
  t.call({"ttk::entry", W_COL_ENTRY, "-width", 24, "-textvariable", V_COL});
  t.call({"ttk::combobox", W_COL_COMBO, "-width", 28, "-state", "readonly", "-values", tcl::Obj::list({})});
  t.call({"ttk::button", W_DETECT, "-text", texts::DETECT_BUTTON, "-command", "::app::_detect_columns_from_first"});
  t.call({"pack", ".top.col.label", "-side", "left"});
  t.call({"pack", W_COL_ENTRY, "-side", "left", "-padx", 6});
  t.call({"pack", W_COL_COMBO, "-side", "left", "-padx", pad(0, 6)});
  t.call({"pack", W_DETECT, "-side", "left", "-padx", pad(4, 0)});
  t.call({"bind", W_COL_COMBO, "<<ComboboxSelected>>", "::app::_col_chosen"});

  t.call({"ttk::frame", W_ROWS_ROW});
  t.call({"ttk::label", ".top.rows.label", "-text", texts::ROWS_LABEL});
  t.call({"ttk::combobox", W_ROWS_COMBO, "-width", 8, "-state", "readonly", "-textvariable", V_ROWS_PRESET, "-values",
          tcl::Obj::list({"100", "500", "1000", "2000"})});
  t.call({"ttk::spinbox", W_ROWS_SPIN, "-width", 10, "-from", 1, "-to", 10000000, "-increment", 1, "-textvariable",
          V_ROWS});
  t.call({"ttk::label", ".top.rows.hlabel", "-text", texts::HEADER_LABEL});
  t.call({"ttk::combobox", W_HEADER_COMBO, "-width", 5, "-state", "readonly", "-textvariable", V_HEADER_PRESET,
          "-values", tcl::Obj::list({"0", "1", "2", "3", "4", "5"})});
  t.call(
      {"ttk::spinbox", W_HEADER_SPIN, "-width", 5, "-from", 0, "-to", 10, "-increment", 1, "-textvariable", V_HEADER});
  t.call({"pack", ".top.rows.label", "-side", "left"});
  t.call({"pack", W_ROWS_COMBO, "-side", "left", "-padx", 6});
  t.call({"pack", W_ROWS_SPIN, "-side", "left", "-padx", pad(0, 12)});
  t.call({"pack", ".top.rows.hlabel", "-side", "left", "-padx", pad(18, 0)});
  t.call({"pack", W_HEADER_COMBO, "-side", "left", "-padx", 6});
  t.call({"pack", W_HEADER_SPIN, "-side", "left"});
  t.call({"bind", W_ROWS_COMBO, "<<ComboboxSelected>>", "::app::_rows_preset_chosen"});
  t.call({"bind", W_HEADER_COMBO, "<<ComboboxSelected>>", "::app::_header_preset_chosen"});
  t.call({"bind", W_ROWS_COMBO, "<Button-1>", "::app::_combo_click_post %W"});
  t.call({"bind", W_HEADER_COMBO, "<Button-1>", "::app::_combo_click_post %W"});

  t.call({"ttk::frame", W_SHEET_ROW});
  t.call({"ttk::label", ".top.sheet.label", "-text", texts::SHEET_LABEL});
  t.call({"ttk::entry", W_SHEET_ENTRY, "-width", 12, "-textvariable", V_SHEET});
  t.call({"ttk::label", ".top.sheet.hint", "-text", texts::SHEET_HINT});
  t.call({"pack", ".top.sheet.label", "-side", "left"});
  t.call({"pack", W_SHEET_ENTRY, "-side", "left", "-padx", pad(6, 0)});
  t.call({"pack", ".top.sheet.hint", "-side", "left", "-padx", pad(6, 12)});
  t.call({"grid", W_SHEET_ROW, "-row", 3, "-column", 0, "-sticky", "w", "-pady", pad(6, 0)});
}

void App::_build_list_panel() {
  tcl::Interp& t = _interp;
  t.call({"ttk::frame", ".mid.bar"});
  t.call({"pack", ".mid.bar", "-side", "top", "-fill", "x", "-pady", pad(0, 6)});
  const struct {
    const char* path;
    std::string_view text;
    const char* command;
    int gap;
  } buttons[] = {
      {W_ADD_FILES, texts::ADD_FILES_BUTTON, "::app::add_files", 0},
      {W_ADD_FOLDER, texts::ADD_FOLDER_BUTTON, "::app::add_folder", 8},
      {W_REMOVE, texts::REMOVE_BUTTON, "::app::remove_selected", 8},
      {W_CLEAR, texts::CLEAR_BUTTON, "::app::clear_list", 8},
  };
  for (const auto& b : buttons) {
    t.call({"ttk::button", b.path, "-text", b.text, "-command", b.command});
    t.call({"pack", b.path, "-side", "left", "-padx", pad(b.gap, 0)});
  }
  t.call({"ttk::button", W_ESTIMATE, "-text", texts::ESTIMATE_BUTTON, "-command", "::app::on_estimate"});
  t.call({"pack", W_ESTIMATE, "-side", "right"});

  t.call(
      {"ttk::treeview", W_TREE, "-columns", tcl::Obj::list({"path"}), "-show", "headings", "-selectmode", "extended"});
  t.call({"ttk::scrollbar", ".mid.scroll", "-orient", "vertical", "-command", tcl::Obj::list({W_TREE, "yview"})});
  t.call({W_TREE, "configure", "-yscrollcommand", tcl::Obj::list({".mid.scroll", "set"})});
  t.call({W_TREE, "heading", "path", "-text", texts::LIST_HEADING, "-anchor", "w"});
  t.call({W_TREE, "column", "path", "-anchor", "w"});
  t.call({"pack", ".mid.scroll", "-side", "right", "-fill", "y"});
  t.call({"pack", W_TREE, "-side", "left", "-fill", "both", "-expand", 1});

  if (_dnd_available) _register_drop_targets();
  t.call({"menu", W_MENU, "-tearoff", 0});
  t.call({W_MENU, "add", "command", "-label", texts::MENU_REMOVE, "-command", "::app::remove_selected"});
  t.call({W_MENU, "add", "command", "-label", texts::MENU_CLEAR, "-command", "::app::clear_list"});
  t.call({W_MENU, "add", "separator"});
  t.call({W_MENU, "add", "command", "-label", texts::MENU_OPEN_FOLDER, "-command", "::app::open_containing_folder"});
  t.call({W_MENU, "add", "command", "-label", texts::MENU_OPEN_OUTPUT, "-command", "::app::open_output_folder"});
  t.call({"bind", W_TREE, "<Button-3>", "::app::_popup_menu %X %Y %x %y"});
  t.call({"bind", W_TREE, "<Double-Button-1>", "::app::_open_item %x %y"});
  t.call({"bind", W_TREE, "<Delete>", "::app::remove_selected"});
}

void App::_register_drop_targets() {
#ifdef _WIN32
  // The built-in drop layer lets the whole window take files already.
  const char* const targets[] = {W_TREE};
#else
  // The system's tkdnd hands a drop to the child of the top window under the pointer, never to a
  // widget inside it; so the window and its three panels take drops as the list does, which also
  // suits people who aim loosely.
  const char* const targets[] = {W_TREE, ".", ".top", ".mid", ".bot"};
#endif
  for (const char* target : targets) {
    try {
      _interp.call({"tkdnd::drop_target", "register", target, tcl::Obj::list({"DND_Files"})});
      // tkdnd takes the binding's result as the drop action.
      _interp.call({"bind", target, "<<Drop>>", "::app::on_drop %D; list %A"});
    } catch (const std::exception&) {
    }
  }
}

void App::_build_bottom_panel() {
  tcl::Interp& t = _interp;
  // Made first, so that it lies beneath the two buttons packed into it.
  t.call({"ttk::frame", ".bot.buttons"});
  t.call({"ttk::progressbar", W_PROG, "-orient", "horizontal", "-mode", "determinate", "-value", 0});
  t.call({"ttk::label", W_STATUS, "-anchor", "w", "-text", texts::FIRST_STATUS});
  t.call({"ttk::frame", ".bot.logf"});
  // Read-only to typing; the program writes it through _log_append. Click, selection and copy
  // work as in any text box, and Tab stops on it.
  t.call({"text", W_LOG, "-height", 8, "-wrap", "word", "-state", "disabled", "-takefocus", 1});
  t.call({"ttk::scrollbar", ".bot.logf.scroll", "-orient", "vertical", "-command", tcl::Obj::list({W_LOG, "yview"})});
  t.call({W_LOG, "configure", "-yscrollcommand", tcl::Obj::list({".bot.logf.scroll", "set"})});
  t.call({W_LOG, "tag", "configure", "error", "-foreground", "red"});
  _tab_past_log();
  t.call({"pack", ".bot.logf.scroll", "-side", "right", "-fill", "y"});
  t.call({"pack", W_LOG, "-side", "left", "-fill", "both", "-expand", 1});
  // Made in the order they stand from left to right, which is the order Tab visits them in.
  // W_OPEN_OUTPUTS is packed at the left of the others once a run has ended (_offer_run_outputs).
  t.call({"ttk::button", W_OPEN_OUTPUTS, "-text", texts::OPEN_OUTPUTS_BUTTON, "-command", "::app::open_run_outputs"});
  t.call({"ttk::button", W_OPTIONS, "-text", texts::OPTIONS_BUTTON, "-command", "::app::open_options"});
  t.call({"ttk::button", W_STOP, "-text", texts::STOP_BUTTON, "-command", "::app::on_stop", "-state", "disabled"});
  t.call({"ttk::button", W_START, "-text", texts::START_BUTTON, "-command", "::app::on_start"});
  t.call({"pack", W_START, "-in", ".bot.buttons", "-side", "right"});
  t.call({"pack", W_STOP, "-in", ".bot.buttons", "-side", "right", "-padx", pad(0, 8)});
  t.call({"pack", W_OPTIONS, "-in", ".bot.buttons", "-side", "right", "-padx", pad(0, 8)});
  // Packed under the progress bar while an option is off its default (_show_options_line). It
  // asks for no width of its own, so that a long folder name never widens the window.
  t.call({"ttk::label", W_OPTIONS_LINE, "-anchor", "w", "-width", 1});
  // Packed from the bottom up, the log pane last: where the window is too low for everything, the
  // log pane gives up height and the buttons stay.
  t.call({"pack", ".bot.buttons", "-side", "bottom", "-fill", "x", "-pady", pad(8, 0)});
  t.call({"pack", W_PROG, "-side", "top", "-fill", "x"});
  t.call({"pack", W_STATUS, "-side", "top", "-fill", "x", "-pady", 6});
  t.call({"pack", ".bot.logf", "-side", "top", "-fill", "both", "-expand", 1});
}

void App::_log_append(const std::string& line, const char* tag) {
  _interp.call({W_LOG, "configure", "-state", "normal"});
  _interp.call({W_LOG, "insert", "end", line + "\n", tag});
  _interp.call({W_LOG, "configure", "-state", "disabled"});
  _interp.call({W_LOG, "see", "end"});
}

void App::_log_clear() {
  _interp.call({W_LOG, "configure", "-state", "normal"});
  _interp.call({W_LOG, "delete", "1.0", "end"});
  _interp.call({W_LOG, "configure", "-state", "disabled"});
}

void App::_bind_keys() {
  // Return presses the button that has the focus, as Space does.
  for (const char* button : {W_MODE_COL, W_MODE_ROWS, W_MODE_COL_THEN_ROWS, W_DETECT, W_ADD_FILES, W_ADD_FOLDER,
                             W_REMOVE, W_CLEAR, W_ESTIMATE, W_START, W_STOP, W_OPTIONS, W_OPEN_OUTPUTS}) {
    for (const char* key : {"<Return>", "<KP_Enter>"}) _interp.call({"bind", button, key, "%W invoke; break"});
  }
  // Ctrl+A selects all the text of a text box (on X11 it otherwise goes to the line start).
  try {
    _interp.call({"event", "delete", "<<LineStart>>", "<Control-Key-a>", "<Control-Lock-Key-A>"});
    _interp.call({"event", "add", "<<SelectAll>>", "<Control-Key-a>", "<Control-Lock-Key-A>"});
  } catch (const std::exception&) {
  }
}

void App::_tab_past_log() {
  // The log pane is a text box, whose own Tab inserts a tab; here Tab moves on like everywhere else.
  _interp.call({"bind", W_LOG, "<Tab>", "focus [tk_focusNext %W]; break"});
  _interp.call({"bind", W_LOG, "<Shift-Tab>", "focus [tk_focusPrev %W]; break"});
  _interp.call({"bind", W_LOG, "<ISO_Left_Tab>", "focus [tk_focusPrev %W]; break"});
}

bool App::_combo_click_post(const tcl::Args& event) {
  if (event.empty()) return false;
  try {
    _interp.call({"focus", event[0]});
    _interp.call({"ttk::combobox::Post", event[0]});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void App::_set_state(const char* widget, const char* state) { _interp.call({widget, "configure", "-state", state}); }

void App::_sync_mode() {
  const std::optional<SplitMode> mode = split_mode_from_text(_interp.get_var(V_MODE));
  const bool uses_column = mode && tessaline::uses_column(*mode), uses_rows = mode && tessaline::uses_rows(*mode);
  if (uses_column) {
    _interp.call({"grid", W_COL_ROW, "-row", 1, "-column", 0, "-sticky", "w", "-pady", pad(6, 0)});
  } else {
    _interp.call({"grid", "remove", W_COL_ROW});
  }
  // During a run the inputs stay locked: the window shows the settings that run.
  if (!_locked) {
    _set_state(W_COL_ENTRY, uses_column ? "normal" : "disabled");
    _set_state(W_COL_COMBO, uses_column ? "readonly" : "disabled");
  }
  if (uses_rows) {
    _interp.call({"grid", W_ROWS_ROW, "-row", 2, "-column", 0, "-sticky", "w", "-pady", pad(6, 0)});
  } else {
    _interp.call({"grid", "remove", W_ROWS_ROW});
  }
  if (_locked) return;
  for (const char* spin : {W_ROWS_SPIN, W_HEADER_SPIN}) _set_state(spin, uses_rows ? "normal" : "disabled");
  for (const char* combo : {W_ROWS_COMBO, W_HEADER_COMBO}) _set_state(combo, uses_rows ? "readonly" : "disabled");
}

void App::_col_chosen() { _interp.set_var(V_COL, _interp.call_str({W_COL_COMBO, "get"})); }

void App::_rows_preset_chosen() { _interp.set_var(V_ROWS, _interp.call_str({W_ROWS_COMBO, "get"})); }

void App::_header_preset_chosen() { _interp.set_var(V_HEADER, _interp.call_str({W_HEADER_COMBO, "get"})); }

void App::_set_status(const std::string& text) { _interp.call({W_STATUS, "configure", "-text", text}); }

}  // namespace tessaline
