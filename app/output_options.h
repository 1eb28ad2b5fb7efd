#pragma once

// The window's output options as the options dialog holds them: how they go into a run's
// settings, the line under the progress bar that names those off their defaults, and the folder
// the window offers to open once a run has ended. Nothing here touches a widget.

#include <optional>
#include <string>
#include <vector>

#include "engine/base/settings.h"

namespace tessaline {

// What the options dialog sets; each at its default leaves a run as the settings panel alone makes it.
struct OutputOptions {
  // The folder the outputs go into; empty: beside each input.
  std::string output_dir;
  bool merge = false;
  std::string merge_name = SplitSettings{}.merge_name;
  // A further split column (a name or a 0-based position); empty: none. Used by the column modes only.
  std::string second_column;
  bool keep_types = false;
  OutputFormat format = OutputFormat::ByInput;

  bool operator==(const OutputOptions&) const = default;
};

// Puts the options into a run's settings; the second column only when the settings' mode splits by
// a column.
void apply_output_options(const OutputOptions& options, SplitSettings& settings);

// The line that names every output option of a run's settings that is off its default, in the
// order of the dialog; empty when none is.
std::string output_options_line(const SplitSettings& settings);

// The folder to offer once a run of these files with these settings has ended: the chosen output
// folder, otherwise the "{stem}_split" folder of a one-file run that is not merged; none otherwise.
std::optional<std::string> folder_to_offer(const std::vector<std::string>& files, const SplitSettings& settings);

}  // namespace tessaline
