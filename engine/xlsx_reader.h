#pragma once

#include <optional>
#include <string>

#include "engine/settings.h"
#include "engine/table.h"

namespace tessaline {

// Reads one worksheet of an Office Open XML workbook (.xlsx, .xlsm), streaming.
Table read_xlsx(const std::string& path, const SheetSelector& sheet, std::optional<std::size_t> nrows);

}  // namespace tessaline
