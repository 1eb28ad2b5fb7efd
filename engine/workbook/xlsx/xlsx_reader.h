#pragma once

#include <optional>
#include <string>

#include "engine/base/settings.h"
#include "engine/base/table.h"
#include "engine/workbook/sheet_grid.h"

namespace tessaline {

// Reads one worksheet of an Office Open XML workbook (.xlsx, .xlsm), streaming.
Table read_xlsx(const std::string& path, const SheetSelector& sheet, std::optional<std::size_t> nrows);

// The two parsers of worksheet XML: the dedicated scanner (which hands unusual XML to expat) and expat.
enum class SheetParser { Fast, Expat };

// read_xlsx with a chosen worksheet parser (Fast falls back to expat where needed) and a memory
// limit in MiB for the shared strings and the table (WORKBOOK_MEMORY_LIMIT_MB for read_xlsx).
// With stream (and no nrows), the data rows go there as GridBuilder streams them; from a second
// thread unless one_thread. types: whether data cells of numbers, dates, times, durations and
// truth values are typed cells.
Table read_xlsx_with(const std::string& path, const SheetSelector& sheet, std::optional<std::size_t> nrows,
                     SheetParser parser, std::size_t memory_limit_mb = WORKBOOK_MEMORY_LIMIT_MB,
                     RowSink* stream = nullptr, bool one_thread = false, CellTypes types = CellTypes::AsText);

}  // namespace tessaline
