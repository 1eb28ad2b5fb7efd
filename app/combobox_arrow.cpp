/*
 * Replaces the drop-down arrow of ttk comboboxes with drawn images scaled by a factor, in Tk's
 * "default" theme alone. The images are made first, then the style elements that use them, then
 * the layout that names those elements, so the order matters. A failure is swallowed and leaves
 * the steps already done in place.
 */
#include "app/combobox_arrow.h"

#include <cmath>
#include <exception>
#include <string>

namespace tessaline {

namespace {

// Draws the arrow into a new photo image row by row; gives the image's name.
std::string arrow_image(tcl::Interp& interp, const char* name, const char* color, long long width) {
  // Each row loses a pixel on both sides: width 9 gives height 5, with rows of 9, 7, 5, 3 and 1
  // pixels.
  const long long height = (width + 1) / 2;
  interp.call({"image", "create", "photo", name, "-width", width, "-height", height});
  for (long long y = 0; y < height; ++y)
    interp.call({name, "put", color, "-to", y, y, width - y, y + 1});
  return name;
}

}  // namespace

void centre_combobox_arrows(tcl::Interp& interp, double factor) {
  try {
    if (interp.call_str({"ttk::style", "theme", "use"}) != "default") return;
    // The lowest bit is set to make the width odd, so the tip is a single centred pixel: factor
    // 1.5 gives 13.5, rounded to 14, then 15.
    const long long width = std::llround(9 * factor) | 1;
    const std::string normal = arrow_image(interp, "::app::combobox_arrow", "black", width);
    const std::string disabled = arrow_image(interp, "::app::combobox_arrow_disabled", "#a3a3a3", width);
    interp.call({"ttk::style", "element", "create", "Centred.arrowbox", "from", "default", "border"});
    interp.call({"ttk::style", "element", "create", "Centred.downarrow", "image",
                 tcl::Obj::list({normal, "disabled", disabled}), "-sticky", "", "-width", std::llround(12 * factor)});
    interp.eval_fixed(
        "ttk::style layout TCombobox {Combobox.field -sticky nswe -children {"
        "Centred.arrowbox -side right -sticky ns -children {Centred.downarrow -sticky nswe} "
        "Combobox.padding -sticky nswe -children {Combobox.textarea -sticky nswe}}}");
    interp.call({"ttk::style", "configure", "TCombobox", "-relief", "raised"});
    interp.call({"ttk::style", "map", "TCombobox", "-relief", tcl::Obj::list({"pressed", "sunken"})});
  } catch (const std::exception&) {
  }
}

}  // namespace tessaline
