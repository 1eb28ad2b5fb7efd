#include "engine/split/output_family.h"

// The output families, each writing through its own writer.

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
  return {"xlsx", [sheet](const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path) {
            return excel_stage(names, rows, path, sheet);
          },
          0.2};
}

}  // namespace tessaline
