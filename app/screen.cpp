/*
 * Finds the room, the frame and the scaling of the main window, with separate code for Windows,
 * X11 and macOS. Tk answers what it can through the interpreter, and the window id it reports
 * leads to the system's own calls for the rest. When the system has no usable answer, the work
 * area becomes the whole screen, the frame none and the factor 1.
 */
#include "app/screen.h"

#include <tk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>

#include "app/tcl.h"

#ifdef _WIN32
#include <windows.h>
#elif !defined(__APPLE__)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace tessaline {

namespace {

long long number(tcl::Interp& interp, std::initializer_list<tcl::Obj> command) {
  return std::stoll(interp.call_str(command));
}

ScreenArea whole_screen(tcl::Interp& interp) {
  return {0, 0, number(interp, {"winfo", "screenwidth", "."}), number(interp, {"winfo", "screenheight", "."})};
}

// The window id that `wm frame .` gives, as a number; none when it cannot be read.
std::optional<unsigned long long> frame_id(tcl::Interp& interp) {
  try {
    const std::string id = interp.call_str({"wm", "frame", "."});
    // Base 16 also takes the 0x prefix: 0x1a gives 26. An empty reply throws and ends as none.
    return std::stoull(id, nullptr, 16);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

#ifdef _WIN32

ScreenArea work_area(tcl::Interp& interp) {
  RECT area{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0) || area.right <= area.left || area.bottom <= area.top)
    return whole_screen(interp);
  // RECT holds edges, not sizes: left 60 and right 1920 give x 60 and width 1860.
  return {area.left, area.top, area.right - area.left, area.bottom - area.top};
}

std::optional<FrameSize> frame_size(tcl::Interp& interp) {
  const auto id = frame_id(interp);
  if (!id) return std::nullopt;
  RECT outer{};
  if (!GetWindowRect(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(*id)), &outer)) return std::nullopt;
  return FrameSize{outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top};
}

#elif !defined(__APPLE__)

namespace {

Display* display_of(tcl::Interp& interp) {
  const Tk_Window main = Tk_MainWindow(interp.get());
  return main ? Tk_Display(main) : nullptr;
}

// Keeps an X error of the calls it spans (a frame that went away meanwhile) from ending the
// program; the calls then report failure.
class IgnoreXErrors {
 public:
  // The three -1 match any error, request and minor code; returning 0 from ignore tells Tk that
  // the error is dealt with.
  explicit IgnoreXErrors(Display* display)
      : display_(display), handler_(Tk_CreateErrorHandler(display, -1, -1, -1, &IgnoreXErrors::ignore, nullptr)) {}
  IgnoreXErrors(const IgnoreXErrors&) = delete;
  IgnoreXErrors& operator=(const IgnoreXErrors&) = delete;
  ~IgnoreXErrors() {
    // X errors arrive late, so the sync brings in those still under way while the handler is in
    // place.
    XSync(display_, False);
    Tk_DeleteErrorHandler(handler_);
  }

 private:
  static int ignore(ClientData, XErrorEvent*) { return 0; }
  Display* display_;
  Tk_ErrorHandler handler_;
};

}  // namespace

ScreenArea work_area(tcl::Interp& interp) {
  const ScreenArea screen = whole_screen(interp);
  Display* display = display_of(interp);
  if (!display) return screen;
  // True looks the atom up without creating it; None means that nothing on this display has used
  // the name.
  const Atom workarea = XInternAtom(display, "_NET_WORKAREA", True);
  if (workarea == None) return screen;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The first desktop's area: x, y, width, height.
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), workarea, 0, 4, False, XA_CARDINAL, &type,
                                        &format, &count, &after, &data);
  ScreenArea area = screen;
  // Any X client can write a root property, so its type, item size and count are checked before
  // the data is read as four numbers.
  if (status == Success && type == XA_CARDINAL && format == 32 && count >= 4 && data) {
    // Xlib hands 32-bit items as longs.
    const auto* items = reinterpret_cast<const long*>(data);
    if (items[2] > 0 && items[3] > 0) area = {items[0], items[1], items[2], items[3]};
  }
  if (data) XFree(data);
  return area;
}

std::optional<FrameSize> frame_size(tcl::Interp& interp) {
  Display* display = display_of(interp);
  const auto id = frame_id(interp);
  if (!display || !id) return std::nullopt;
  Window root = None;
  int x = 0;
  int y = 0;
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  const IgnoreXErrors guard(display);
  const auto frame = static_cast<Window>(*id);
  // The x and y given here are relative to the parent window, so the place on the screen is taken
  // from XTranslateCoordinates below.
  if (!XGetGeometry(display, frame, &root, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
  Window child = None;
  int root_x = 0;
  int root_y = 0;
  if (!XTranslateCoordinates(display, frame, root, 0, 0, &root_x, &root_y, &child)) return std::nullopt;
  // The translated origin lies inside the border: with a border of 2, root_x 100 and width 800
  // become 98 and 804.
  return FrameSize{root_x - static_cast<long long>(border), root_y - static_cast<long long>(border),
                   static_cast<long long>(width + 2 * border), static_cast<long long>(height + 2 * border)};
}

#else

ScreenArea work_area(tcl::Interp& interp) { return whole_screen(interp); }

std::optional<FrameSize> frame_size(tcl::Interp&) { return std::nullopt; }

#endif

double ui_factor(tcl::Interp& interp) {
  try {
    // Tk's scaling is pixels per point, 72 points to the inch. At 100 dpi it is about 1.389, which
    // gives 1.04 here and rounds to 1.
    const double factor = std::stod(interp.call_str({"tk", "scaling"})) * 72.0 / 96.0;
    return std::max(1.0, std::round(factor * 4) / 4);
  } catch (const std::exception&) {
    return 1.0;
  }
}

}  // namespace tessaline
