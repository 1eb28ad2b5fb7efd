/*
 * Builds a Table from the cells of one sheet. GridBuilder::add turns row 0 into column names and
 * gathers each later row in pending_ and pending_text_ until a cell of a further row, or finish,
 * makes flush_row store it. With a RowSink the stored rows are also passed on and dropped from the
 * table in batches. Cells that cannot be added in row order wait in HeldCells, which sorts and
 * replays them into a builder. choose_sheet maps a selector to a worksheet index.
 */
#include "engine/workbook/sheet_grid.h"

#include <algorithm>

#include "engine/base/messages.h"
#include "engine/base/split_error.h"

namespace tessaline {

// Empty text counts as no value, while an error cell counts as one even when it has no text.
bool holds_value(const SheetCell& cell) {
  switch (cell.kind) {
    case SheetCell::Kind::Empty:
      return false;
    case SheetCell::Kind::Text:
      return !cell.text.empty();
    default:
      return true;
  }
}

namespace {

std::string number_cell_text(double value, NumberKind format, bool date1904) {
  switch (format) {
    case NumberKind::DateTime:
      return date_text(value, date1904);
    case NumberKind::Duration:
      return duration_text(value);
    case NumberKind::Plain:
      break;
  }
  return number_text(value);
}

// The stored bytes of a typed cell for a number: its kind follows what its text form shows.
std::string typed_number_cell(double value, NumberKind format, bool date1904) {
  using K = TypedValue::Kind;
  // Stays Number where the text form falls back to a plain number, such as a date-formatted -5, so
  // kind and text agree.
  K kind = K::Number;
  if (format == NumberKind::DateTime) {
    switch (date_form(value, date1904)) {
      case DateForm::DateTime:
        kind = K::DateTime;
        break;
      case DateForm::Time:
        kind = K::Time;
        break;
      case DateForm::Number:
        break;
    }
  } else if (format == NumberKind::Duration && duration_in_range(value)) {
    kind = K::Duration;
  }
  return RowView::typed_cell({kind, value, date1904}, number_cell_text(value, format, date1904));
}

ColumnName header_name(const SheetCell& cell, bool date1904) {
  using K = ColumnName::Kind;
  switch (cell.kind) {
    case SheetCell::Kind::Empty:
      return ColumnName::of_text("");
    case SheetCell::Kind::Text:
      return ColumnName::of_text(std::string(cell.text));
    case SheetCell::Kind::Boolean: {
      const bool b = cell.number != 0;
      return ColumnName{K::Boolean, std::string(b ? TRUE_TEXT : FALSE_TEXT), b ? 1.0 : 0.0, false};
    }
    case SheetCell::Kind::Error:
      // An error in the header row gives a nameless column, whatever the error's text.
      return ColumnName{K::None, "", 0, false};
    case SheetCell::Kind::Number:
      break;
  }
  const double v = cell.number;
  switch (cell.format) {
    case NumberKind::DateTime:
      if (v >= 0 && v < 1) return ColumnName{K::Time, date_text(v, date1904), v, date1904};
      return ColumnName{K::DateTime, date_text(v, date1904), v, date1904};
    case NumberKind::Duration:
      return ColumnName{K::Duration, duration_text(v), v, false};
    case NumberKind::Plain:
      break;
  }
  return ColumnName{K::Number, number_text(v), v, false};
}

}  // namespace

GridBuilder::GridBuilder(bool date1904, std::optional<std::size_t> nrows, RowSink* stream, CellTypes types)
    : date1904_(date1904), typed_(types == CellTypes::Kept), stream_(stream), nrows_(nrows) {
  if (stream_) stream_->restart();
}

// The limit counts data rows, and row 0 is the header: with a limit of 2, rows 0, 1 and 2 are
// wanted.
bool GridBuilder::wants_row(std::uint32_t row) const { return !nrows_ || row <= *nrows_; }

// Rows must arrive in ascending order, while the columns within a row may come in any order. Each
// value widens the table, even one that is later stored as missing.
void GridBuilder::add(std::uint32_t row, std::uint32_t column, const SheetCell& cell) {
  if (!wants_row(row)) {
    // The value itself is not stored; it only records that the sheet goes on, which finish needs
    // to decide about trailing blank rows.
    if (holds_value(cell)) value_past_limit();
    return;
  }
  if (static_cast<std::int64_t>(row) < current_row_) {
    throw SplitError(messages::rows_out_of_order(std::size_t{row} + 1, static_cast<std::size_t>(current_row_) + 1));
  }
  // Valueless cells must not start a row or widen the table, or cells that carry only formatting
  // would add blank rows and columns.
  if (!holds_value(cell)) return;
  if (static_cast<std::int64_t>(row) != current_row_) {
    flush_row();
    current_row_ = row;
  }
  width_ = std::max(width_, column + 1);

  if (row == 0) {
    // Columns skipped in the header get empty names until make_unique_names runs; a second cell at
    // the same column overwrites the first.
    if (header_.size() <= column) header_.resize(column + 1, ColumnName::of_text(""));
    header_[column] = header_name(cell, date1904_);
    return;
  }

  // Kept as an offset because pending_text_ may reallocate while the row grows.
  const std::size_t offset = pending_text_.size();
  if (!pending_.empty() && pending_.back().column >= column) pending_sorted_ = false;
  // Long shared text stays out of pending_text_ and reaches the table by its shared index; shorter
  // shared text is appended like any other.
  if (cell.kind == SheetCell::Kind::Text && cell.shared && cell.text.size() >= Table::kPooledFrom) {
    pending_.push_back({column, offset, 0, cell.text, *cell.shared});
    return;
  }
  switch (cell.kind) {
    case SheetCell::Kind::Text:
      // A marker adds no text, so the pending cell has size 0 and goes to the table as empty text.
      if (!is_missing_marker(cell.text)) pending_text_.append(cell.text);
      break;
    case SheetCell::Kind::Number:
      if (typed_) pending_text_ += typed_number_cell(cell.number, cell.format, date1904_);
      else pending_text_ += number_cell_text(cell.number, cell.format, date1904_);
      break;
    case SheetCell::Kind::Boolean:
      if (typed_)
        pending_text_ += RowView::typed_cell({TypedValue::Kind::Boolean, cell.number != 0 ? 1.0 : 0.0, false},
                                             cell.number != 0 ? TRUE_TEXT : FALSE_TEXT);
      else pending_text_.append(cell.number != 0 ? TRUE_TEXT : FALSE_TEXT);
      break;
    case SheetCell::Kind::Error:
      // The value a formula or a stored error gave, its text to show; an error without one
      // (none is stored so) stays missing.
      if (typed_ && !cell.text.empty())
        pending_text_ += RowView::typed_cell({TypedValue::Kind::Error, 0, false}, cell.text);
      break;
    case SheetCell::Kind::Empty:
      break;
  }
  pending_.push_back({column, offset, pending_text_.size() - offset, {}, 0});
  // row_limit_ is what the stored rows leave of the memory limit, so one huge row is stopped while
  // it is still being gathered.
  if (pending_text_.size() > row_limit_) throw SplitError(limit_.message);
}

void GridBuilder::limit_memory(MemoryLimit limit) {
  table_.set_memory_limit(limit.bytes, limit.message);
  // Moved only after set_memory_limit has used the message.
  limit_ = std::move(limit);
  row_limit_ = limit_.bytes - table_.stored_bytes();
}

// Stores the gathered row and resets the pending state for the next one. If row 1 was stored last
// and row 4 is pending, rows 2 and 3 are first ended without cells.
void GridBuilder::flush_row() {
  if (current_row_ <= 0) return;  // nothing yet, or the header row (kept in header_)
  // Rows without any value between the last stored row and this one stay, as all-missing rows.
  for (std::int64_t r = last_emitted_row_ + 1; r < current_row_; ++r) table_.end_row();
  if (!pending_sorted_) {
    // Within a row, cells may arrive in any order; the last of two at one position wins.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const PendingCell& a, const PendingCell& b) { return a.column < b.column; });
  }
  std::uint32_t next_column = 0;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    const PendingCell& p = pending_[i];
    // Skips all but the last cell of a column; the stable sort has kept equal columns in arrival
    // order.
    if (i + 1 < pending_.size() && pending_[i + 1].column == p.column) continue;
    // Fills the gap before the cell: with values in columns 0 and 3, columns 1 and 2 are added as
    // missing.
    for (; next_column < p.column; ++next_column) table_.add_missing();
    if (!p.shared_text.empty()) table_.add_shared_cell(p.shared, p.shared_text);
    else table_.add_cell(std::string_view(pending_text_).substr(p.offset, p.size));
    ++next_column;
  }
  table_.end_row();
  if (stream_) pass_rows();
  // Computed after pass_rows, which may have dropped rows. The min keeps the unsigned subtraction
  // from wrapping when the table holds more than the limit.
  row_limit_ = limit_.bytes - std::min(limit_.bytes, table_.stored_bytes());
  last_emitted_row_ = current_row_;
  pending_.clear();
  pending_text_.clear();
  pending_sorted_ = true;
}

