#pragma once

// What the desktop leaves for the main window: the work area of its screen (the screen without
// task bars and panels), the frame the window manager draws around the window, and the scaling
// the desktop asks for.

#include <optional>

namespace tessaline {

namespace tcl {
class Interp;
}

struct ScreenArea {
  long long x = 0;
  long long y = 0;
  long long width = 0;
  long long height = 0;
};

// The work area of the screen of the interpreter's main window, in pixels: on X11 as the window
// manager publishes it (_NET_WORKAREA), on Windows as the shell reports it; the whole screen when
// the desktop says nothing.
ScreenArea work_area(tcl::Interp& interp);

// The main window with the frame the window manager drew around it: its place on the screen and
// its outer size; none before the window is shown. Without a window manager, the window itself.
struct FrameSize {
  long long x = 0;
  long long y = 0;
  long long width = 0;
  long long height = 0;
};
std::optional<FrameSize> frame_size(tcl::Interp& interp);

// The toolkit's scaling against the standard 96 dpi, in the quarter steps that desktops offer
// (1 at 96 dpi, 1.5 at 144, 2 at 192), so the slightly odd resolution an X server guesses from a
// monitor's size counts as the standard one; never below 1.
double ui_factor(tcl::Interp& interp);

}  // namespace tessaline
