#include "engine/split/output_family.h"

// The output families, each writing through its own writer.

#include "engine/base/messages.h"
#include "engine/base/split_error.h"
#include "engine/delimited/csv_writer.h"
#include "engine/workbook/xlsx/xlsx_writer.h"

namespace tessaline {

OutputFamily csv_output() {
  return {"csv",
          [](const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path) {
            return csv_stage(names, rows, path);
          },
          0.95};
}

OutputFamily excel_output(const SheetSelector& sheet, LongCells long_cells, long long header_rows) {
  return {"xlsx",
          [sheet, long_cells, header_rows](const std::vector<ColumnName>& names, const RowSequence& rows,
                                           const std::string& path) {
            // Only delimited text or merged inputs give more rows than a sheet holds: say what to do instead.
            if (rows.size() + 1 > MAX_SHEET_ROWS)
              throw SplitError(messages::workbook_output_too_long(path, rows.size() + 1, MAX_SHEET_ROWS, header_rows));
            return excel_stage(names, rows, path, sheet, long_cells);
          },
          0.2};
}

void check_parts_fit_sheet(long long rows_per_file, long long header_rows) {
  // Compared as rows_per_file + header_rows + 1 > MAX_SHEET_ROWS, without overflowing.
  const auto limit = static_cast<long long>(MAX_SHEET_ROWS);
  if (header_rows >= limit - 1 || rows_per_file > limit - 1 - header_rows)
    throw SplitError(messages::parts_too_long_for_sheet(rows_per_file, header_rows, MAX_SHEET_ROWS));
}

}  // namespace tessaline
