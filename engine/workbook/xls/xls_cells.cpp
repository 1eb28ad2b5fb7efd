// The cells of one worksheet of a legacy workbook: the cell records of its substream (numbers,
// RK values, texts, shared-string references, booleans and errors, formula results) go to the
// grid in row order, with the settings a BIFF2 to BIFF4 sheet carries among them.
#include "engine/workbook/xls/xls_cells.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/base/messages.h"
#include "engine/split/split_hooks.h"
#include "engine/base/utf8.h"
#include "engine/workbook/cell_format.h"

namespace tessaline::xls {

namespace {

// The columns an output workbook can hold; a cell beyond them marks a damaged file.
constexpr std::uint32_t MAX_COLUMNS = 16384;

// An RK value: a 30-bit integer or the top 30 bits of a double, optionally divided by 100.
double rk_value(std::uint32_t rk) {
  double v;
  if (rk & 2) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & 1) ? v / 100 : v;
}

// Reads the cell records of one worksheet substream into a Table. Sheets store their rows in
// ascending order almost always, so cells go straight to the grid; when a row comes after a later
// one, the sheet is read again with every cell held and sorted by row.
class SheetReader {
 public:
  // memory bounds the shared strings and the table together.
  SheetReader(Workbook& wb, std::optional<std::size_t> nrows, const MemoryLimit& memory, RowSink* stream,
              CellTypes types)
      : wb_(wb),
        styles_(wb.styles),
        types_(types),
        stream_(stream),
        nrows_(nrows),
        table_limit_{memory.bytes - std::min(memory.bytes, wb.sst_bytes()), memory.message} {}

  Table read(std::string_view stream, std::size_t offset) {
    GridBuilder direct(wb_.date1904, nrows_, stream_, types_);
    direct.limit_memory(table_limit_);
    grid_ = &direct;
    if (walk(stream, offset)) return direct.finish();

    grid_ = nullptr;
    walk(stream, offset);
    held_.sort_by_row();
    GridBuilder sorted(wb_.date1904, nrows_, stream_, types_);
    sorted.limit_memory(table_limit_);
    held_.replay(sorted, [&](std::size_t index, std::uint32_t, std::uint32_t) { return wb_.shared(index); });
    if (value_past_limit_) sorted.value_past_limit();
    return sorted.finish();
  }

 private:
  // One pass over the substream. Returns false, having stopped, when feeding the grid directly and
  // a row arrives after a later one.
  bool walk(std::string_view stream, std::size_t offset) {
    if (offset >= stream.size()) fail_sheet_position();
    Records records(stream, offset);
    std::uint16_t type;
    std::string_view body;
    if (!records.next(type, body) || !is_bof(type) || u16_at(body, 2) != SUBSTREAM_WORKSHEET) fail_sheet_position();
    last_row_ = 0;
    out_of_order_ = false;
    string_pending_ = false;
    styles_ = wb_.styles;
    own_formats_ = own_xfs_ = false;
    // Embedded charts are substreams of their own, from BOF to EOF, inside the worksheet.
    int depth = 1;
    std::size_t count = 0;
    while (records.next(type, body)) {
      if (++count % 4096 == 0)
        watch_reading(static_cast<long long>(records.position()), static_cast<long long>(stream.size()));
      if (is_bof(type)) {
        ++depth;
        continue;
      }
      if (type == REC_EOF) {
        if (--depth == 0) break;
        continue;
      }
      if (depth != 1) continue;
      if (wb_.biff <= Biff::V4 && setting(type, body, records)) continue;
      cell_record(records, type, body);
      if (out_of_order_) return false;
    }
    return true;
  }

  // BIFF2 to BIFF4 sheets carry their own settings; a sheet of a BIFF4 workbook that brings
  // formats or styles replaces those of the globals.
  bool setting(std::uint16_t type, std::string_view body, Records& records) {
    if (type == REC_FORMAT || type == REC_FORMAT2) {
      if (!own_formats_) styles_.clear_formats();
      own_formats_ = true;
    } else if (type == REC_XF3 || type == REC_XF4) {
      if (!own_xfs_) styles_.clear_xfs();
      own_xfs_ = true;
    } else if (type == REC_CODEPAGE) {
      wb_.bytes.set_code_page(u16_at(body, 0));
      return true;
    } else if (type == REC_FILEPASS) {
      wb_.take_setting(type, body, records, scratch_);
    } else {
      return false;
    }
    return styles_.take(type, body, records, wb_.bytes, scratch_);
  }

