#pragma once

// Office Open XML workbooks built in code for tests: a package is a set of named parts; the
// helpers make the usual parts from short XML snippets.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tessaline::testing {

// A zip package of named parts, written with minizip.
class XlsxBuilder {
 public:
  // Adds or replaces a part (name without a leading "/").
  XlsxBuilder& part(const std::string& name, std::string bytes);
  // Adds or replaces a part made of head, block repeated count times, then tail. The block is
  // compressed once and its compressed form repeated, so parts of many gigabytes take seconds
  // and a few megabytes of disk; sizes past 4 GiB are stored as ZIP64.
  XlsxBuilder& repeated_part(const std::string& name, std::string head, std::string block, std::uint64_t count,
                             std::string tail);
  XlsxBuilder& remove(const std::string& name);
  // Writes the package to path, the parts deflated.
  void write(const std::string& path) const;

 private:
  struct Repeated {
    std::string head, block, tail;
    std::uint64_t count = 0;
  };
  std::map<std::string, std::string> parts_;
  std::map<std::string, Repeated> repeated_;
};

// One sheet of a generated workbook.
struct SheetSpec {
  std::string name;
  std::string sheet_data;          // the XML inside <sheetData>
  std::string state;               // "", "hidden" or "veryHidden"
  std::string kind = "worksheet";  // or "chartsheet", "dialogsheet", "macrosheet"
};

struct WorkbookSpec {
  std::vector<SheetSpec> sheets;
  std::vector<std::string> shared_strings;  // each the XML inside <si>, e.g. "<t>x</t>"
  // cellXfs entries as numFmtId; custom codes as (id, code).
  std::vector<int> cell_formats;
  std::vector<std::pair<int, std::string>> number_formats;
  std::string date1904;  // the workbookPr date1904 attribute, "" for none
  // Namespace prefix for every SpreadsheetML element ("x" gives <x:c>), "" for the default namespace.
  std::string prefix;
};

// The parts of a workbook: content types, package and workbook relationships, workbook, styles,
// shared strings and one part per sheet.
XlsxBuilder make_workbook(const WorkbookSpec& spec);

// Shorthands for the cells of sheet_data.
std::string inline_cell(const std::string& ref, const std::string& text);  // t="inlineStr"
std::string number_cell(const std::string& ref, const std::string& value, int style = -1);
std::string shared_cell(const std::string& ref, int index);
std::string row(int r, const std::string& cells);  // <row r="r">cells</row>
// XML with &, < and > escaped.
std::string xml_escape(const std::string& text);

}  // namespace tessaline::testing
