#pragma once

// The cells of one worksheet of a legacy workbook: its cell records, of every BIFF version, read
// into the worksheet grid.

#include <cstddef>
#include <optional>
#include <string_view>

#include "engine/base/table.h"
#include "engine/workbook/sheet_grid.h"
#include "engine/workbook/xls/xls_globals.h"

namespace tessaline::xls {

// Reads the worksheet substream whose BOF record is at offset in stream into a Table, its first
// nrows data rows when given. memory bounds the shared strings and the table together. With rows
// (and no nrows), the data rows go there as GridBuilder streams them. types: whether data cells
// of numbers, dates, times and truth values are typed cells.
Table read_sheet_cells(Workbook& wb, std::string_view stream, std::size_t offset, std::optional<std::size_t> nrows,
                       const MemoryLimit& memory, RowSink* rows, CellTypes types = CellTypes::AsText);

}  // namespace tessaline::xls
