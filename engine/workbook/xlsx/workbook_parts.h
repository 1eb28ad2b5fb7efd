#pragma once

// The small parts of a one-sheet workbook as the program writes it (content types, relationships,
// workbook, styles, document properties) and the style indexes its sheet's cells refer to.

#include <string>
#include <string_view>

#include "engine/workbook/xlsx/zip_writer.h"

namespace tessaline {

// Styles of xl/styles.xml, by index: text data cells have none; the header row has one per number
// format; typed data cells have their number format alone.
enum class CellStyle { none = 0, header = 1, header_date_time = 2, header_days = 3, date_time = 4, time = 5, duration = 6 };

// The name the sheet part has in the package.
inline constexpr std::string_view SHEET_PART = "xl/worksheets/sheet1.xml";

// Adds every part but the sheet's, naming the one sheet sheet_name (a valid sheet name).
void add_workbook_parts(ZipWriter& zip, std::string_view sheet_name);

}  // namespace tessaline
