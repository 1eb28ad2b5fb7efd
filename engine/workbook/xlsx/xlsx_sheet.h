#pragma once

// The worksheet part of an Office Open XML workbook: its <sheetData> turned into GridBuilder
// calls. Two parsers feed the same SheetCellSink: expat, and a dedicated scanner for the plain
// XML that spreadsheet programs write, which hands over to expat for anything unusual.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/workbook/cell_format.h"
#include "engine/base/settings.h"
#include "engine/base/table.h"
#include "engine/workbook/sheet_grid.h"
#include "engine/workbook/xlsx/xlsx_zip.h"

namespace tessaline {

// The shared-strings table, decoded, in one block of text.
class SharedStrings {
 public:
  std::size_t size() const { return ends_.size(); }
  std::string_view get(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(arena_).substr(begin, ends_[i] - begin);
  }
  // The text of the next entry is appended to arena() and then closed by finish_entry().
  std::string& arena() { return arena_; }
  void finish_entry() { ends_.push_back(arena_.size()); }
  void reserve_entries(std::size_t n) { ends_.reserve(n); }
  // Bytes held; for memory accounting.
  std::size_t bytes() const { return arena_.size() + ends_.size() * sizeof(std::size_t); }

 private:
  std::string arena_;
  std::vector<std::size_t> ends_;
};

// One <c> element as the XML gives it (entities resolved, "_xHHHH_" escapes not yet decoded).
struct XmlCell {
  std::string_view ref;    // r attribute, empty when absent
  std::string_view type;   // t attribute
  std::string_view style;  // s attribute
  bool has_value = false;  // a <v> element
  std::string_view value;
  bool has_inline = false;       // an <is> element
  std::string_view inline_text;  // its <t> texts joined, those inside <rPh> left out
};

// What the cells of a worksheet need from the rest of the workbook.
struct SheetContext {
  std::string file_name;
  const SharedStrings* strings = nullptr;  // null: shared-string cells are held until replay()
  std::vector<NumberKind> style_kinds;     // by cellXfs index
  bool date1904 = false;
};

// Resolves row and cell positions (r attributes are optional) and cell values, and passes them on.
class SheetCellSink {
 public:
  SheetCellSink(const SheetContext& context, GridBuilder& grid);
  // A <row> element, r its attribute (empty when absent).
  void row(std::string_view r);
  void cell(const XmlCell& c);
  // True once the rest of the sheet cannot matter.
  bool done() const { return done_; }

  // Without shared strings in the context, cells are held rather than passed on (nrows reads only
  // a few rows): the largest shared-string index they need (none: no cell needs one), and the
  // held cells passed on in order once the strings are loaded.
  std::optional<std::size_t> max_shared_index() const { return max_shared_index_; }
  void replay(const SharedStrings& strings);

 private:
  void fail_reference(std::string_view ref) const;
  void out_of_range_string(std::size_t index, std::size_t count, std::uint32_t row, std::uint32_t column) const;

  const SheetContext& context_;
  GridBuilder& grid_;
  std::int64_t row_ = -1;     // current row, 0-based
  std::int64_t column_ = -1;  // last column of the current row
  bool done_ = false;
  std::string scratch_;
  HeldCells held_;
  std::optional<std::size_t> max_shared_index_;
};

class XmlHandler;
// The handler both parsers drive: it picks rows and cells out of <sheetData> and feeds sink.
std::unique_ptr<XmlHandler> make_sheet_handler(SheetCellSink& sink);

// Reads the <sheetData> of a worksheet part into sink with expat.
void parse_sheet_expat(ZipArchive& zip, std::string_view part, SheetCellSink& sink);
// Column and row (0-based) of a reference such as "AB12"; false when it is no reference.
bool parse_cell_reference(std::string_view ref, std::uint32_t& row, std::uint32_t& column);

// The date serial of an ISO 8601 date or date-time text in the given date system.
std::optional<double> iso_date_serial(std::string_view text, bool date1904);

}  // namespace tessaline
