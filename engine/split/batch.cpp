#include "engine/split/batch.h"

#include <exception>

#include "engine/base/log_texts.h"
#include "engine/split/dispatch.h"
#include "engine/base/paths.h"
#include "engine/base/naming.h"
#include "engine/split/split_hooks.h"

namespace tessaline {

std::optional<SettingsProblem> check_run_settings(const SplitSettings& s) {
  const std::optional<SplitMode> mode = split_mode_from_text(s.mode);
  if (mode && uses_column(*mode) && s.col_input.empty()) return SettingsProblem::NeedColumn;
  if (mode && uses_rows(*mode) && s.rows_per_file <= 0) return SettingsProblem::RowsNotPositive;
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
    say(log_texts::processing(name));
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
  say(log_texts::finished(result.outputs, result.failed));
  return result;
}

}  // namespace tessaline
