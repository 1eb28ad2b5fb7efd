#pragma once

#include <string>
#include <vector>

#include "engine/base/settings.h"

namespace tessaline {

class InputSplit;
class RowSource;

// One output per distinct value of the chosen column, named "{stem}__{label}.{ext}".
std::vector<std::string> split_csv_by_column(const std::string& path, const std::string& col_input, const LogSink& log);
std::vector<std::string> split_excel_by_column(const std::string& path, const std::string& col_input,
                                               const SheetSelector& sheet, const LogSink& log);
// The same over any source, writing through split.
std::vector<std::string> split_by_value(RowSource& source, InputSplit split, const std::string& col_input);
// One output per distinct combination of the values of the chosen columns (at least one),
// named "{stem}__{a}_{b}.{ext}".
std::vector<std::string> split_by_value(RowSource& source, InputSplit split, const std::vector<std::string>& columns);

}  // namespace tessaline
