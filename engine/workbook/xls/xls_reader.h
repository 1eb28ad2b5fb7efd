#pragma once

#include <optional>
#include <string>

#include "engine/base/settings.h"
#include "engine/base/table.h"

namespace tessaline {

// Reads one worksheet of a legacy BIFF8 workbook (.xls).
Table read_xls(const std::string& path, const SheetSelector& sheet, std::optional<std::size_t> nrows);

}  // namespace tessaline
