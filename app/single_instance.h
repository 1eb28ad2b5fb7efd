#pragma once

// One window per display: a launch with files hands them to the window of this program already
// running there, which takes them as a drop and comes forward.

#include <string>
#include <vector>

#include "app/tcl.h"

namespace tessaline {

// The Tcl command of the running window that takes handed paths, one path per argument.
inline constexpr const char* TAKE_PATHS_COMMAND = "::app::take_paths";

// Thrown out of the window's start-up once the paths have gone to the running window; the launch
// then ends without a window of its own.
struct HandedToRunningWindow {};

// In an interpreter with Tk started and no widget built: when another window of this program runs
// on the same display (on X11 the Tk application name "tessaline" belongs to another live
// process), hands it the paths through Tk's send, each path one word of a list-built command, and
// gives true once it has taken them. False with no such window, when it cannot be reached (an X
// server whose access control Tk deems insecure refuses sends), or on Windows and macOS, where
// every launch opens its own window.
bool hand_to_running_window(tcl::Interp& interp, const std::vector<std::string>& paths);

}  // namespace tessaline