// Pads a copy of header_ to width_, since data rows may reach further right than the header;
// header_ itself stays intact for finish.
std::vector<ColumnName> GridBuilder::names_so_far() const {
  std::vector<ColumnName> names = header_;
  names.resize(width_, ColumnName::of_text(""));
  return make_unique_names(std::move(names));
}

// Sends the names once, ahead of the first row, then the rows not yet sent. streamed_ is an index
// into the rows table_ holds now, so it returns to 0 whenever they are dropped.
void GridBuilder::pass_rows() {
  if (!named_) {
    stream_->names(names_so_far());
    named_ = true;
  }
  for (std::size_t r = streamed_; r < table_.row_count(); ++r) stream_->row(table_.row(r).cells());
  // The rows go as they come; their blocks are let go once they pass a few hundred kilobytes.
  streamed_ = table_.row_count();
  if (table_.block_bytes() > (256u << 10)) {
    table_.drop_rows();
    streamed_ = 0;
  }
}

// Once true, a reader that delivers rows in ascending order can stop, as later cells would not be
// stored.
bool GridBuilder::full() const { return full_; }

void GridBuilder::value_past_limit() {
  if (nrows_) full_ = true;
}

// Call once, after the last cell: the last row has no successor to flush it, and the names and
// table are moved out.
Table GridBuilder::finish() {
  flush_row();
  // With a limit of 10, a last stored row 7 and a value in row 12, rows 8 to 10 are added as
  // missing. Without a value past the limit, trailing blank rows are left out.
  if (full_) {
    // The sheet goes on past the limit: the rows without values before it stay, as all-missing rows.
    for (std::int64_t r = last_emitted_row_ + 1; r <= static_cast<std::int64_t>(*nrows_); ++r) table_.end_row();
    last_emitted_row_ = std::max(last_emitted_row_, static_cast<std::int64_t>(*nrows_));
    if (stream_) pass_rows();
  }
  current_row_ = -1;
  // The sink has received every row by now, so the returned table carries only the column names.
  if (stream_) table_.drop_rows();
  // A sheet whose only values lie past the limit has no width but still keeps its blank rows.
  if (width_ == 0 && !full_) return Table{};
  header_.resize(width_, ColumnName::of_text(""));
  table_.set_column_names(make_unique_names(std::move(header_)));
  header_.clear();
  return std::move(table_);
}

