#pragma once

#include <string>
#include <vector>

#include "engine/settings.h"
#include "engine/table.h"

namespace tessaline {

// Writes a one-sheet .xlsx: the sheet named by sheet.output_sheet_name(), row 1 the column names
// in the header style, every data cell a text cell, missing cells left empty.
void excel_write(const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path,
                 const SheetSelector& sheet);
void excel_write(const Table& table, const std::string& path, const SheetSelector& sheet);

}  // namespace tessaline
