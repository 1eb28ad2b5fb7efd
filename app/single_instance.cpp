#include "app/single_instance.h"

#include <exception>

namespace tessaline {

namespace {

// The name Tk registers for the first window; later ones become "tessaline #2" and so on.
constexpr const char* APP_NAME = "tessaline";

}  // namespace

bool hand_to_running_window(tcl::Interp& interp, const std::vector<std::string>& paths) {
#if defined(_WIN32) || defined(__APPLE__)
  (void)interp;
  (void)paths;
  return false;
#else
  if (paths.empty()) return false;
  try {
    // Tk takes over a name whose owner has died, so another name means a live first window.
    if (interp.call_str({"tk", "appname"}) == APP_NAME) return false;
    std::vector<std::string> command = {TAKE_PATHS_COMMAND};
    command.insert(command.end(), paths.begin(), paths.end());
    // send waits for the answer in the event loop, where the empty main window would show.
    interp.call({"wm", "withdraw", "."});
    try {
      // send joins its words into one script: the command is sent as one canonical list, so each
      // path arrives as one argument, never as code.
      interp.call({"send", "--", APP_NAME, tcl::Obj::list(command)});
      return true;
    } catch (const std::exception&) {
      interp.call({"wm", "deiconify", "."});
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
#endif
}

}  // namespace tessaline
