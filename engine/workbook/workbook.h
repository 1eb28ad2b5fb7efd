#pragma once

// Reading one worksheet of a workbook into a Table, whichever format the workbook is in.

#include <optional>
#include <string>

#include "engine/base/settings.h"
#include "engine/base/table.h"

namespace tessaline {

// Reads the chosen worksheet: ".xls" as a legacy BIFF2 to BIFF8 workbook, everything else as Office Open XML.
// With nrows = n, only the first n data rows (the first n + 1 rows of the sheet).
Table excel_read(const std::string& path, const SheetSelector& sheet = SheetSelector{},
                 std::optional<std::size_t> nrows = std::nullopt);

}  // namespace tessaline
