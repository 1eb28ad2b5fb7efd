#pragma once

// The parts rows are cut into: how many there are, the settings that cut them, and writing one.

#include <cstddef>
#include <vector>

#include "engine/base/table.h"
#include "engine/split/input_split.h"

namespace tessaline {

// Parts of at most n rows for m rows: ceil(m / n).
inline std::size_t part_count(std::size_t m, std::size_t n) { return (m + n - 1) / n; }

// Throws SplitError unless rows_per_file >= 1 and header_rows >= 0.
void check_row_settings(long long rows_per_file, long long header_rows);

// Writes part k of total: the header block followed by rows, named by build_part_name.
void write_part(InputSplit& split, const std::vector<ColumnName>& names, const RowSequence& header,
                const RowSequence& rows, std::size_t k, std::size_t total);

}  // namespace tessaline
