#pragma once

// Every log line the engine writes, the tags that open a split's lines among them, so each wording
// lives in one place (failure texts are in messages.h, the window's own texts in app/texts.h).

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/base/settings.h"

namespace tessaline::log_texts {

// The tag that opens every line of a split: "[CSV/按列]", "[Excel]", "[CSV/按列+按行]" and so on.
inline std::string_view tag(Family family, SplitMode mode) {
  const bool text = family == Family::DelimitedText;
  switch (mode) {
    case SplitMode::Column:
      return text ? "[CSV/按列]" : "[Excel/按列]";
    case SplitMode::Rows:
      return text ? "[CSV]" : "[Excel]";
    case SplitMode::ColumnThenRows:
      break;
  }
  return text ? "[CSV/按列+按行]" : "[Excel/按列+按行]";
}

// The lines of a batch.
inline std::string processing(std::string_view file_name) { return "处理：" + std::string(file_name); }
// The same, naming the folder the file's outputs go into, when an output folder was chosen.
inline std::string processing(std::string_view file_name, std::string_view folder) {
  return processing(file_name) + "（输出到 " + std::string(folder) + "）";
}
inline std::string file_failed(std::string_view file_name, std::string_view message) {
  return "[ERROR] " + std::string(file_name) + ": " + std::string(message);
}
inline constexpr std::string_view UNKNOWN_ERROR = "未知错误";
inline std::string stopped(std::string_view file_name, std::size_t outputs) {
  return "已停止：" + std::string(file_name) + "（本文件已输出 " + std::to_string(outputs) + " 个文件）";
}
// The first line of a merged batch: how many files feed it and the folder its outputs go into; when
// no output folder was chosen, that it is the first file's.
inline std::string merging(std::size_t files, std::string_view folder, bool first_files_folder) {
  std::string line = "合并拆分 " + std::to_string(files) + " 个文件，输出到 " + std::string(folder);
  if (first_files_folder) line += "（未选输出文件夹，用第一个文件所在的文件夹）";
  return line;
}
// After a merged split failed: the outputs it had written complete were never placed, and the files
// of their names that stood before are still there.
inline std::string merged_outputs_unplaced(std::size_t outputs) {
  return "合并拆分未完成，" + std::to_string(outputs) + " 个已写好的文件未放入输出文件夹，原有的同名文件保持不变";
}

// The last line of a batch whose number of outputs was declined before any was placed.
inline std::string declined(long long outputs) {
  return "已取消：预计总输出约 " + std::to_string(outputs) + " 份，未写出任何文件";
}

// The last line of a batch that was stopped: what stands, and how many files were never begun.
inline std::string stopped_summary(long long outputs, std::size_t failed, std::size_t not_begun) {
  std::string line = "已停止";
  if (failed > 0) line += "，有 " + std::to_string(failed) + " 个文件失败";
  line += "（共输出 " + std::to_string(outputs) + " 个文件";
  if (not_begun > 0) line += "，其余 " + std::to_string(not_begun) + " 个文件未处理";
  return line + "）";
}

// The last line of a batch: "完成 ✅" only when no file failed.
inline std::string finished(long long outputs, std::size_t failed = 0) {
  if (failed == 0) return "完成 ✅（共输出 " + std::to_string(outputs) + " 个文件）";
  return "完成，但有 " + std::to_string(failed) + " 个文件失败（共输出 " + std::to_string(outputs) + " 个文件）";
}

}  // namespace tessaline::log_texts
