/*
 * Returns false for any part and leaves the sink untouched.
 */
#include "engine/xlsx_sheet.h"

namespace tessaline {

bool scan_sheet(ZipArchive&, std::string_view, SheetCellSink&) { return false; }

}  // namespace tessaline
