#pragma once

#include <string>
#include <vector>

#include "engine/base/settings.h"

namespace tessaline {

class InputSplit;
class RowSource;

// Numbered parts of at most rows_per_file body rows, each starting with the header block.
std::vector<std::string> split_csv_rows(const std::string& path, long long rows_per_file, long long header_rows,
                                        const LogSink& log);
std::vector<std::string> split_excel_rows(const std::string& path, long long rows_per_file, long long header_rows,
                                          const SheetSelector& sheet, const LogSink& log);
// The same over any source, writing through split.
std::vector<std::string> split_into_parts(RowSource& source, InputSplit split, long long rows_per_file,
                                          long long header_rows);

}  // namespace tessaline
