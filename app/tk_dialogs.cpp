#include "app/tk_dialogs.h"

#include <tk.h>

#include <exception>
#include <numeric>

#include "app/screen.h"

#if !defined(_WIN32) && !defined(__APPLE__)
#include <X11/Xlib.h>
#endif

namespace tessaline {

namespace {

// The file chooser asks the catalogue for this text with two blanks before "does not exist",
// where the catalogue that comes with the toolkit has one; without this entry the box is English.
constexpr const char* MISSING_FILE_KEY = "File \"%1$s\"  does not exist.";
constexpr const char* MISSING_FILE_TEXT = "文件“%1$s”不存在。";

// The procedures behind the dialogs' conduct; the title and the sizes come in as variables.
constexpr const char* DIALOG_SCRIPT = R"(namespace eval ::app {}
if {[info commands ::app::_toolkit_message_box] eq ""} {
  rename ::tk_messageBox ::app::_toolkit_message_box
  # An explicit -title comes later and wins.
  proc ::tk_messageBox {args} {
    ::app::_toolkit_message_box -title $::app::dialog_title {*}$args
  }
}
foreach class {Dialog TkFDialog TkChooseDir} {
  bind $class <Map> {+::app::_mark_modal %W}
}
)";

// The choosers' file list above the standard scaling, in pixels at the standard scaling.
constexpr double CHOOSER_WIDTH = 480;
constexpr double CHOOSER_HEIGHT = 200;

// Grows the choosers' file list and icons before the chooser is placed; the toolkit builds the
// list at a fixed 400 by 120 pixels with 16-pixel icons.
constexpr const char* CHOOSER_SIZE_SCRIPT = R"(proc ::app::_canvas_in {w} {
  foreach c [winfo children $w] {
    if {[winfo class $c] eq "Canvas"} {return $c}
    set found [::app::_canvas_in $c]
    if {$found ne ""} {return $found}
  }
  return ""
}
proc ::app::_size_chooser {command op} {
  set w [lindex $command 1]
  if {![winfo exists $w] || [winfo class $w] ni {TkFDialog TkChooseDir}} return
  set canvas [::app::_canvas_in $w]
  if {$canvas ne ""} {
    $canvas configure -width $::app::chooser_width -height $::app::chooser_height
  }
  if {![info exists ::app::chooser_icons_grown]} {
    set ::app::chooser_icons_grown 1
    lassign $::app::chooser_icon_zoom zoom subsample
    foreach name {folderImage fileImage updirImage} {
      if {![info exists ::tk::Priv($name)]} continue
      set image $::tk::Priv($name)
      set large [image create photo]
      set scaled [image create photo]
      $large copy $image -zoom $zoom
      $scaled copy $large -subsample $subsample
      $image blank
      $image configure -width 0 -height 0
      $image copy $scaled
      image delete $large $scaled
    }
  }
}
trace add execution ::tk::PlaceWindow enter ::app::_size_chooser
)";

// ::app::_mark_modal window: asks the window manager to treat a shown toplevel as a modal dialog of
// the window it is transient for (_NET_WM_STATE_MODAL). Window managers then give the keyboard to
// the dialog, not to the main window, when the main window is clicked: the toolkit's own grab
// only drops the clicks and keys there. Nothing on systems without X11, or for a window that is
// not shown.
int mark_modal(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
#if !defined(_WIN32) && !defined(__APPLE__)
  const Tk_Window main = Tk_MainWindow(interp);
  const Tk_Window window = (main && objc == 2) ? Tk_NameToWindow(interp, Tcl_GetString(objv[1]), main) : nullptr;
  Tcl_ResetResult(interp);
  if (!window || !Tk_IsTopLevel(window) || Tk_WindowId(window) == None) return TCL_OK;
  Display* display = Tk_Display(window);
  // The toolkit wraps each toplevel in a window of its own; that wrapper is what the manager manages.
  Window root = None, wrapper = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, Tk_WindowId(window), &root, &wrapper, &children, &count)) return TCL_OK;
  if (children) XFree(children);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = wrapper;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // add
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MODAL", False));
  event.xclient.data.l[3] = 1;  // from an application
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
#else
  (void)objc;
  (void)objv;
  Tcl_ResetResult(interp);
#endif
  return TCL_OK;
}

}  // namespace

void adapt_tk_dialogs(tcl::Interp& interp, const std::string& title) {
  try {
    interp.call({"::msgcat::mclocale", "zh_cn"});
    interp.call({"::msgcat::mcset", "zh_cn", MISSING_FILE_KEY, MISSING_FILE_TEXT});
  } catch (const std::exception&) {
  }
  try {
    interp.eval_fixed("namespace eval ::app {}");
    interp.set_var("::app::dialog_title", title);
    Tcl_CreateObjCommand(interp.get(), MARK_MODAL_COMMAND, &mark_modal, nullptr, nullptr);
    interp.eval_fixed(DIALOG_SCRIPT);
  } catch (const std::exception&) {
  }
  const double factor = ui_factor(interp);
  if (factor <= 1.0) return;
  try {
    // The factor is a number of quarters: 1.5 grows the icons three times, then halves them.
    const int quarters = static_cast<int>(factor * 4 + 0.5);
    const int common = std::gcd(quarters, 4);
    // Somewhat larger than the toolkit's list at the standard scaling: about ten rows of names.
    interp.set_var("::app::chooser_width", std::to_string(static_cast<long long>(CHOOSER_WIDTH * factor + 0.5)));
    interp.set_var("::app::chooser_height", std::to_string(static_cast<long long>(CHOOSER_HEIGHT * factor + 0.5)));
    interp.set_var("::app::chooser_icon_zoom",
                   tcl::Obj::list({std::to_string(quarters / common), std::to_string(4 / common)}).str());
    interp.eval_fixed("auto_load ::tk::PlaceWindow");
    interp.eval_fixed(CHOOSER_SIZE_SCRIPT);
  } catch (const std::exception&) {
  }
}

}  // namespace tessaline
