#pragma once

// The Table: unique column names and data rows of text cells, each cell a non-empty text or missing.
//
// Cells live in large blocks rather than one string each: a cell is its UTF-8 bytes followed by
// the byte 0xFF, a row ends with the byte 0xFE (neither byte occurs in valid UTF-8), and missing
// cells at the end of a row are not stored. Empty content means a missing cell. A table of
// gigabytes thus costs little more than its text.
//
// A long text that many cells repeat (a workbook's shared string) is kept once, in the table's
// pool; each of its cells then holds the byte 0xFD followed by the text's address, six bits to a
// byte in 0x80-0xBF (no valid UTF-8 begins so, and neither marker byte appears). RowView resolves
// such cells, so a cell reads the same either way. Stored rows copied elsewhere stay readable for
// as long as their table lives.
//
// A workbook cell read with its type kept (a number, a date, a time, a duration, a truth value or
// an error value) holds the byte 0xFC, a byte for its kind and the 64 bits of its value, six to a
// byte in 0x80-0xBF, then its text form. Every text view of a row gives the text form, but an error
// value reads as a missing cell there, as it does without kept types; typed_of gives the value, and
// written_text_of an error value's text ("#N/A"), for the writers.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaline {

// A column name: text, or the typed value of a workbook header cell.
struct ColumnName {
  enum class Kind { Text, Number, Boolean, DateTime, Time, Duration, None };
  Kind kind = Kind::Text;
  // Text: the name itself. Other kinds: the text a data cell of the same value gives (None: empty).
  std::string text;
  // Number, Boolean (0 or 1), DateTime and Time (the serial), Duration (days).
  double number = 0;
  // DateTime: the serial counts from 1904 rather than 1900.
  bool date1904 = false;

  static ColumnName of_text(std::string t) { return ColumnName{Kind::Text, std::move(t), 0, false}; }
  bool is_text() const { return kind == Kind::Text; }
  bool operator==(const ColumnName&) const = default;
};

// Settles the names of a first row: empty text names become "Unnamed: {i}", repeated names get
// ".{n}" by the rule of unique names (non-empty positions first, then the formerly empty ones).
std::vector<ColumnName> make_unique_names(std::vector<ColumnName> raw);
// The same for plain texts.
std::vector<ColumnName> make_unique_names(const std::vector<std::string>& raw);

using Cell = std::optional<std::string_view>;

// The value a typed cell keeps beside its text form.
struct TypedValue {
  enum class Kind : unsigned char { Number, Boolean, DateTime, Time, Duration, Error };
  Kind kind = Kind::Number;
  // Number; Boolean as 0 or 1; DateTime and Time the date serial; Duration the days; Error 0 (its
  // text form is the error's text).
  double number = 0;
  // DateTime and Time: the serial counts from 1904 rather than 1900.
  bool date1904 = false;
  bool operator==(const TypedValue&) const = default;
};

// Whether a workbook read keeps numbers, dates, times, durations, truth values and error values
// as typed cells, or stores their text form alone (an error value none).
enum class CellTypes { AsText, Kept };

// One stored row. Cells past the stored ones, up to the column count, are missing.
class RowView {
 public:
  RowView(const char* data, std::size_t column_count) : data_(data), columns_(column_count) {}
  std::size_t size() const { return columns_; }
  // The stored bytes of the row, in the encoding described above, ending with kRowEnd.
  const char* data() const { return data_; }
  // The stored cells of the row, its row end left out.
  std::string_view cells() const {
    return std::string_view(
        data_, static_cast<std::size_t>(static_cast<const char*>(std::memchr(data_, kRowEnd, SIZE_MAX >> 1)) - data_));
  }
  // Calls f(Cell) for every column, in order.
  template <class F>
  void for_each(F&& f) const {
    const char* p = data_;
    std::size_t c = 0;
    while (*p != kRowEnd && c < columns_) {
      const char* end = p;
      while (*end != kCellEnd) ++end;
      f(text_of(p, end));
      p = end + 1;
      ++c;
    }
    for (; c < columns_; ++c) f(Cell{});
  }
  Cell operator[](std::size_t column) const;

  static constexpr char kCellEnd = static_cast<char>(0xFF);
  static constexpr char kRowEnd = static_cast<char>(0xFE);
  // The first byte of a cell that refers to a pooled text.
  static constexpr char kPooled = static_cast<char>(0xFD);
  // The bytes of a pooled text's address after kPooled.
  static constexpr std::size_t kAddressBytes = (sizeof(std::uintptr_t) * 8 + 5) / 6;
  // The first byte of a typed cell, and the bytes before its text form.
  static constexpr char kTyped = static_cast<char>(0xFC);
  static constexpr std::size_t kTypedHead = 2 + (64 + 5) / 6;
  // Readable bytes after the last row of a block, for scanners that load 16 bytes at a time.
  static constexpr std::size_t kSlack = 16;

