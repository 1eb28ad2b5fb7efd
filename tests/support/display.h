#pragma once

// Whether the window tests can open windows: X11 needs a display (scripts/test.sh runs ctest inside
// xvfb-run); Windows always has one.

#include <cstdlib>

namespace tessaline::testing {

inline bool have_display() {
#ifdef _WIN32
  return true;
#else
  const char* d = std::getenv("DISPLAY");
  return d && *d;
#endif
}

}  // namespace tessaline::testing
