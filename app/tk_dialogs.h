#pragma once

// The toolkit's own dialogs (message boxes, the file and folder choosers) as the rest of the
// window: in Chinese, titled, holding the keyboard while they are open, and sized for the screen's
// scaling.

#include <string>

#include "app/tcl.h"

namespace tessaline {

// The Tcl command that marks a shown toplevel (its one argument) as a modal dialog for the window
// manager, so that a click on the main window leaves the keyboard with the dialog.
inline constexpr const char* MARK_MODAL_COMMAND = "::app::_mark_modal";

// Sets up the toolkit's dialogs in an interpreter with Tk started: their message catalogue in
// Simplified Chinese, whatever the system's locale (with the one message of the file chooser
// whose catalogue key does not match its source); `title` on the boxes the choosers show without
// one; message boxes and choosers marked modal once shown (MARK_MODAL_COMMAND), so that Return and
// Escape keep answering them after a click on the main window; and, above the standard
// scaling, the choosers' file lists and icons grown by the scaling.
void adapt_tk_dialogs(tcl::Interp& interp, const std::string& title);

}  // namespace tessaline
