#pragma once

// One batch: every file of a list split in turn with the same settings, as the desktop program's
// worker and tessaline-cli both run it, with its log lines, stop and summary.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/settings.h"

namespace tessaline {

// A setting that a run cannot start with, in the order they are checked.
enum class SettingsProblem { NeedColumn, RowsNotPositive, HeaderNegative };

// The first problem of settings for a run: an empty column selector in the column modes, a row
// count below 1 in the row modes, a header count below 0 in every mode.
std::optional<SettingsProblem> check_run_settings(const SplitSettings& settings);

// What a batch tells its caller while it runs. Every member may be left empty.
struct BatchReport {
  // Each log line, without a line end.
  LogSink line;
  // The number of files finished so far, after each file that failed or succeeded.
  std::function<void(std::size_t)> files_done;
  // The share of the current file done, from 0 to 1.
  std::function<void(double)> file_share;
  // Asked once, with the number of outputs the batch will write by its first file's (times the
  // number of files, unless they are merged), as soon as that is known and before any output is
  // placed; false ends the batch with nothing written (a file that fails first asks nothing).
  std::function<bool(long long)> confirm_total;
};

struct BatchResult {
  long long outputs = 0;   // outputs that stand: every file's, failed and stopped ones included
  std::size_t failed = 0;  // files that failed
  bool stopped = false;
  bool declined = false;  // confirm_total said no: nothing was written
};

// Splits every file in order: "处理：{file name}" (with an output folder chosen, followed by
// "（输出到 {the file's output folder}）", see OutputFolders), the engine's lines, "[ERROR] {file name}: {message}"
// for a file that fails (the batch goes on), and the summary line last. When stop is set, the file
// being split ends after the outputs being written (a workbook's two at a time), the line
// "已停止：{file name}（本文件已输出 {m} 个文件）" is given, the remaining files are skipped and the
// summary says the batch stopped (log_texts::stopped_summary). When confirm_total declines, the last
// line is "已取消：预计总输出约 {total} 份，未写出任何文件".
// With settings.merge, every file feeds one split instead (see split_merged): its first line says
// where the outputs go, each file's "处理：" line comes as its reading begins, a failing file fails
// the split with "[ERROR] {file name}: {message}" and places none of its outputs (the files that
// stood before stay, and a line says how many outputs went unplaced), and the summary
// counts the merged outputs (a failure counts as one failed file).
BatchResult run_batch(const std::vector<std::string>& files, const SplitSettings& settings, const BatchReport& report,
                      const std::atomic<bool>* stop = nullptr);

}  // namespace tessaline
