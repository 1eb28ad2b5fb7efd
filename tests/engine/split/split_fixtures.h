#pragma once

// Small tables written as inputs of either family, and outputs read back as plain grids, so that
// one test body can run over delimited text and workbooks alike.

#include <string>
#include <vector>

#include "engine/delimited/csv_reader.h"
#include "engine/base/paths.h"
#include "engine/base/settings.h"
#include "engine/base/table.h"
#include "engine/workbook/workbook.h"
#include "engine/workbook/xlsx/xlsx_writer.h"
#include "tests/support/temp_dir.h"

namespace tessaline::testing {

// The column names, then one row per data row; "" is a missing cell.
using Grid = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

inline const std::string kBom = "\xEF\xBB\xBF";

// Writes grid as an input file: comma-separated lines for the delimited-text family (cells must
// need no quoting), a one-sheet workbook otherwise.
inline std::string write_grid(const TempDir& dir, const std::string& name, const Grid& grid,
                              const SheetSelector& sheet = {}) {
  if (family_of(name) == Family::DelimitedText) {
    std::string text;
    for (const auto& row : grid) {
      for (std::size_t c = 0; c < row.size(); ++c) text += (c ? "," : "") + row[c];
      text += "\n";
    }
    return dir.write(name, text);
  }
  Table table(make_unique_names(grid.front()));
  for (std::size_t r = 1; r < grid.size(); ++r) {
    std::vector<Cell> cells;
    for (const auto& cell : grid[r]) cells.push_back(cell.empty() ? Cell{} : Cell{cell});
    table.add_row(cells);
  }
  const std::string path = dir.file(name);
  excel_write(table, path, sheet);
  return path;
}

// An output file read back: its column names, then its data rows.
inline Grid read_grid(const std::string& path, const SheetSelector& sheet = {}) {
  const Table table = lower_extension_of(path) == ".csv" ? csv_read(path, "utf-8-sig") : excel_read(path, sheet);
  Grid grid(1);
  for (const auto& name : table.column_names()) grid[0].push_back(name.text);
  for (std::size_t r = 0; r < table.row_count(); ++r) {
    auto& row = grid.emplace_back();
    for (std::size_t c = 0; c < table.column_count(); ++c) row.emplace_back(table.cell(r, c).value_or(""));
  }
  return grid;
}

// The names row followed by the given data rows of grid (counted from 1).
inline Grid pick_rows(const Grid& grid, const std::vector<std::size_t>& data_rows) {
  Grid out{grid.front()};
  for (const std::size_t r : data_rows) out.push_back(grid.at(r));
  return out;
}

// Data rows first..last of grid (counted from 1), both included.
inline std::vector<std::size_t> span(std::size_t first, std::size_t last) {
  std::vector<std::size_t> rows;
  for (std::size_t r = first; r <= last; ++r) rows.push_back(r);
  return rows;
}

// The two input families as the split tests run them.
struct FamilyCase {
  const char* name;
  const char* ext;       // of inputs, and of outputs
  const char* rows_tag;  // the row mode's log tag
  const char* col_rows_tag;
  bool text() const { return std::string(ext) == "csv"; }
};
inline constexpr FamilyCase kFamilies[] = {
    {"delimited text", "csv", "[CSV]", "[CSV/按列+按行]"},
    {"workbook", "xlsx", "[Excel]", "[Excel/按列+按行]"},
};

}  // namespace tessaline::testing
