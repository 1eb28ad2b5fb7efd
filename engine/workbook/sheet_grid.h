#pragma once

// One worksheet turned into a Table. The format readers (.xlsx, .xls) find the stored cells;
// GridBuilder turns them into the table: the grid from A1 to the last value, the header row into
// column names, every other cell into text (or a typed cell, when types are kept).

#include <cstddef>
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

// The most memory, in MiB, that reading one worksheet may take for its shared strings and its
// table: many times what a real sheet of a million rows needs, yet a small file that unpacks to
// more (a zip bomb, or far-apart cells that pad every row) fails with a clear message instead of
// exhausting the machine.
inline constexpr std::size_t WORKBOOK_MEMORY_LIMIT_MB = 4096;

// The memory a worksheet read may take, in bytes, and the error passing it throws.
struct MemoryLimit {
  std::size_t bytes;
  std::string message;
};

// One stored cell as a format reader finds it.
struct SheetCell {
  enum class Kind { Empty, Text, Number, Boolean, Error };
  Kind kind = Kind::Empty;
  std::string_view text;                  // Text: the characters (valid UTF-8); Error: the error value
  double number = 0;                      // Number; Boolean as 0 or 1
  NumberKind format = NumberKind::Plain;  // Number: what its number format makes of it
  // Text: the shared-string entry it is, if any; the cells of one entry share one copy of a long text.
  std::optional<std::size_t> shared;
};

// An empty cell and an empty text hold no value; everything else (an error included) does.
bool holds_value(const SheetCell& cell);

// Collects the cells of one worksheet. Cells arrive row by row in ascending row order (0-based
// row and column); within a row in any order. Cells that hold no value may be passed or left out.
class GridBuilder {
 public:
  // nrows: keep at most this many data rows (and read no further than row nrows of the sheet).
  // With stream, the data rows go there as they are complete instead of into the table: first
  // stream->restart(), then stream->names() with the names the rows so far give (later rows may
  // add columns) before the first data row; the table that finish() returns has no rows then.
  // With types kept, data cells of numbers, dates, times, durations, truth values and error values
  // are typed cells (header cells give typed names either way); without, an error value is a
  // missing cell.
  GridBuilder(bool date1904, std::optional<std::size_t> nrows, RowSink* stream = nullptr,
              CellTypes types = CellTypes::AsText);
  void add(std::uint32_t row, std::uint32_t column, const SheetCell& cell);
  // True once no further row can matter (a value past the nrows limit seen); readers may stop then.
  bool full() const;
  // False for rows past the nrows limit. Their cells still tell whether the sheet goes on: a short
  // read keeps the rows without values up to the limit when a value follows them, as the whole
  // read does, so a reader stops at the first value past the limit, not at the first row.
  bool wants_row(std::uint32_t row) const;
  // A row past the nrows limit holds a value (what add() of such a cell tells), for readers that
  // find that out without passing the cell.
  void value_past_limit();
  // From now on, the table and the row being read may hold at most limit.bytes.
  void limit_memory(MemoryLimit limit);
  Table finish();

 private:
  struct PendingCell {
    std::uint32_t column;
    std::size_t offset;  // in pending_text_; an empty text is a missing cell (a marker or an error)
    std::size_t size;
    std::string_view shared_text;  // instead, a long shared text, left where the reader keeps it
    std::size_t shared;            // its entry
  };
  void flush_row();
  // Settles the names of the columns seen so far.
  std::vector<ColumnName> names_so_far() const;
  // Hands the table's rows to the stream, and forgets them now and then.
  void pass_rows();
  bool date1904_;
  bool typed_;
  RowSink* stream_;
  bool named_ = false;        // stream_ has had its names
  std::size_t streamed_ = 0;  // rows of table_ given to stream_
  std::optional<std::size_t> nrows_;
  Table table_;
  MemoryLimit limit_{SIZE_MAX, {}};
  std::size_t row_limit_ = SIZE_MAX;  // what pending_text_ may take before the table passes the limit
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

  // Keeps a copy of cell; a shared-string cell keeps only its entry, its text comes at replay().
  void hold(std::uint32_t row, std::uint32_t column, const SheetCell& cell);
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
