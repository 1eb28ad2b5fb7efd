#pragma once

// The window icon: the program's drawing (packaging/icon/tessaline.svg), built into the program as
// PNGs of several sizes and handed to the window manager for the main window and every dialog.

#include <cstddef>
#include <span>

#include "app/tcl.h"

namespace tessaline {

// One size of the drawing, as the bytes of a PNG file.
struct IconImage {
  int size;
  const unsigned char* png;
  std::size_t png_size;
};

// The sizes built into the program, smallest first (made at build time, icon_images.cpp).
std::span<const IconImage> icon_images();

// Makes the built-in sizes the default icon of the interpreter's windows ("wm iconphoto -default").
// A failure leaves the window manager's own icon: the icon is only decoration.
void set_window_icon(tcl::Interp& interp);

}  // namespace tessaline
