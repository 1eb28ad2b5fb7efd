#pragma once

// Reading worksheet and shared-strings parts with the dedicated scanner (sheet_scanner.h), on the
// calling thread or beside it; it hands over to expat for anything unusual.

#include <string_view>

#include "engine/workbook/xlsx/xlsx_sheet.h"
#include "engine/workbook/xlsx/xlsx_xml.h"
#include "engine/workbook/xlsx/xlsx_zip.h"

namespace tessaline {

// Reads the <sheetData> of a worksheet part into sink with the dedicated scanner. Returns false, after feeding sink
// some cells, when the part holds XML the scanner leaves to expat (a DOCTYPE, CDATA, an encoding other than UTF-8,
// ...); the caller then starts over with expat. A whole sheet is read on two threads (sink is fed
// on the second); a read that stops after a few rows stays on the calling thread.
bool scan_sheet(ZipArchive& zip, std::string_view part, SheetCellSink& sink, bool whole);

// Drives handler over a part with the scanner, on a second thread; false when the part needs expat
// (handler has then seen part of it and must start afresh).
bool scan_xml_part(ZipArchive& zip, std::string_view part, XmlHandler& handler);

}  // namespace tessaline
