/*
 * Carries the dialog's options into a run's settings and reads those settings back for the window.
 * The line and the offered folder are worked out from SplitSettings, not from OutputOptions, so
 * the options must be applied first. No state is kept between calls.
 */
#include "app/output_options.h"

#include "app/texts.h"
#include "engine/base/output_folder.h"

namespace tessaline {

void apply_output_options(const OutputOptions& options, SplitSettings& settings) {
  settings.output_dir = options.output_dir;
  settings.merge = options.merge;
  settings.merge_name = options.merge_name;
  settings.keep_types = options.keep_types;
  settings.format = options.format;
  // Cleared first, so that applying twice does not add the column twice and a change to a mode
  // without columns drops it.
  settings.more_columns.clear();
  const std::optional<SplitMode> mode = split_mode_from_text(settings.mode);
  if (!options.second_column.empty() && mode && uses_column(*mode))
    settings.more_columns.push_back(options.second_column);
}

std::string output_options_line(const SplitSettings& settings) {
  if (!has_output_options(settings)) return "";
  std::vector<std::string> parts;
  if (!settings.output_dir.empty()) parts.push_back(texts::option_output_dir(settings.output_dir));
  if (settings.merge) parts.push_back(texts::option_merge(settings.merge_name));
  if (!settings.more_columns.empty()) parts.push_back(texts::option_columns(settings.col_input, settings.more_columns));
  if (settings.keep_types) parts.push_back(std::string(texts::OPTION_KEEP_TYPES));
  if (settings.format == OutputFormat::Csv) parts.push_back(std::string(texts::OPTION_FORMAT_CSV));
  if (settings.format == OutputFormat::Xlsx) parts.push_back(std::string(texts::OPTION_FORMAT_XLSX));
  std::string line(texts::OPTIONS_LINE_PREFIX);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line += texts::OPTIONS_LINE_SEPARATOR;
    line += parts[i];
  }
  return line;
}

std::optional<std::string> folder_to_offer(const std::vector<std::string>& files, const SplitSettings& settings) {
  // Merging is tested before output_dir, because merged_output_folder is given the settings and
  // decides the folder itself. An empty list gives none.
  if (settings.merge) return files.empty() ? std::nullopt : std::optional(merged_output_folder(files, settings));
  if (!settings.output_dir.empty()) return settings.output_dir;
  if (files.size() == 1) return outdir_of(files.front());
  return std::nullopt;
}

}  // namespace tessaline
