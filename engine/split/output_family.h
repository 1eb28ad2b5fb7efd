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
#include "engine/workbook/xlsx/xlsx_writer.h"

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
// Workbook outputs: texts too long for a cell cut or refused as long_cells says; an output of more
// rows than a sheet holds fails, advising parts of at most as many rows as fit beside header_rows
// repeated rows.
OutputFamily excel_output(const SheetSelector& sheet, LongCells long_cells = LongCells::Cut, long long header_rows = 0);

// Throws SplitError, saying how many rows a part can hold, when a part of rows_per_file rows after
// the names row and header_rows repeated rows (both at least 0) would not fit a sheet.
void check_parts_fit_sheet(long long rows_per_file, long long header_rows);

}  // namespace tessaline
