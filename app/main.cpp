// The desktop program: makes tkdnd findable, builds the main window (probing drag-and-drop once in
// its interpreter) with the files and folders named on the command line in its list, and runs its
// event loop until the window is closed. Files named while a window of the program runs on the same
// display go to that window instead.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/app.h"
#include "app/command_line.h"
#include "app/dnd_win.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "app/tcl.h"
#include "app/texts.h"
#include "engine/base/heap.h"
#include "engine/base/temp_files.h"

int main(int argc, char** argv) {
  using namespace tessaline;
  share_heap_under_address_limit();
  tcl::find_executable(argv[0]);
#ifdef _WIN32
  register_windows_dnd();  // the built-in drop package, found through lib/tkdnd
#endif
  inject_tkdnd_path();
#if !defined(_WIN32) && !defined(__APPLE__)
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::cerr << texts::NO_DISPLAY << std::endl;
    return 2;
  }
#endif
  std::vector<std::string> paths;
  try {
    paths = command_line_paths(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  }
  std::unique_ptr<App> app;
  try {
    // Drag-and-drop is probed in the main window's own interpreter: one Tk interpreter per process.
    app = std::make_unique<App>([&paths](tcl::Interp& interp) {
      if (!paths.empty()) {
        if (!interp.has_main_window()) interp.init_tk();
        if (hand_to_running_window(interp, paths)) throw HandedToRunningWindow{};
      }
      return resolve_base_tk(interp).base_tk;
    });
  } catch (const HandedToRunningWindow&) {
    return 0;
  } catch (const std::exception& e) {
    std::cerr << texts::window_failed(e.what()) << std::endl;
    return 1;
  }
  try {
    app->open_paths(paths);
  } catch (const std::exception& e) {
    // As for a drop: a folder that cannot be listed leaves the list empty; the window opens.
    std::cerr << e.what() << std::endl;
  }
  app->run();
  if (app->worker_running() || app->estimating()) {
    // The window is closed; a run (or an estimate) still going ends with the process, without
    // waiting for it, and a run takes its temporary files with it (and its output folder, when it
    // made it and wrote nothing there). From here on it can create none.
    close_temp_files();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
