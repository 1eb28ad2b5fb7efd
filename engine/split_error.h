#pragma once

#include <stdexcept>

namespace tessaline {

// A failure whose what() is the text the user sees (in the log pane, a message box or on the console).
class SplitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tessaline