  // Every cell ends here.
  void emit(std::uint32_t row, std::uint32_t column, const SheetCell& cell) {
    if (column >= MAX_COLUMNS)
      fail(messages::cell_reference_out_of_range(column_letters(column) + std::to_string(row + 1)));
    if (grid_) {
      if (row < last_row_) {
        out_of_order_ = true;
        return;
      }
      last_row_ = row;
      // Rows past the limit are passed over, still watched for order (the grid notes a value there).
      grid_->add(row, column, cell);
      return;
    }
    if (nrows_ && row > *nrows_) {
      value_past_limit_ = value_past_limit_ || holds_value(cell);
      return;
    }
    held_.hold(row, column, cell);
  }

  void number(std::uint32_t row, std::uint32_t column, NumberKind format, double value) {
    SheetCell cell;
    cell.kind = SheetCell::Kind::Number;
    cell.number = value;
    cell.format = format;
    emit(row, column, cell);
  }
  void truth(std::uint32_t row, std::uint32_t column, bool value) {
    SheetCell cell;
    cell.kind = SheetCell::Kind::Boolean;
    cell.number = value ? 1 : 0;
    emit(row, column, cell);
  }
  void error(std::uint32_t row, std::uint32_t column, unsigned code) {
    SheetCell cell;
    cell.kind = SheetCell::Kind::Error;
    cell.text = error_text(code);
    emit(row, column, cell);
  }
  void text(std::uint32_t row, std::uint32_t column) {
    SheetCell cell;
    cell.kind = SheetCell::Kind::Text;
    cell.text = text_;
    emit(row, column, cell);
  }

  // What the style of a BIFF3+ cell (its XF index at offset 4), or the format bits of a BIFF2
  // cell's attributes, make of a number.
  NumberKind format_of(std::string_view body) {
    if (wb_.biff == Biff::V2) return styles_.of_format(u8_at(body, 5) & 0x3F);
    return styles_.of_xf(u16_at(body, 4));
  }

  // A byte string with an 8-bit (BIFF2) or 16-bit length at body[at] into text_, or a BIFF8
  // string with its option byte.
  void own_string(Records& records, std::string_view body, std::size_t at, bool short_length) {
    text_.clear();
    if (wb_.biff == Biff::V8) {
      ContinuedReader in = records.continued(body.substr(std::min(at, body.size())));
      const std::size_t count = in.u16();
      const bool wide = in.u8() & 1;
      scratch_.clear();
      in.chars(count, wide, scratch_);
      append_utf16(text_, scratch_);
      return;
    }
    const std::size_t length = short_length ? u8_at(body, at) : u16_at(body, at);
    const std::size_t start = at + (short_length ? 1 : 2);
    need(body, start + length);
    wb_.bytes.append(text_, body.substr(start, length));
  }

  // The stored result of a formula whose 8 result bytes begin at body[at]; a text result comes
  // in the STRING record that follows.
  void formula(std::string_view body, std::size_t at) {
    const std::uint32_t row = u16_at(body, 0);
    const std::uint16_t column = u16_at(body, 2);
    if (u16_at(body, at + 6) != 0xFFFF) {
      number(row, column, format_of(body), f64_at(body, at));
      return;
    }
    // Not a number: the first result byte tells what the formula gave.
    switch (u8_at(body, at)) {
      case 0:
        string_pending_ = true;
        pending_row_ = row;
        pending_column_ = column;
        break;
      case 1:
        truth(row, column, u8_at(body, at + 2) != 0);
        break;
      case 2:
        error(row, column, u8_at(body, at + 2));
        break;
      default:
        break;  // 3: an empty text
    }
  }

  // A text cell whose own string, as own_string reads it, begins at body[at].
  void label(Records& records, std::string_view body, std::size_t at, bool short_length) {
    own_string(records, body, at, short_length);
    text(u16_at(body, 0), u16_at(body, 2));
  }

  // A boolean or error cell: its value byte at body[at], then a byte that is not zero for an error.
  void bool_or_error(std::string_view body, std::size_t at) {
    if (u8_at(body, at + 1) != 0) error(u16_at(body, 0), u16_at(body, 2), u8_at(body, at));
    else truth(u16_at(body, 0), u16_at(body, 2), u8_at(body, at) != 0);
  }

