#pragma once

// Start-up: making the tkdnd extension findable, probing drag-and-drop support once in the main
// window's own interpreter, and the process-wide choice of root-window kind.

#include <string>
#include <string_view>
#include <vector>

#include "app/tcl.h"

namespace tessaline {

// On systems other than Windows, makes UTF-8 the interpreter's system encoding, the one it reads
// and writes file names in, whatever the locale: under a C locale it would otherwise take them as
// ISO 8859-1, and the toolkit's choosers could neither show nor open a folder with a Chinese name.
void use_utf8_file_names(tcl::Interp& interp);

// The kind of root window the main window is.
enum class BaseTk { DropCapable, Plain };

struct DndChoice {
  BaseTk base_tk = BaseTk::Plain;
  bool dnd_available = false;
};

// Adds one candidate folder's package-index folder to TCLLIBPATH: the folder itself when it holds
// "pkgIndex.tcl", otherwise the first folder below it that does (pre-order walk, entries in the
// file system's order, links to folders not entered, unreadable folders skipped). Entries of the
// variable are split at runs of white space; the folder is appended with a single blank unless
// already listed, in which case the variable stays byte for byte. False when the folder is
// missing or holds no index.
bool add_to_env(const std::string& folder);

// The candidate folders, in order: "tkdnd" in the program's resource folder, then the system's
// tkdnd folder found at build time. A candidate whose base folder is unknown is left out.
std::vector<std::string> tkdnd_candidates();

// add_to_env for every candidate in order (errors ignored); true when any gave true.
bool inject_tkdnd_path(const std::vector<std::string>& candidates);
bool inject_tkdnd_path();

// The probe, in the interpreter of the main window before any widget is built: starts Tk there
// unless it runs already, then loads `package` into it. The process keeps one Tk interpreter: a
// second one, even a short-lived one, shares the process's entry in the display's registry of
// application names, and another Tk client looking at that registry while the main window's name
// is being added can drop the name for good, leaving the program unreachable by `send`. On failure
// prints the fallback line with the reason on standard output and chooses a plain window; the
// interpreter and its root window stay.
DndChoice probe_dnd(tcl::Interp& interp, std::string_view package = "tkdnd");

// Runs the probe once for the process, in the given interpreter, and fixes its answer (BaseTk and
// DND_AVAILABLE); later calls return the same answer without probing again.
const DndChoice& resolve_base_tk(tcl::Interp& interp);

}  // namespace tessaline
