#pragma once

// Drag and drop on Windows through the shell's WM_DROPFILES, offered to Tcl as a built-in package
// "tkdnd" (see dnd_win.cpp). Elsewhere the real tkdnd extension is used.

namespace tessaline {

#ifdef _WIN32
// The version the built-in package provides; lib/tkdnd/pkgIndex.tcl names the same.
inline constexpr const char* WINDOWS_DND_VERSION = "2.9";

// Makes `load {} Tkdnd` available to every interpreter created afterwards. Call once, before the
// start-up probe.
void register_windows_dnd();
#endif

}  // namespace tessaline