// A shared cell keeps only its index, to be looked up at replay; other text is copied into text_,
// so the caller's buffer need not outlive the call.
void HeldCells::hold(std::uint32_t row, std::uint32_t column, const SheetCell& cell) {
  const std::string_view own = cell.shared ? std::string_view() : cell.text;
  cells_.push_back({row, column, cell.kind, cell.format, cell.number, text_.size(), own.size(), cell.shared});
  text_.append(own);
}

// Needed before replay when rows were held out of order, because add throws on a step back.
// Stability keeps the later of two cells at one position last, so it still wins.
void HeldCells::sort_by_row() {
  std::stable_sort(cells_.begin(), cells_.end(), [](const Held& a, const Held& b) { return a.row < b.row; });
}

void HeldCells::replay(GridBuilder& grid, const SharedText& shared) {
  for (const Held& h : cells_) {
    SheetCell cell;
    cell.kind = h.kind;
    cell.number = h.number;
    cell.format = h.format;
    if (h.shared) {
      // A cell with a shared index is replayed as text, whatever kind it was held with.
      cell.kind = SheetCell::Kind::Text;
      cell.text = shared(*h.shared, h.row, h.column);
      cell.shared = h.shared;
    } else {
      cell.text = std::string_view(text_).substr(h.text_offset, h.text_size);
    }
    grid.add(h.row, h.column, cell);
  }
  cells_.clear();
  text_.clear();
}

std::size_t choose_sheet(const std::vector<std::string>& worksheet_names, const SheetSelector& sheet) {
  if (sheet.is_name()) {
    const auto it = std::find(worksheet_names.begin(), worksheet_names.end(), sheet.as_name());
    if (it == worksheet_names.end()) throw SplitError(messages::no_such_sheet(sheet.as_name()));
    return static_cast<std::size_t>(it - worksheet_names.begin());
  }
  const long long p = sheet.as_position();
  const long long count = static_cast<long long>(worksheet_names.size());
  // Negative positions count from the end: with 3 sheets, -1 gives 2, while -4 gives -1 and is
  // rejected below. An empty workbook rejects every position.
  const long long index = p < 0 ? count + p : p;
  if (index < 0 || index >= count) {
    throw SplitError(messages::sheet_position_out_of_range(p, count));
  }
  return static_cast<std::size_t>(index);
}

}  // namespace tessaline
