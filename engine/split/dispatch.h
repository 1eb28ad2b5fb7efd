#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/settings.h"
#include "engine/split/split_hooks.h"

namespace tessaline {

// Writes each line to standard output.
void stdout_sink(const std::string& line);

// Splits one file in one mode, by its family; "未知模式" for any other mode.
std::vector<std::string> split_one_file_by_mode(const std::string& path, const std::string& mode,
                                                const std::string& col_input, long long rows_per_file,
                                                long long header_rows, const SheetSelector& sheet = {},
                                                const LogSink& log = stdout_sink);
std::vector<std::string> split_one_file_by_mode(const std::string& path, const SplitSettings& settings,
                                                const LogSink& log = stdout_sink);
// The same, watched and steered through hooks.
std::vector<std::string> split_one_file_by_mode(const std::string& path, const SplitSettings& settings,
                                                const LogSink& log, const SplitHooks& hooks);

// How many files such a split would write (at least 1); writes nothing.
long long estimate_outputs_for_file(const std::string& path, const std::string& mode, const std::string& col_input,
                                    long long rows_per_file, long long header_rows, const SheetSelector& sheet = {});
// The same with every setting of a run, its split columns and output options included.
long long estimate_outputs_for_file(const std::string& path, const SplitSettings& settings);
// How many files a merged split of every path would write (at least 1); writes nothing. A failing
// input throws MergedInputError, which names it.
long long estimate_merged_outputs(const std::vector<std::string>& paths, const SplitSettings& settings);

// Splits every path as one input (see MergedSource): the outputs go into merged_output_folder,
// named after merged_stem, in the family merged_family chooses; reached is called with each
// input's index when the reading first reaches it. The outputs are placed only once every one is
// complete: a failing input throws MergedInputError, and no output of the split is placed (what
// stood before stays); a stop places the outputs written before it.
std::vector<std::string> split_merged(const std::vector<std::string>& paths, const SplitSettings& settings,
                                      const LogSink& log, const SplitHooks& hooks,
                                      const std::function<void(std::size_t)>& reached = {});

}  // namespace tessaline
