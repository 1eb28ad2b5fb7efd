#include "engine/split/batch.h"

#include <exception>

#include "engine/base/log_texts.h"
#include "engine/split/dispatch.h"
#include "engine/split/merged_source.h"
#include "engine/base/paths.h"
#include "engine/base/naming.h"
#include "engine/base/output_folder.h"
#include "engine/split/split_hooks.h"

namespace tessaline {

std::optional<SettingsProblem> check_run_settings(const SplitSettings& s) {
  const std::optional<SplitMode> mode = split_mode_from_text(s.mode);
  if (mode && uses_column(*mode) && s.col_input.empty()) return SettingsProblem::NeedColumn;
  if (mode && uses_rows(*mode) && s.rows_per_file <= 0) return SettingsProblem::RowsNotPositive;
  if (s.header_rows < 0) return SettingsProblem::HeaderNegative;
  return std::nullopt;
}

namespace {

// Every file feeds one split: "处理：{file name}" as its reading begins, the split's lines, and the
// summary. A file that fails fails the whole split, which places none of its outputs.
BatchResult run_merged_batch(const std::vector<std::string>& files, const SplitSettings& settings,
                             const BatchReport& report, const std::atomic<bool>* stop) {
  const auto say = [&](const std::string& line) {
    if (report.line) report.line(line);
  };
  BatchResult result;
  const std::string name = merged_stem(settings);
  say(log_texts::merging(files.size(), merged_output_folder(files, settings), settings.output_dir.empty()));
  std::size_t lines = 0;
  const LogSink engine_sink = [&](const std::string& line) {
    ++lines;
    say(line);
  };
  std::size_t unplaced = 0;
  SplitHooks hooks;
  hooks.stop = stop;
  hooks.progress = report.file_share;
  long long total = 0;
  if (report.confirm_total) hooks.confirm_outputs = [&](long long outputs) {
    total = outputs;
    return report.confirm_total(outputs);
  };
  hooks.unplaced = [&](std::size_t n) { unplaced = n; };
  const auto reached = [&](std::size_t k) {
    if (k > 0 && report.files_done) report.files_done(k);
    say(log_texts::processing(file_name_of(files[k])));
  };
  const auto failed = [&](const std::string& file, std::string_view message) {
    // Outputs stand only when placing them all failed part way.
    result.outputs = static_cast<long long>(lines);
    ++result.failed;
    say(log_texts::file_failed(file, message));
    if (unplaced > 0) say(log_texts::merged_outputs_unplaced(unplaced));
  };
  try {
    result.outputs = static_cast<long long>(split_merged(files, settings, engine_sink, hooks, reached).size());
  } catch (const SplitDeclined&) {
    result.stopped = result.declined = true;
    say(log_texts::declined(total));
    return result;
  } catch (const SplitStopped&) {
    result.outputs = static_cast<long long>(lines);
    result.stopped = true;
    say(log_texts::stopped(name, lines));
  } catch (const MergedInputError& e) {
    failed(e.file(), e.what());
  } catch (const std::exception& e) {
    failed(name, e.what());
  } catch (...) {
    failed(name, log_texts::UNKNOWN_ERROR);
  }
  if (!result.stopped && report.files_done) report.files_done(files.size());
  say(result.stopped ? log_texts::stopped_summary(result.outputs, result.failed, 0)
                     : log_texts::finished(result.outputs, result.failed));
  return result;
}

}  // namespace

BatchResult run_batch(const std::vector<std::string>& files, const SplitSettings& settings, const BatchReport& report,
                      const std::atomic<bool>* stop) {
  if (settings.merge && !files.empty()) return run_merged_batch(files, settings, report, stop);
  const auto say = [&](const std::string& line) {
    if (report.line) report.line(line);
  };
  BatchResult result;
  // One batch never replaces its own outputs: names taken by earlier files are known to later ones,
  // and the output folders come from the whole list.
  const OutputFolders folders(files, settings.output_dir);
  BatchNames names(folders);
  std::size_t done = 0;
  for (const std::string& file : files) {
    const std::string name = file_name_of(file);
    say(settings.output_dir.empty() ? log_texts::processing(name)
                                    : log_texts::processing(name, folders.folder_of(file)));
    // The engine gives one line per output once it stands under its name, so its lines count what
    // a file that stopped or failed part way leaves.
    std::size_t lines = 0;
    const LogSink engine_sink = [&](const std::string& line) {
      ++lines;
      say(line);
    };
    SplitHooks hooks;
    hooks.batch = &names;
    hooks.stop = stop;
    hooks.progress = report.file_share;
    // Only the first file's count is put to the caller, for the whole batch.
    long long total = 0;
    if (report.confirm_total && &file == &files.front()) hooks.confirm_outputs = [&](long long outputs) {
      total = outputs * static_cast<long long>(files.size());
      return report.confirm_total(total);
    };
    try {
      result.outputs += static_cast<long long>(split_one_file_by_mode(file, settings, engine_sink, hooks).size());
    } catch (const SplitDeclined&) {
      result.stopped = result.declined = true;
      say(log_texts::declined(total));
      return result;
    } catch (const SplitStopped&) {
      result.outputs += static_cast<long long>(lines);
      result.stopped = true;
      say(log_texts::stopped(name, lines));
      break;
    } catch (const std::exception& e) {
      result.outputs += static_cast<long long>(lines);
      ++result.failed;
      say(log_texts::file_failed(name, e.what()));
    } catch (...) {
      result.outputs += static_cast<long long>(lines);
      ++result.failed;
      say(log_texts::file_failed(name, log_texts::UNKNOWN_ERROR));
    }
    if (report.files_done) report.files_done(++done);
  }
  say(result.stopped ? log_texts::stopped_summary(result.outputs, result.failed, files.size() - done - 1)
                     : log_texts::finished(result.outputs, result.failed));
  return result;
}

}  // namespace tessaline