  // Whether a cell starting with byte c is stored other than as its own text (pooled or typed).
  static bool is_indirect(char c) { return c == kPooled || c == kTyped; }

  // The cell whose stored bytes are [begin, end), its end marker excluded.
  static Cell text_of(const char* begin, const char* end) {
    if (begin == end) return {};
    if (!is_indirect(*begin)) return std::string_view(begin, static_cast<std::size_t>(end - begin));
    if (*begin == kTyped) {
      if (is_error_kind(begin[1])) return {};
      return std::string_view(begin + kTypedHead, static_cast<std::size_t>(end - begin) - kTypedHead);
    }
    std::uintptr_t address = 0;
    for (std::size_t i = 1; i <= kAddressBytes; ++i)
      address = address << 6 | (static_cast<unsigned char>(begin[i]) & 0x3F);
    return std::string_view(*reinterpret_cast<const std::string*>(address));
  }
  // What a writer puts for the cell whose stored bytes are [begin, end): as text_of, but an error
  // value gives its text.
  static Cell written_text_of(const char* begin, const char* end) {
    if (begin != end && *begin == kTyped)
      return std::string_view(begin + kTypedHead, static_cast<std::size_t>(end - begin) - kTypedHead);
    return text_of(begin, end);
  }
  // The value of the cell whose stored bytes are [begin, end), when it is a typed cell.
  static std::optional<TypedValue> typed_of(const char* begin, const char* end) {
    if (begin == end || *begin != kTyped) return std::nullopt;
    return decode_typed(begin);
  }
  // The stored bytes of a typed cell: its head, then text.
  static std::string typed_cell(const TypedValue& value, std::string_view text);

  // Calls f(Cell, const TypedValue*) for every column, in order, the cell as written_text_of
  // gives it; the value is null for a cell that is not typed.
  template <class F>
  void for_each_typed(F&& f) const {
    const char* p = data_;
    std::size_t c = 0;
    while (*p != kRowEnd && c < columns_) {
      const char* end = p;
      while (*end != kCellEnd) ++end;
      if (*p == kTyped) {
        const TypedValue value = decode_typed(p);
        f(written_text_of(p, end), &value);
      } else {
        f(text_of(p, end), static_cast<const TypedValue*>(nullptr));
      }
      p = end + 1;
      ++c;
    }
    for (; c < columns_; ++c) f(Cell{}, static_cast<const TypedValue*>(nullptr));
  }

 private:
  static TypedValue decode_typed(const char* begin);
  // Whether the kind byte of a typed cell is an error value's.
  static bool is_error_kind(char kind) {
    return (static_cast<unsigned char>(kind) & 0x0F) == static_cast<unsigned char>(TypedValue::Kind::Error);
  }
  const char* data_;
  std::size_t columns_;
};

class Table {
 public:
  Table() = default;
  explicit Table(std::vector<ColumnName> names) : names_(std::move(names)) {}
  Table(Table&&) noexcept = default;
  Table& operator=(Table&&) noexcept = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const std::vector<ColumnName>& column_names() const { return names_; }
  void set_column_names(std::vector<ColumnName> names) { names_ = std::move(names); }
  std::size_t column_count() const { return names_.size(); }
  std::size_t row_count() const { return rows_.size(); }

  RowView row(std::size_t i) const { return RowView(rows_[i], names_.size()); }
  Cell cell(std::size_t row, std::size_t column) const { return this->row(row)[column]; }

  // Builds a row cell by cell; an empty text is a missing cell. Cells must be valid UTF-8, or the
  // stored bytes of a typed cell.
  void add_cell(std::string_view text) {
    if (text.empty()) {
      ++pending_missing_;
      return;
    }
    const std::size_t need = pending_missing_ + text.size() + 2;
    if (static_cast<std::size_t>(block_end_ - cursor_) < need) reserve_space(need);
    if (pending_missing_) {
      std::memset(cursor_, RowView::kCellEnd, pending_missing_);
      cursor_ += pending_missing_;
      pending_missing_ = 0;
    }
    std::memcpy(cursor_, text.data(), text.size());
    cursor_ += text.size();
    *cursor_++ = RowView::kCellEnd;
  }
  void add_missing() { ++pending_missing_; }
  // Adds a typed cell: value, and text (not empty) as its text form.
  void add_typed_cell(const TypedValue& value, std::string_view text) { add_cell(RowView::typed_cell(value, text)); }
  // Forgets every row, keeping the names and the pooled texts; only between rows.
  void drop_rows();
  // Bytes held in cell blocks.
  std::size_t block_bytes() const { return stored_; }
  // Adds all cells of a row at once, in the stored form of RowSink without missing cells at the end.
  void add_stored_cells(std::string_view cells) {
    if (cells.empty()) return;
    if (static_cast<std::size_t>(block_end_ - cursor_) < cells.size() + 1) reserve_space(cells.size() + 1);
    std::memcpy(cursor_, cells.data(), cells.size());
    cursor_ += cells.size();
  }
  // Adds a cell whose text is entry id of a set of texts that many cells repeat (a workbook's
  // shared strings; one id, one text). A text of kPooledFrom bytes or more is kept once, however
  // many cells repeat it.
  void add_shared_cell(std::size_t id, std::string_view text);
  // The shortest text add_shared_cell pools: a shorter one costs little more in each cell than a reference.
  static constexpr std::size_t kPooledFrom = 64;
  void end_row();
  // Forgets the cells of the row being built.
  void discard_row();
  // Convenience for whole rows.
  void add_row(const std::vector<Cell>& cells);

