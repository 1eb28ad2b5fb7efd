#pragma once

// Grouped rows in bounded memory: they wait in memory until the buffers reach a budget, then
// another thread writes them out to temporary files, as the lines of the CSV outputs they belong
// to, or as they are stored for outputs that are written whole at the end (workbooks).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/split/row_source.h"

namespace tessaline {

// What the temporary files of a spilling store hold.
enum class SpillForm {
  // CSV lines behind the header block: each file becomes an output once it is complete.
  CsvLines,
  // The rows as RowSink stores them: the layout's family writes the outputs from them. Stored
  // rows that refer to pooled texts stay valid only while the texts' table lives, which the store
  // keeps.
  StoredRows,
};

// A store that keeps at most about budget bytes of rows in memory. The rest goes to files
// ".tessaline-{host}-{pid}-{n}.tmp" in folder, one a part, in the given form; the folder is
// created when the first of them needs it. Files not moved into place are removed when the store goes, and a
// folder it created is removed again when it is left empty.
// Stored rows may refer to pooled texts: texts holds the tables of their pools, and the store keeps
// it for as long as it keeps rows (in memory or in its files).
std::unique_ptr<GroupStore> spilling_store(const std::string& folder, const std::vector<ColumnName>& names,
                                           const PartLayout& layout, std::size_t budget, SpillForm form,
                                           std::shared_ptr<const void> texts = nullptr);

}  // namespace tessaline
