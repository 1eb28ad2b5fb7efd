#pragma once

#include <optional>
#include <string>

#include "engine/base/settings.h"
#include "engine/base/table.h"
#include "engine/workbook/sheet_grid.h"

namespace tessaline {

// Reads one worksheet of a legacy BIFF2 to BIFF8 workbook (.xls); its shared strings and table
// may take at most memory_limit_mb MiB. With rows (and no nrows), the data rows go there as
// GridBuilder streams them. types: whether data cells of numbers, dates, times and truth values
// are typed cells.
Table read_xls(const std::string& path, const SheetSelector& sheet, std::optional<std::size_t> nrows,
               std::size_t memory_limit_mb = WORKBOOK_MEMORY_LIMIT_MB, RowSink* rows = nullptr,
               CellTypes types = CellTypes::AsText);

}  // namespace tessaline
