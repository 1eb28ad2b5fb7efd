#include "engine/split/output_family.h"

// The output families, each writing through its own writer.

#include "engine/base/messages.h"
#include "engine/base/split_error.h"
#include "engine/delimited/csv_writer.h"
#include "engine/workbook/xlsx/xlsx_writer.h"

namespace tessaline {

OutputFamily csv_output() {
  return {"csv", [](const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path) {
            return csv_stage(names, rows, path);
          },
          0.95};
}

OutputFamily excel_output(const SheetSelector& sheet) {
  return {"xlsx",
          [sheet](const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path) {
            // Only a delimited-text input gives more rows than a sheet holds: say what to do instead.
            if (rows.size() + 1 > MAX_SHEET_ROWS)
              throw SplitError(messages::workbook_output_too_long(path, rows.size() + 1, MAX_SHEET_ROWS));
            return excel_stage(names, rows, path, sheet);
          },
          0.2};
}

}  // namespace tessaline