  // Frees a cell block.
  struct BlockDelete {
    std::size_t align = 0;   // the alignment the block was allocated with, 0 for the default
    std::size_t mapped = 0;  // the bytes mapped for it, when it came straight from the system
    void operator()(char* p) const;
  };

  // Bytes held in cell blocks and the pool; for memory accounting.
  std::size_t stored_bytes() const;
  // From now on, growing past limit bytes of stored_bytes() throws SplitError(message).
  void set_memory_limit(std::size_t limit, std::string message);

 private:
  void reserve_space(std::size_t n);
  void check_limit(std::size_t more) const;

  std::vector<ColumnName> names_;
  std::vector<std::unique_ptr<char[], BlockDelete>> blocks_;
  std::deque<const char*> rows_;  // row starts; a deque grows without copying them
  char* row_begin_ = nullptr;     // start of the row being built
  char* cursor_ = nullptr;
  char* block_end_ = nullptr;
  std::size_t pending_missing_ = 0;  // missing cells not yet stored (dropped if the row ends)
  std::size_t stored_ = 0;
  // Pooled texts by id; the nodes of an unordered_map never move, so cells may hold their address.
  std::unordered_map<std::size_t, std::string> pool_;
  std::size_t pooled_ = 0;  // bytes of the pooled texts
  std::size_t limit_ = SIZE_MAX;
  std::string limit_message_;
};

// The size from which cell blocks are aligned to large pages.
inline constexpr std::size_t LARGE_PAGE = 2u << 20;
// A block of size bytes for stored cells, not zero-filled.
std::unique_ptr<char[], Table::BlockDelete> allocate_cell_block(std::size_t size);

// Takes the rows of a streamed read: the column names once, then each row in the stored form
// (each cell's bytes followed by RowView::kCellEnd, a missing cell empty; missing cells at the
// end may be left out), without the row end.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void names(const std::vector<ColumnName>& names) = 0;
  virtual void row(std::string_view cells) = 0;
  // The input is read again from its start: every row given so far is to be forgotten. Only
  // workbook sheets stream so, and only to sinks that expect it.
  virtual void restart() {}
};

// Rows to write under one header: slices of tables, or picked rows of a table, in order.
class RowSequence {
 public:
  void append(const Table& t) { append(t, 0, t.row_count()); }
  void append(const RowSequence& other) {
    segments_.insert(segments_.end(), other.segments_.begin(), other.segments_.end());
    owners_.insert(owners_.end(), other.owners_.begin(), other.owners_.end());
  }
  // All rows of a table that lives as long as the sequence or a copy of it.
  void append(std::shared_ptr<const Table> t) {
    append(*t);
    owners_.push_back(std::move(t));
  }
  void append(const Table& t, std::size_t first, std::size_t count) {
    if (count) segments_.push_back({&t, nullptr, first, count, nullptr});
  }
  // rows[first .. first+count) are row numbers of t.
  void append(const Table& t, const std::vector<std::uint32_t>& rows, std::size_t first, std::size_t count) {
    if (count) segments_.push_back({&t, rows.data(), first, count, nullptr});
  }
  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& s : segments_) n += s.count;
    return n;
  }
  // count rows that replay hands, one by one, to its argument each time the sequence is walked;
  // they need not be in memory at once.
  using Replay = std::function<void(const std::function<void(const RowView&)>&)>;
  void append(std::size_t count, Replay replay) {
    if (count) segments_.push_back({nullptr, nullptr, 0, count, std::make_shared<Replay>(std::move(replay))});
  }
  template <class F>
  void for_each(F&& f) const {
    for (const auto& s : segments_) {
      if (s.replay) {
        (*s.replay)([&](const RowView& row) { f(row); });
        continue;
      }
      for (std::size_t i = 0; i < s.count; ++i) f(s.table->row(s.picked ? s.picked[s.first + i] : s.first + i));
    }
  }

 private:
  struct Segment {
    const Table* table;
    const std::uint32_t* picked;
    std::size_t first;
    std::size_t count;
    std::shared_ptr<Replay> replay;
  };
  std::vector<Segment> segments_;
  std::vector<std::shared_ptr<const Table>> owners_;
};

// Texts that read as missing cells (besides the empty text); compared exactly.
bool is_missing_marker(std::string_view text);

}  // namespace tessaline