  void cell_record(Records& records, std::uint16_t type, std::string_view body) {
    // A formula's text result comes in the STRING record right after it (or after SHRFMLA, ARRAY
    // or TABLE, which every version lets stand between); any other cell cancels it.
    const bool string_record = type == REC_STRING || (wb_.biff == Biff::V2 && type == REC_STRING2);
    if (string_record) {
      if (!string_pending_) return;
      string_pending_ = false;
      own_string(records, body, 0, type == REC_STRING2);
      text(pending_row_, pending_column_);
      return;
    }
    if (wb_.biff == Biff::V2) {
      biff2_cell(records, type, body);
      return;
    }
    switch (type) {
      case REC_NUMBER:
        string_pending_ = false;
        number(u16_at(body, 0), u16_at(body, 2), format_of(body), f64_at(body, 6));
        break;
      case REC_RK:
        string_pending_ = false;
        number(u16_at(body, 0), u16_at(body, 2), format_of(body), rk_value(u32_at(body, 6)));
        break;
      case REC_MULRK: {
        string_pending_ = false;
        const std::uint16_t row = u16_at(body, 0);
        const std::uint32_t first = u16_at(body, 2);
        // Six bytes per cell, then the last column number.
        need(body, 6);
        const std::size_t count = (body.size() - 6) / 6;
        for (std::size_t i = 0; i < count; ++i) {
          number(row, first + static_cast<std::uint32_t>(i), styles_.of_xf(u16_at(body, 4 + 6 * i)),
                 rk_value(u32_at(body, 6 + 6 * i)));
        }
        break;
      }
      case REC_LABELSST: {
        string_pending_ = false;
        const std::uint32_t row = u16_at(body, 0);
        const std::uint32_t column = u16_at(body, 2);
        const std::uint32_t index = u32_at(body, 6);
        if (index >= wb_.sst.size()) {
          fail(
              messages::shared_string_missing(column_letters(column) + std::to_string(row + 1), index, wb_.sst.size()));
        }
        SheetCell cell;
        cell.kind = SheetCell::Kind::Text;
        cell.text = wb_.shared(index);
        cell.shared = index;
        emit(row, column, cell);
        break;
      }
      case REC_LABEL:
      case REC_RSTRING:
        // A plain string; RSTRING's formatting runs follow it and are left alone.
        string_pending_ = false;
        label(records, body, 6, false);
        break;
      case REC_BOOLERR:
        string_pending_ = false;
        bool_or_error(body, 6);
        break;
      case REC_FORMULA:
      case REC_FORMULA3:
      case REC_FORMULA4:
        string_pending_ = false;
        formula(body, 6);
        break;
      case REC_BLANK:
      case REC_MULBLANK:
        string_pending_ = false;
        break;
      default:
        break;
    }
  }

  // BIFF2 cells: row, column and three bytes of attributes before the value.
  void biff2_cell(Records& records, std::uint16_t type, std::string_view body) {
    switch (type) {
      case REC_INTEGER2:
        string_pending_ = false;
        number(u16_at(body, 0), u16_at(body, 2), format_of(body), u16_at(body, 7));
        break;
      case REC_NUMBER2:
        string_pending_ = false;
        number(u16_at(body, 0), u16_at(body, 2), format_of(body), f64_at(body, 7));
        break;
      case REC_LABEL2:
        string_pending_ = false;
        label(records, body, 7, true);
        break;
      case REC_BOOLERR2:
        string_pending_ = false;
        bool_or_error(body, 7);
        break;
      case REC_FORMULA:
        string_pending_ = false;
        formula(body, 7);
        break;
      case REC_BLANK2:
        string_pending_ = false;
        break;
      default:
        break;
    }
  }

  Workbook& wb_;
  Styles styles_;
  bool own_formats_ = false;
  bool own_xfs_ = false;
  CellTypes types_;
  RowSink* stream_;
  std::optional<std::size_t> nrows_;
  MemoryLimit table_limit_;
  GridBuilder* grid_ = nullptr;  // feeding directly; null when holding cells for sorting
  std::uint32_t last_row_ = 0;
  bool out_of_order_ = false;
  HeldCells held_;
  bool value_past_limit_ = false;  // a held read met a value past the rows wanted
  std::string text_;
  std::u16string scratch_;
  bool string_pending_ = false;
  std::uint32_t pending_row_ = 0;
  std::uint16_t pending_column_ = 0;
};

}  // namespace

Table read_sheet_cells(Workbook& wb, std::string_view stream, std::size_t offset, std::optional<std::size_t> nrows,
                       const MemoryLimit& memory, RowSink* rows, CellTypes types) {
  return SheetReader(wb, nrows, memory, rows, types).read(stream, offset);
}

}  // namespace tessaline::xls
