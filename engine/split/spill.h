#pragma once

// Grouped rows of delimited text in bounded memory: they wait in memory until the buffers reach a
// budget, then another thread writes them out as the lines of the outputs they belong to.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/split/split_core.h"

namespace tessaline {

// A store that keeps at most about budget bytes of rows in memory. The rest goes, as CSV lines
// behind the header block, to files ".tessaline-{pid}-{n}.tmp" in folder, one a part, which
// become the outputs once they are complete; the folder is created when the first of them needs
// it. Files not moved into place are removed when the store goes, and a folder it created is
// removed again when it is left empty.
std::unique_ptr<GroupStore> spilling_store(const std::string& folder, const std::vector<ColumnName>& names,
                                           const PartLayout& layout, std::size_t budget);

}  // namespace tessaline
