/*
 * Loads each built-in PNG into a named Tk photo image and passes all the names to one "wm
 * iconphoto" call; an exception at any step ends the work quietly.
 */
#include "app/window_icon.h"

#include <exception>
#include <string>
#include <vector>

namespace tessaline {

void set_window_icon(tcl::Interp& interp) {
  try {
    std::vector<tcl::Obj> command = {"wm", "iconphoto", ".", "-default"};
    for (const IconImage& image : icon_images()) {
      const std::string name = "::app::icon" + std::to_string(image.size);
      const tcl::Obj data(Tcl_NewByteArrayObj(image.png, static_cast<int>(image.png_size)));
      interp.call({"image", "create", "photo", name, "-format", "png", "-data", data});
      command.emplace_back(name);
    }
    // Four words mean no image was added.
    if (command.size() > 4) interp.call(command);
  } catch (const std::exception&) {
  }
}

}  // namespace tessaline
