/*
 * Picks the reader for a workbook by the path's extension alone, without looking at the file's
 * contents, and gives both readers the same memory limit.
 */
#include "engine/workbook/workbook.h"

#include "engine/base/paths.h"
#include "engine/workbook/xls/xls_reader.h"
#include "engine/workbook/xlsx/xlsx_reader.h"

namespace tessaline {

Table excel_read(const std::string& path, const SheetSelector& sheet, std::optional<std::size_t> nrows,
                 CellTypes types) {
  if (lower_extension_of(path) == ".xls") return read_xls(path, sheet, nrows, WORKBOOK_MEMORY_LIMIT_MB, nullptr, types);
  return read_xlsx_with(path, sheet, nrows, SheetParser::Fast, WORKBOOK_MEMORY_LIMIT_MB, nullptr, false, types);
}

Table excel_stream(const std::string& path, const SheetSelector& sheet, RowSink& rows, bool one_thread,
                   CellTypes types) {
  // Streaming sets no row limit, and one_thread isn't passed on here, so it has no effect on
  // ".xls" files.
  if (lower_extension_of(path) == ".xls")
    return read_xls(path, sheet, std::nullopt, WORKBOOK_MEMORY_LIMIT_MB, &rows, types);
  return read_xlsx_with(path, sheet, std::nullopt, SheetParser::Fast, WORKBOOK_MEMORY_LIMIT_MB, &rows, one_thread,
                        types);
}

}  // namespace tessaline
