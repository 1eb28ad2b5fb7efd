#pragma once

#include <optional>
#include <string>

#include "engine/base/settings.h"
#include "engine/base/table.h"

namespace tessaline {

// Reads one worksheet of an Office Open XML workbook (.xlsx, .xlsm), streaming.
Table read_xlsx(const std::string& path, const SheetSelector& sheet, std::optional<std::size_t> nrows);

// The two parsers of worksheet XML: the dedicated scanner (which hands unusual XML to expat) and expat.
enum class SheetParser { Fast, Expat };

// read_xlsx with a chosen worksheet parser; Fast falls back to expat where needed.
Table read_xlsx_with(const std::string& path, const SheetSelector& sheet, std::optional<std::size_t> nrows,
                     SheetParser parser);

}  // namespace tessaline
