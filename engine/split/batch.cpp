#include "engine/split/batch.h"

#include <exception>

#include "engine/split/dispatch.h"
#include "engine/base/files.h"
#include "engine/base/naming.h"
#include "engine/split/split_hooks.h"

namespace tessaline {

std::optional<SettingsProblem> check_run_settings(const SplitSettings& s) {
  const bool uses_column = s.mode == MODE_COL || s.mode == MODE_COL_THEN_ROWS;
  const bool uses_rows = s.mode == MODE_ROWS || s.mode == MODE_COL_THEN_ROWS;
  if (uses_column && s.col_input.empty()) return SettingsProblem::NeedColumn;
  if (uses_rows && s.rows_per_file <= 0) return SettingsProblem::RowsNotPositive;
  if (s.header_rows < 0) return SettingsProblem::HeaderNegative;
  return std::nullopt;
}

BatchResult run_batch(const std::vector<std::string>& files, const SplitSettings& settings, const BatchReport& report,
                      const std::atomic<bool>* stop) {
  const auto say = [&](const std::string& line) {
    if (report.line) report.line(line);
  };
  BatchResult result;
  // One batch never replaces its own outputs: names taken by earlier files are known to later ones.
  BatchNames names;
  std::size_t done = 0;
  for (const std::string& file : files) {
    const std::string name = file_name_of(file);
    say(texts::log_processing(name));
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
    try {
      result.outputs += static_cast<long long>(split_one_file_by_mode(file, settings, engine_sink, hooks).size());
    } catch (const SplitStopped&) {
      result.outputs += static_cast<long long>(lines);
      result.stopped = true;
      say(texts::log_stopped(name, lines));
      break;
    } catch (const std::exception& e) {
      result.outputs += static_cast<long long>(lines);
      ++result.failed;
      say(texts::log_error(name, e.what()));
    } catch (...) {
      result.outputs += static_cast<long long>(lines);
      ++result.failed;
      say(texts::log_error(name, texts::UNKNOWN_ERROR));
    }
    if (report.files_done) report.files_done(++done);
  }
  say(texts::log_finished(result.outputs, result.failed));
  return result;
}

}  // namespace tessaline
