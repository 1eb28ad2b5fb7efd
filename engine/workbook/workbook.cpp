#include "engine/workbook/workbook.h"

#include "engine/base/paths.h"
#include "engine/workbook/xls/xls_reader.h"
#include "engine/workbook/xlsx/xlsx_reader.h"

namespace tessaline {

Table excel_read(const std::string& path, const SheetSelector& sheet, std::optional<std::size_t> nrows) {
  if (lower_extension_of(path) == ".xls") return read_xls(path, sheet, nrows);
  return read_xlsx(path, sheet, nrows);
}

Table excel_stream(const std::string& path, const SheetSelector& sheet, RowSink& rows, bool one_thread) {
  if (lower_extension_of(path) == ".xls") return read_xls(path, sheet, std::nullopt, WORKBOOK_MEMORY_LIMIT_MB, &rows);
  return read_xlsx_with(path, sheet, std::nullopt, SheetParser::Fast, WORKBOOK_MEMORY_LIMIT_MB, &rows, one_thread);
}

}  // namespace tessaline
