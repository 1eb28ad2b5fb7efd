#pragma once

// Reading one worksheet of a workbook into a Table, whichever format the workbook is in.

#include <optional>
#include <string>

#include "engine/base/settings.h"
#include "engine/base/table.h"

namespace tessaline {

// Reads the chosen worksheet: ".xls" as a legacy BIFF2 to BIFF8 workbook, everything else as Office Open XML.
// With nrows = n, only the first n data rows (the first n + 1 rows of the sheet). With types kept,
// data cells of numbers, dates, times, durations and truth values are typed cells.
Table excel_read(const std::string& path, const SheetSelector& sheet = SheetSelector{},
                 std::optional<std::size_t> nrows = std::nullopt, CellTypes types = CellTypes::AsText);

// Reads the chosen worksheet as excel_read does, but hands its data rows to rows as they come
// instead of keeping them: rows.names() before the first data row, with the names of the columns
// the rows so far have (later rows may add columns); rows.restart() each time the sheet is read
// again from its start. Returns the table without its rows: the names of the whole sheet, and the
// long shared texts that rows refer to (which must outlive the rows kept). The rows come from
// another thread, unless one_thread (which reads a sheet more slowly). A sheet of an Office Open
// XML workbook gives the same rows again after a restart.
Table excel_stream(const std::string& path, const SheetSelector& sheet, RowSink& rows, bool one_thread = false,
                   CellTypes types = CellTypes::AsText);

}  // namespace tessaline
