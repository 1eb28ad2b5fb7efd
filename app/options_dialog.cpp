// The output options in the window: the 选项… dialog (its widgets, keys and two answers) and the
// line under the progress bar that names the options off their defaults.

#include <exception>
#include <filesystem>

#include "app/app.h"
#include "app/texts.h"
#include "app/tk_dialogs.h"
#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/utf8.h"

namespace tessaline {

namespace {

// Two distances for Tk's -padx or -pady as a single list argument: pad(2, 10) under -pady leaves 2
// pixels above and 10 below, under -padx left and right.
tcl::Obj pad(int before, int after) { return tcl::Obj::list({std::to_string(before), std::to_string(after)}); }

// One row ties an enum value to its Tcl variable value, its radio button and its label.
// open_options reads it from format to value and options_ok from value back to format, so both
// columns must stay free of duplicates.
struct FormatChoice {
  OutputFormat format;
  const char* value;  // of V_OPT_FORMAT
  const char* widget;
  std::string_view text;
};
const FormatChoice FORMATS[] = {
    {OutputFormat::ByInput, "input", App::W_OPT_BY_INPUT, texts::OPT_FORMAT_BY_INPUT},
    {OutputFormat::Csv, "csv", App::W_OPT_CSV, texts::OPT_FORMAT_CSV},
    {OutputFormat::Xlsx, "xlsx", App::W_OPT_XLSX, texts::OPT_FORMAT_XLSX},
};

std::string trimmed(const std::string& text) { return std::string(trim_unicode_space(text)); }

}  // namespace

// Copies _options into the Tcl variables the widgets are bound to. Edits stay in those variables
// until options_ok, so cancelling has nothing to undo.
void App::open_options() {
  // The options of a run are those it started with: nothing changes them until it has ended.
  if (_estimate || _locked || worker_running()) return;
  // A second call only brings the open dialog forward; refilling the variables here would wipe
  // what has been typed.
  if (_interp.call_str({"winfo", "exists", W_OPT}) == "1") {
    _interp.call({"raise", W_OPT});
    return;
  }
  _interp.set_var(V_OPT_DIR, _options.output_dir);
  _interp.set_var(V_OPT_MERGE, _options.merge ? "1" : "0");
  _interp.set_var(V_OPT_MERGE_NAME, _options.merge_name);
  _interp.set_var(V_OPT_COLUMN2, _options.second_column);
  _interp.set_var(V_OPT_KEEP_TYPES, _options.keep_types ? "1" : "0");
  for (const FormatChoice& f : FORMATS)
    if (f.format == _options.format) _interp.set_var(V_OPT_FORMAT, f.value);
  _build_options_dialog();
}

// Builds the dialog hidden, from top to bottom in a grid of three columns, then sets the entry
// states, shows it and takes the grab. The variables must be filled beforehand, since
// _sync_options_dialog reads them at the end.
void App::_build_options_dialog() {
  tcl::Interp& t = _interp;
  t.call({"toplevel", W_OPT});
  // Hidden while it is filled, so it does not appear half built or jump when it is placed.
  t.call({"wm", "withdraw", W_OPT});
  t.call({"wm", "title", W_OPT, texts::OPTIONS_TITLE});
  t.call({"wm", "transient", W_OPT, "."});
  t.call({"wm", "resizable", W_OPT, 0, 0});
  // The title bar's close button takes the cancel path too, so the grab is released and the focus
  // goes back; Tk's default would just destroy the window.
  t.call({"wm", "protocol", W_OPT, "WM_DELETE_WINDOW", "::app::options_cancel"});
  t.call({"ttk::frame", ".options.f", "-padding", 12});
  t.call({"pack", ".options.f", "-fill", "both", "-expand", 1});
  t.call({"ttk::style", "configure", "Hint.TLabel", "-foreground", "#5a5a5a"});

  // Each choice: its row, then its hint under it across the dialog.
  int row = 0;
  // Shares row with the code around it: the last grid call of a choice advances row, then the hint
  // takes the next one. The folder is on row 0, its hint on 1, the merge choice on 2. A choice
  // that forgets its row++ would lie under its own hint.
  const auto hint = [&](const char* path, std::string_view text) {
    t.call({"ttk::label", path, "-text", text, "-style", "Hint.TLabel"});
    t.call({"grid", path, "-row", row++, "-column", 0, "-columnspan", 3, "-sticky", "w", "-pady", pad(2, 10)});
  };

  t.call({"ttk::label", ".options.f.dirlabel", "-text", texts::OPT_DIR_LABEL});
  t.call({"ttk::entry", W_OPT_DIR, "-width", 40, "-textvariable", V_OPT_DIR});
  t.call({"ttk::button", W_OPT_BROWSE, "-text", texts::OPT_BROWSE_BUTTON, "-command", "::app::_browse_output_folder"});
  t.call({"grid", ".options.f.dirlabel", "-row", row, "-column", 0, "-sticky", "w"});
  t.call({"grid", W_OPT_DIR, "-row", row, "-column", 1, "-sticky", "we", "-padx", 6});
  t.call({"grid", W_OPT_BROWSE, "-row", row++, "-column", 2, "-sticky", "w"});
  hint(".options.f.dirhint", texts::OPT_DIR_HINT);

  // Each click runs the sync, so the name entry is enabled or disabled along with the box.
  t.call({"ttk::checkbutton", W_OPT_MERGE, "-text", texts::OPT_MERGE_CHECK, "-variable", V_OPT_MERGE, "-command",
          "::app::_sync_options_dialog"});
  t.call({"ttk::entry", W_OPT_MERGE_NAME, "-width", 16, "-textvariable", V_OPT_MERGE_NAME});
  t.call({"grid", W_OPT_MERGE, "-row", row, "-column", 0, "-sticky", "w"});
  t.call({"grid", W_OPT_MERGE_NAME, "-row", row++, "-column", 1, "-sticky", "w", "-padx", 6});
  hint(".options.f.mergehint", texts::OPT_MERGE_HINT);

  t.call({"ttk::label", ".options.f.column2label", "-text", texts::OPT_COLUMN2_LABEL});
  t.call({"ttk::entry", W_OPT_COLUMN2, "-width", 24, "-textvariable", V_OPT_COLUMN2});
  t.call({"grid", ".options.f.column2label", "-row", row, "-column", 0, "-sticky", "w"});
  t.call({"grid", W_OPT_COLUMN2, "-row", row++, "-column", 1, "-sticky", "w", "-padx", 6});
  hint(".options.f.column2hint", texts::OPT_COLUMN2_HINT);

  t.call({"ttk::checkbutton", W_OPT_KEEP_TYPES, "-text", texts::OPT_KEEP_TYPES_CHECK, "-variable", V_OPT_KEEP_TYPES});
  t.call({"grid", W_OPT_KEEP_TYPES, "-row", row++, "-column", 0, "-columnspan", 3, "-sticky", "w"});
  hint(".options.f.keephint", texts::OPT_KEEP_TYPES_HINT);

  t.call({"ttk::label", ".options.f.formatlabel", "-text", texts::OPT_FORMAT_LABEL});
  // A frame of its own lets the radio buttons be packed side by side; pack and grid cannot both
  // manage the same container.
  t.call({"ttk::frame", ".options.f.format"});
  for (const FormatChoice& f : FORMATS) {
    t.call({"ttk::radiobutton", f.widget, "-text", f.text, "-value", f.value, "-variable", V_OPT_FORMAT});
    t.call({"pack", f.widget, "-side", "left", "-padx", pad(0, 12)});
  }
  t.call({"grid", ".options.f.formatlabel", "-row", row, "-column", 0, "-sticky", "w"});
  t.call({"grid", ".options.f.format", "-row", row++, "-column", 1, "-columnspan", 2, "-sticky", "w", "-padx", 6});
  hint(".options.f.formathint", texts::OPT_FORMAT_HINT);

  t.call({"ttk::frame", ".options.f.buttons"});
  t.call({"ttk::button", W_OPT_OK, "-text", texts::OPT_OK_BUTTON, "-command", "::app::options_ok"});
  t.call({"ttk::button", W_OPT_CANCEL, "-text", texts::OPT_CANCEL_BUTTON, "-command", "::app::options_cancel"});
  // Packing from the right puts the first one outermost: Cancel at the edge, OK to its left with 8
  // pixels between.
  t.call({"pack", W_OPT_CANCEL, "-side", "right"});
  t.call({"pack", W_OPT_OK, "-side", "right", "-padx", pad(0, 8)});
  t.call({"grid", ".options.f.buttons", "-row", row++, "-column", 0, "-columnspan", 3, "-sticky", "we", "-pady",
          pad(4, 0)});
  // Spare width, such as a long hint brings, goes to column 1, where the folder entry stretches
  // with it.
  t.call({"grid", "columnconfigure", ".options.f", 1, "-weight", 1});

  // As in the window's message boxes: Escape cancels, Return answers OK, except on a button, which
  // it presses.
  t.call({"bind", W_OPT, "<Escape>", "::app::options_cancel"});
  for (const char* key : {"<Return>", "<KP_Enter>"}) {
    t.call({"bind", W_OPT, key, "::app::options_ok"});
    // A button's own binding runs before the dialog's, which its children also receive. Without
    // break, Return on Cancel would go on to options_ok as well.
    for (const char* button : {W_OPT_BROWSE, W_OPT_OK, W_OPT_CANCEL}) t.call({"bind", button, key, "%W invoke; break"});
  }
  _sync_options_dialog();

  // Over the main window, holding the input until it is answered; the grab needs the dialog on
  // the screen, which it may be only once the window manager has mapped it.
  try {
    // PlaceWindow centres the dialog over the main window and shows it. It is internal to Tk, so
    // if it fails the dialog is shown wherever the window manager puts it.
    t.call({"::tk::PlaceWindow", W_OPT, "widget", "."});
  } catch (const std::exception&) {
    t.call({"wm", "deiconify", W_OPT});
  }
  // The children's Map events reach this binding too, hence the test of %W. The path is spelled
  // out in the script and must match W_OPT.
  t.call({"bind", W_OPT, "<Map>", "if {\"%W\" eq \".options\"} {catch {grab set .options}; ::app::_mark_modal .options}"});
  // Also tried at once, for a dialog that was mapped before the binding existed. If it is not
  // viewable yet, the grab throws and the binding above makes up for it.
  try {
    t.call({"grab", "set", W_OPT});
    t.call({MARK_MODAL_COMMAND, W_OPT});
  } catch (const std::exception&) {
  }
  t.call({"focus", W_OPT_DIR});
}

// Derives both entry states from the variables: the merge name needs the merge box ticked, the
// second column a mode that uses a column. An unknown mode text disables the latter. A disabled
// entry keeps its text, and options_ok still reads it.
void App::_sync_options_dialog() {
  if (_interp.call_str({"winfo", "exists", W_OPT}) != "1") return;
  _set_state(W_OPT_MERGE_NAME, _interp.get_var(V_OPT_MERGE) == "1" ? "normal" : "disabled");
  const std::optional<SplitMode> mode = split_mode_from_text(_interp.get_var(V_MODE));
  _set_state(W_OPT_COLUMN2, mode && uses_column(*mode) ? "normal" : "disabled");
}

// The choice goes into the entry's variable only, so it takes effect with OK like typed text.
void App::_browse_output_folder() {
  // The folder typed or chosen so far; before one, the inputs' folder.
  std::string initial = trimmed(_interp.get_var(V_OPT_DIR));
  if (initial.empty() || !is_folder(initial)) initial = _first_input_folder();
  const std::optional<std::string> chosen = _desktop->choose_output_folder(W_OPT, initial);
  // The dialog may have gone while the folder chooser was open; the choice is then dropped.
  if (chosen && _interp.call_str({"winfo", "exists", W_OPT}) == "1") _interp.set_var(V_OPT_DIR, *chosen);
}

// Collects the answers in a fresh OutputOptions and assigns it in one go at the end, so a refused
// folder leaves _options as they were and the dialog open.
void App::options_ok() {
  if (_interp.call_str({"winfo", "exists", W_OPT}) != "1") return;
  OutputOptions chosen;
  chosen.output_dir = trimmed(_interp.get_var(V_OPT_DIR));
  // A relative folder would hang on the folder the program happened to start in.
  if (!chosen.output_dir.empty() && !fs_path(chosen.output_dir).is_absolute()) {
    _desktop->show_message(MessageKind::Warning, std::string(texts::OUTPUT_DIR_NOT_ABSOLUTE));
    if (_interp.call_str({"winfo", "exists", W_OPT}) == "1") _interp.call({"focus", W_OPT_DIR});
    return;
  }
  chosen.merge = _interp.get_var(V_OPT_MERGE) == "1";
  chosen.merge_name = trimmed(_interp.get_var(V_OPT_MERGE_NAME));
  // A blank name falls back to the default, whether or not merging is on.
  if (chosen.merge_name.empty()) chosen.merge_name = OutputOptions{}.merge_name;
  chosen.second_column = trimmed(_interp.get_var(V_OPT_COLUMN2));
  chosen.keep_types = _interp.get_var(V_OPT_KEEP_TYPES) == "1";
  const std::string format = _interp.get_var(V_OPT_FORMAT);
  // A value that matches no row leaves the default, ByInput.
  for (const FormatChoice& f : FORMATS)
    if (format == f.value) chosen.format = f.format;
  _options = chosen;
  _close_options_dialog();
  _show_options_line();
}

void App::options_cancel() { _close_options_dialog(); }

// The common end of both answers; it does nothing once the dialog is gone. Errors from the grab
// are swallowed so that the window is still destroyed.
void App::_close_options_dialog() {
  if (_interp.call_str({"winfo", "exists", W_OPT}) != "1") return;
  try {
    _interp.call({"grab", "release", W_OPT});
  } catch (const std::exception&) {
  }
  _interp.call({"destroy", W_OPT});
  try {
    _interp.call({"focus", W_OPTIONS});
  } catch (const std::exception&) {
  }
}

// Works on temporary settings made from the current mode, column and options, so a second column
// is named only while the mode uses one. The trace arguments are ignored.
void App::_show_options_line(const tcl::Args&) {
  // Built last of the bottom panel; the variables' traces may run before.
  if (_interp.call_str({"winfo", "exists", W_OPTIONS_LINE}) != "1") return;
  SplitSettings settings;
  settings.mode = _interp.get_var(V_MODE);
  settings.col_input = trimmed(_interp.get_var(V_COL));
  apply_output_options(_options, settings);
  const std::string line = output_options_line(settings);
  if (line.empty()) {
    // Unpacks the label without destroying it, so an empty line takes no height and can come back
    // later.
    _interp.call({"pack", "forget", W_OPTIONS_LINE});
    return;
  }
  _interp.call({W_OPTIONS_LINE, "configure", "-text", line});
  // Without -after, a label that had been hidden would return at the end of the packing order
  // instead of under the progress bar.
  _interp.call({"pack", W_OPTIONS_LINE, "-after", W_PROG, "-side", "top", "-fill", "x", "-pady", pad(6, 0)});
}

}  // namespace tessaline
