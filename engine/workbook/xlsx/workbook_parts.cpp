/*
 * Adds the fixed parts of a one-sheet package, held here as constant XML texts, to a ZipWriter;
 * the sheet's name is the one value filled in at run time. add_workbook_parts sets that name,
 * escaped, between the two halves of the workbook part and adds the other texts unchanged. The
 * texts refer to each other by part name, relationship id and style position, so a change in one
 * can need a matching change in another. The sheet itself is left to the caller, who must add it
 * as SHEET_PART, the name that the content types and the workbook's relationships give it.
 */
#include "engine/workbook/xlsx/workbook_parts.h"

namespace tessaline {

namespace {

// Part names here start with a slash at the package root, while add_part takes the same names
// without it. The .rels parts are covered by the extension default; the others need an override,
// because plain application/xml would not tell a reader what they hold. No shared-strings part is
// declared, so a sheet in this package has to carry its texts in its own cells.
constexpr std::string_view CONTENT_TYPES =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>)"
    R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(</Types>)";

// Targets here are relative to the package root. A reader finds the workbook through the
// officeDocument relationship, so its target must stay equal to the name add_workbook_parts gives
// that part.
constexpr std::string_view PACKAGE_RELATIONSHIPS =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>)"
    R"(</Relationships>)";

// Targets here are relative to xl/, the folder of the workbook part: worksheets/sheet1.xml means
// xl/worksheets/sheet1.xml. The id rId1 is the one WORKBOOK_END puts in r:id.
constexpr std::string_view WORKBOOK_RELATIONSHIPS =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";

// Stops inside the open quotes of the name attribute, and WORKBOOK_END begins with the closing
// quote; what goes between them must already be escaped.
constexpr std::string_view WORKBOOK_START =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<bookViews><workbookView/></bookViews><sheets><sheet name=")";
// fullCalcOnLoad asks the opening program to calculate formulas afresh when it loads the workbook.
constexpr std::string_view WORKBOOK_END = R"(" sheetId="1" r:id="rId1"/></sheets><calcPr fullCalcOnLoad="1"/></workbook>)";

// The header style: bold, a thin border on all four sides, centred, aligned to the top; with the
// number format "YYYY-MM-DD HH:MM:SS" for date-times and "0" for durations in days. Then the
// number formats of typed data cells: dates, times and durations. The order of cellXfs is that
// of CellStyle.
#define TESSALINE_HEADER_XF(format)                                                                     \
  R"(<xf numFmtId=")" format R"(" fontId="1" fillId="0" borderId="1" xfId="0" applyNumberFormat="1" )" \
  R"(applyFont="1" applyBorder="1" applyAlignment="1"><alignment horizontal="center" vertical="top"/></xf>)"
#define TESSALINE_DATA_XF(format) \
  R"(<xf numFmtId=")" format R"(" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
// Cells refer to cellXfs by position from 0: CellStyle::duration is 6, the seventh xf, whose
// numFmtId 168 is [h]:mm:ss, which shows 30 hours as 30:00:00 instead of starting again after 24.
// Custom format ids begin at 164 because lower ones are kept for built-in formats. Adding an entry
// means raising the count of its list; a new xf belongs at the end, as one put earlier would shift
// the styles after it.
constexpr std::string_view STYLES =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<numFmts count="5"><numFmt numFmtId="164" formatCode="YYYY-MM-DD HH:MM:SS"/><numFmt numFmtId="165" formatCode="0"/>)"
    R"(<numFmt numFmtId="166" formatCode="yyyy-mm-dd hh:mm:ss"/><numFmt numFmtId="167" formatCode="hh:mm:ss"/>)"
    R"(<numFmt numFmtId="168" formatCode="[h]:mm:ss"/></numFmts>)"
    R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font>)"
    R"(<font><b/><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="2"><border><left/><right/><top/><bottom/><diagonal/></border>)"
    R"(<border><left style="thin"><color auto="1"/></left><right style="thin"><color auto="1"/></right>)"
    R"(<top style="thin"><color auto="1"/></top><bottom style="thin"><color auto="1"/></bottom><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="7"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
    TESSALINE_HEADER_XF("0") TESSALINE_HEADER_XF("164") TESSALINE_HEADER_XF("165")
    TESSALINE_DATA_XF("166") TESSALINE_DATA_XF("167") TESSALINE_DATA_XF("168")
    R"(</cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(<dxfs count="0"/><tableStyles count="0"/></styleSheet>)";
#undef TESSALINE_HEADER_XF
#undef TESSALINE_DATA_XF

constexpr std::string_view APP_PROPERTIES =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">)"
    R"(<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>)"
    R"(<LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc><HyperlinksChanged>false</HyperlinksChanged>)"
    R"(<AppVersion>12.0000</AppVersion></Properties>)";

// Holds no creation or modification time, so the part is the same whenever a workbook is written.
constexpr std::string_view CORE_PROPERTIES =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
    R"(xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:creator></dc:creator></cp:coreProperties>)";

// text escaped for an attribute value between double quotes.
std::string attribute_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Each input byte is looked at once, so the ampersands that the replacements bring in are not
    // escaped again. Bytes of multi-byte UTF-8 characters match no case and pass through as they
    // are.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

void add_workbook_parts(ZipWriter& zip, std::string_view sheet_name) {
  zip.add_part("[Content_Types].xml", CONTENT_TYPES);
  zip.add_part("_rels/.rels", PACKAGE_RELATIONSHIPS);
  zip.add_part("docProps/app.xml", APP_PROPERTIES);
  zip.add_part("docProps/core.xml", CORE_PROPERTIES);
  // A sheet named R&D is written as R&amp;D. Without the escaping, an ampersand or a double quote
  // in the name would make the part malformed XML.
  std::string workbook(WORKBOOK_START);
  workbook += attribute_text(sheet_name);
  workbook += WORKBOOK_END;
  zip.add_part("xl/workbook.xml", workbook);
  zip.add_part("xl/_rels/workbook.xml.rels", WORKBOOK_RELATIONSHIPS);
  zip.add_part("xl/styles.xml", STYLES);
}

}  // namespace tessaline
