#pragma once

#include <string>
#include <vector>

#include "engine/base/temp_files.h"
#include "engine/base/settings.h"
#include "engine/base/table.h"

namespace tessaline {

// What becomes of a text longer than the 32,767 UTF-16 units a cell holds: cut to its first
// 32,767 units (a character past U+FFFF kept whole or not at all), or refused.
enum class LongCells { Cut, Refuse };

// Writes a one-sheet .xlsx: the sheet named by sheet.output_sheet_name(), row 1 the column names
// in the header style, every data cell a text cell (a typed cell a number, a date, a time, a
// duration, a truth value or an error value), missing cells left empty; texts too long for a cell
// cut, or refused with a failure naming the cell and its length. Throws SplitError, before anything
// is written, for an invalid sheet name, a table beyond the sheet's size or an output path that
// cannot be written (with the system's reason). A text holding a control character the format
// cannot store fails naming its cell; as with every failure, nothing is left under path or beside it.
void excel_write(const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path,
                 const SheetSelector& sheet, LongCells long_cells = LongCells::Cut);
void excel_write(const Table& table, const std::string& path, const SheetSelector& sheet,
                 LongCells long_cells = LongCells::Cut);
// Writes as excel_write does, but leaves the complete workbook in its temporary place beside path.
StagedFile excel_stage(const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path,
                       const SheetSelector& sheet, LongCells long_cells = LongCells::Cut);

}  // namespace tessaline
