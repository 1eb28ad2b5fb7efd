#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/base/messages.h"

namespace tessaline {

// A failure whose what() is the text the user sees (in the log pane, a message box or on the console).
class SplitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "无法读取工作簿 {file_name}：{reason}", the form of every failure to read an Office Open XML workbook.
inline SplitError unreadable_workbook(std::string_view file_name, std::string_view reason) {
  return SplitError(messages::unreadable_workbook(file_name, reason));
}

}  // namespace tessaline
