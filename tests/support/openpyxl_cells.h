#pragma once

// Workbook outputs read back by openpyxl (Debian's python3-openpyxl), an independent reader, to
// see what type each cell has: tests skip when it is absent.

#include <optional>
#include <string>
#include <vector>

namespace tessaline::testing {

// Whether /usr/bin/python3 can import openpyxl.
bool have_openpyxl();

// The active sheet of a workbook, one row per sheet row and one "type:value" text per cell as
// openpyxl gives it: "str:007", "int:3", "float:0.5" (the shortest text that reads back as the
// same double), "bool:True", "datetime:2024-01-05T08:30:00", "time:08:30:00", "timedelta:1 day,
// 2:03:04", and "" for an empty cell. Texts must hold no tab or line end. None when openpyxl fails.
// With cached_values, a formula gives the value stored with it, not its formula text.
std::optional<std::vector<std::vector<std::string>>> openpyxl_cells(const std::string& path,
                                                                    bool cached_values = false);

}  // namespace tessaline::testing
