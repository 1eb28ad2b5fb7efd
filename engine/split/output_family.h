#pragma once

// How each input family writes its outputs: CSV text, or an Excel workbook.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/temp_files.h"
#include "engine/base/settings.h"
#include "engine/base/table.h"

namespace tessaline {

// How one input family writes its outputs: stage writes one completely, but leaves it in its
// temporary place beside the path.
struct OutputFamily {
  std::string_view ext;  // output extension without its dot
  std::function<StagedFile(const std::vector<ColumnName>&, const RowSequence&, const std::string&)> stage;
  // The share of a value split's work that reading its input takes: delimited-text outputs cost
  // little beside the read, workbook outputs much.
  double reading_share = 0.5;
};
// The most rows, the names' row included, that the one sheet of an .xlsx output holds.
inline constexpr std::size_t MAX_SHEET_ROWS = 1048576;
OutputFamily csv_output();
OutputFamily excel_output(const SheetSelector& sheet);

}  // namespace tessaline
