#pragma once

#include <string>
#include <vector>

#include "engine/base/temp_files.h"
#include "engine/base/table.h"

namespace tessaline {

// Writes UTF-8 with a byte-order mark, CR LF after every line, minimal quoting; a line that would
// be empty is written as "". Creates or replaces the file.
void csv_write(const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path);
void csv_write(const Table& table, const std::string& path);
// Writes as csv_write does, but leaves the complete file in its temporary place beside path.
StagedFile csv_stage(const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path);

// What csv_stage writes before the rows: the byte-order mark and the line of names.
std::string csv_head(const std::vector<ColumnName>& names);
// Appends one row's line as csv_stage writes it; one_column tells that the table has one column.
void csv_append_row(std::string& out, const RowView& row, bool one_column);

}  // namespace tessaline
