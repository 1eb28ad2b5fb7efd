/*
 * Checks the settings that cut rows into parts, and writes one part through its InputSplit under a
 * name built from stem, part number, total and extension.
 */
#include "engine/split/parts.h"

#include "engine/base/messages.h"
#include "engine/base/naming.h"
#include "engine/base/split_error.h"

namespace tessaline {

void check_row_settings(long long rows_per_file, long long header_rows) {
  // Zero is refused too, as part_count divides by the rows per part.
  if (rows_per_file < 1) throw SplitError(messages::rows_per_file_too_small(rows_per_file));
  if (header_rows < 0) throw SplitError(messages::header_rows_negative(header_rows));
}

void write_part(InputSplit& split, const std::vector<ColumnName>& names, const RowSequence& header,
                const RowSequence& rows, std::size_t k, std::size_t total) {
  RowSequence part = header;
  part.append(rows);
  split.write_output(names, part,
                     build_part_name(split.stem(), static_cast<long long>(k), static_cast<long long>(total),
                                     split.family().ext));
}

}  // namespace tessaline
