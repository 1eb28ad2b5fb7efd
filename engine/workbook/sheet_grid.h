#pragma once

// One worksheet turned into a Table. The format readers (.xlsx, .xls) find the stored cells;
// GridBuilder turns them into the table: the grid from A1 to the last value, the header row into
// column names, every other cell into text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/workbook/cell_format.h"
#include "engine/base/settings.h"
#include "engine/base/table.h"

namespace tessaline {

// One stored cell as a format reader finds it.
struct SheetCell {
  enum class Kind { Empty, Text, Number, Boolean, Error };
  Kind kind = Kind::Empty;
  std::string_view text;                  // Text: the characters (valid UTF-8)
  double number = 0;                      // Number; Boolean as 0 or 1
  NumberKind format = NumberKind::Plain;  // Number: what its number format makes of it
};

// Collects the cells of one worksheet. Cells arrive row by row in ascending row order (0-based
// row and column); within a row in any order. Cells that hold no value may be passed or left out.
class GridBuilder {
 public:
  // nrows: keep at most this many data rows (and read no further than row nrows of the sheet).
  GridBuilder(bool date1904, std::optional<std::size_t> nrows);
  void add(std::uint32_t row, std::uint32_t column, const SheetCell& cell);
  // True once no further row can matter (nrows reached); readers may stop then.
  bool full() const;
  // False for rows past the nrows limit; a reader that knows row numbers may stop at the first.
  bool wants_row(std::uint32_t row) const;
  Table finish();

 private:
  struct PendingCell {
    std::uint32_t column;
    std::size_t offset;  // in pending_text_; an empty text is a missing cell (a marker or an error)
    std::size_t size;
  };
  void flush_row();
  bool date1904_;
  std::optional<std::size_t> nrows_;
  Table table_;
  std::vector<ColumnName> header_;
  std::int64_t current_row_ = -1;      // sheet row of the cells in pending_ (or the header)
  std::int64_t last_emitted_row_ = 0;  // last sheet row that is in table_ (0: the header row)
  std::uint32_t width_ = 0;
  std::vector<PendingCell> pending_;  // cells of current_row_ holding a value
  std::string pending_text_;
  bool pending_sorted_ = true;
  bool full_ = false;
};

// Cells kept back from a GridBuilder and passed on later, for readers that must see more of a
// sheet first (rows stored out of order, shared strings not loaded yet).
class HeldCells {
 public:
  // The text of shared-string entry index, for the cell at row and column.
  using SharedText = std::function<std::string_view(std::size_t index, std::uint32_t row, std::uint32_t column)>;

  // Keeps a copy of cell; with shared, the cell is the text of that shared-string entry.
  void hold(std::uint32_t row, std::uint32_t column, const SheetCell& cell,
            std::optional<std::size_t> shared = std::nullopt);
  // Puts the held cells in row order; cells of one row keep their order.
  void sort_by_row();
  // Passes every held cell to grid, then forgets them.
  void replay(GridBuilder& grid, const SharedText& shared);

 private:
  struct Held {
    std::uint32_t row;
    std::uint32_t column;
    SheetCell::Kind kind;
    NumberKind format;
    double number;
    std::size_t text_offset;  // in text_
    std::size_t text_size;
    std::optional<std::size_t> shared;
  };
  std::vector<Held> cells_;
  std::string text_;
};

// Chooses a worksheet among names (worksheets only, in workbook order); throws SplitError naming
// the position and the count, or the missing name.
std::size_t choose_sheet(const std::vector<std::string>& worksheet_names, const SheetSelector& sheet);

}  // namespace tessaline
