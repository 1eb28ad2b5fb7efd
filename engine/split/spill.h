#pragma once

// Grouped rows in bounded memory: they wait in memory until the buffers reach a budget, then
// move to one temporary file per group.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/split/split_core.h"

namespace tessaline {

// A store that keeps at most about budget bytes of rows in memory and spills the rest to
// temporary files ".tessaline-{pid}-{n}.tmp" in folder, creating the folder when the first spill
// needs it. Every temporary file is removed when the store goes, and a folder it created is
// removed again when it is left empty.
std::unique_ptr<GroupStore> spilling_store(const std::string& folder, const std::vector<ColumnName>& names,
                                           std::size_t budget);

}  // namespace tessaline
