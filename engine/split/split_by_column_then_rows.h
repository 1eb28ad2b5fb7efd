#pragma once

#include <string>
#include <vector>

#include "engine/base/settings.h"

namespace tessaline {

class InputSplit;
class RowSource;

// The body grouped by the chosen column, each group cut into numbered parts topped by the header block.
std::vector<std::string> split_by_col_then_rows_csv(const std::string& path, const std::string& col_input,
                                                    long long rows_per_file, long long header_rows, const LogSink& log);
std::vector<std::string> split_by_col_then_rows_excel(const std::string& path, const std::string& col_input,
                                                      long long rows_per_file, long long header_rows,
                                                      const SheetSelector& sheet, const LogSink& log);
// The same over any source, writing through split.
std::vector<std::string> split_by_value_into_parts(RowSource& source, InputSplit split, const std::string& col_input,
                                                   long long rows_per_file, long long header_rows);
// The same grouped by the combination of the values of the chosen columns (at least one).
std::vector<std::string> split_by_value_into_parts(RowSource& source, InputSplit split,
                                                   const std::vector<std::string>& columns, long long rows_per_file,
                                                   long long header_rows);

}  // namespace tessaline
