/*
 * Chooses the row source for an input by its family, turns a memory setting into bytes and settles
 * which output folder a source uses.
 */
#include "engine/split/row_source.h"

#include <algorithm>

#include "engine/base/naming.h"
#include "engine/split/csv_source.h"
#include "engine/split/workbook_source.h"

namespace tessaline {

std::size_t memory_budget(long long memory_mb) {
  // Clamping before the cast keeps a negative setting from becoming a huge size: 0 or -5 gives 1
  // MB, 1048576 bytes.
  return static_cast<std::size_t>(std::clamp(memory_mb, 1LL, MAX_MEMORY_MB)) << 20;
}

std::string RowSource::output_folder_or(const std::string& path) const {
  return output_folder_.empty() ? outdir_of(path) : output_folder_;
}

std::unique_ptr<RowSource> open_source(const std::string& path, const SheetSelector& sheet, long long memory_mb,
                                       CellTypes types) {
  if (family_of(path) == Family::DelimitedText) return std::make_unique<CsvSource>(path, memory_mb);
  return std::make_unique<WorkbookSource>(path, sheet, memory_mb, types);
}

}  // namespace tessaline
