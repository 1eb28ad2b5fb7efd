#include "engine/delimited/csv_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/base/encoding.h"
#include "engine/base/file_io.h"
#include "engine/base/messages.h"
#include "engine/base/split_error.h"
#include "engine/split/split_hooks.h"

namespace tessaline {

namespace {

constexpr std::size_t kReadBlock = 4u << 20;
// What a read asks for past the bytes a file is known to have left, so that it meets the end.
constexpr std::size_t kReadSlack = 4u << 10;
// How much of a file the encoding probe decodes besides its first records.
constexpr std::size_t kProbeBytes = 16u << 20;

// A growable byte buffer that is never zero-filled.
class Buffer {
 public:
  char* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  void drop_front(std::size_t n) {
    if (n && n < size_) std::memmove(data_.get(), data_.get() + n, size_ - n);
    size_ -= n;
  }
  void truncate(std::size_t size) { size_ = size; }
  // Room for n more bytes at the end; returns where they go.
  char* grow(std::size_t n) {
    if (size_ + n > capacity_) {
      const std::size_t cap = std::max(size_ + n, capacity_ * 2);
      std::unique_ptr<char[]> bigger(new char[cap]);
      if (size_) std::memcpy(bigger.get(), data_.get(), size_);
      data_ = std::move(bigger);
      capacity_ = cap;
    }
    return data_.get() + size_;
  }
  void commit(std::size_t n) { size_ += n; }
  void append(std::string_view s) {
    if (s.empty()) return;
    std::memcpy(grow(s.size()), s.data(), s.size());
    size_ += s.size();
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

std::string hex_byte(unsigned char b) {
  static const char* digits = "0123456789ABCDEF";
  return std::string{digits[b >> 4], digits[b & 15]};
}

// The decoded UTF-8 text of a file, block by block, strictly.
class TextSource {
 public:
  TextSource(const std::string& path, std::string_view encoding) : file_(path), name_(encoding), size_(file_.size()) {
    if (encoding == "utf-8-sig") {
      gbk_ = false;
      skip_bom_ = true;
    } else if (encoding == "utf-8") {
      gbk_ = false;
    } else if (encoding == "gbk" || encoding == "cp936") {
      gbk_ = true;
    } else {
      throw SplitError(messages::unsupported_encoding(name_));
    }
  }

  // Appends about want more bytes of text to out; false once the file is exhausted.
  bool fill(Buffer& out, std::size_t want) {
    if (done_) return false;
    // A small file gets a buffer of its size: one of the full block, allocated and faulted in for
    // every read, would cost more than reading the file.
    if (size_ >= 0) {
      const long long read = raw_offset_ + static_cast<long long>(pending_.size());
      const auto left = static_cast<std::size_t>(std::max(0LL, size_ - read));
      want = std::min(want, left + kReadSlack);
    }
    gbk_ ? fill_gbk(out, want) : fill_utf8(out, want);
    return true;
  }
  bool done() const { return done_; }
  // Bytes of the file decoded so far, and its size (-1 when unknown).
  long long position() const { return raw_offset_; }
  long long size() const { return size_; }

 private:
  void fill_utf8(Buffer& out, std::size_t want) {
    const std::size_t start = out.size();
    out.append(pending_);
    const std::size_t n = file_.read(out.grow(want), want);
    out.commit(n);
    if (n < want) done_ = true;
    if (first_) {
      first_ = false;
      const std::string_view head(out.data() + start, out.size() - start);
      if (skip_bom_ && head.substr(0, 3) == "\xEF\xBB\xBF") {
        std::memmove(out.data() + start, out.data() + start + 3, head.size() - 3);
        out.truncate(out.size() - 3);
        raw_offset_ += 3;
      }
    }
    const std::string_view fresh(out.data() + start, out.size() - start);
    const DecodeStep step = validate_utf8(fresh, done_);
    if (step.invalid) fail(raw_offset_ + static_cast<long long>(step.consumed), fresh[step.consumed]);
    pending_.assign(fresh.substr(step.consumed));
    out.truncate(start + step.consumed);
    raw_offset_ += static_cast<long long>(step.consumed);
  }

  void fill_gbk(Buffer& out, std::size_t want) {
    raw_.assign(pending_);
    raw_.resize(pending_.size() + want);
    const std::size_t n = file_.read(raw_.data() + pending_.size(), want);
    raw_.resize(pending_.size() + n);
    if (n < want) done_ = true;
    decoded_.clear();
    const DecodeStep step = decode_gbk(raw_, done_, decoded_);
    if (step.invalid) fail(raw_offset_ + static_cast<long long>(step.consumed), raw_[step.consumed]);
    out.append(decoded_);
    pending_.assign(raw_, step.consumed, std::string::npos);
    raw_offset_ += static_cast<long long>(step.consumed);
  }

  [[noreturn]] void fail(long long offset, char byte) const {
    throw SplitError(messages::decode_failed(name_, offset, hex_byte(static_cast<unsigned char>(byte))));
  }

  InputFile file_;
  std::string name_;
  long long size_;
  bool gbk_ = false;
  bool skip_bom_ = false;
  std::string pending_;  // bytes of a sequence cut off at the end of the last block
  std::string raw_;
  std::string decoded_;
  long long raw_offset_ = 0;  // file offset of the first byte not yet decoded
  bool done_ = false;
  bool first_ = true;
};

// The first of the bytes A, CR and LF from p; end when none.
template <char A>
inline const char* find_or_line_end(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i a = _mm_set1_epi8(A);
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, lf));
    const int mask = _mm_movemask_epi8(hits);
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p != A && *p != '\r' && *p != '\n') ++p;
  return p;
}

// The end of an unquoted field.
inline const char* find_field_end(const char* p, const char* end) { return find_or_line_end<','>(p, end); }
// The first quote or line end of a record.
inline const char* find_quote_or_line_end(const char* p, const char* end) { return find_or_line_end<'"'>(p, end); }

// Bytes that can begin a missing-cell marker of two to eight bytes.
struct MarkerStarts {
  bool table[256] = {};
  constexpr MarkerStarts() {
    for (const char c : {'N', 'n', '#', '-', '<', '1'}) table[static_cast<unsigned char>(c)] = true;
  }
};
constexpr MarkerStarts kMarkerStarts;

// Writes the fields of a record without quotes, [begin, end), to out in the stored form of
// RowSink (out has room for end - begin + 1 bytes); returns the number of fields, or 0 when a
// field is a missing-cell marker other than the empty text.
inline std::size_t store_plain_fields(const char* begin, const char* end, char* out) {
  std::size_t fields = 1;
  const char* field = begin;
  const auto ends_field = [&](const char* at) {
    const auto size = static_cast<std::size_t>(at - field);
    if (size >= 2 && size <= 8 && kMarkerStarts.table[static_cast<unsigned char>(*field)] &&
        is_missing_marker(std::string_view(field, size)))
      return false;
    field = at + 1;
    return true;
  };
  const char* p = begin;
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  for (; end - p >= 16; p += 16, out += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i commas = _mm_cmpeq_epi8(v, comma);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(v, commas));  // a comma becomes 0xFF
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(commas)); mask; mask &= mask - 1, ++fields)
      if (!ends_field(p + __builtin_ctz(mask))) return 0;
  }
#endif
  for (; p < end; ++p, ++out) {
    if (*p != ',') {
      *out = *p;
      continue;
    }
    *out = RowView::kCellEnd;
    if (!ends_field(p)) return 0;
    ++fields;
  }
  *out = RowView::kCellEnd;
  return ends_field(end) ? fields : 0;
}

// Commas in [p, end).
inline std::size_t count_commas(const char* p, const char* end) {
  std::size_t n = 0;
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    n += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)))));
  }
#endif
  for (; p < end; ++p) n += *p == ',';
  return n;
}

// Line breaks in text: LF, CR LF and lone CR each count once.
long long count_line_breaks(const char* p, const char* end) {
  long long n = 0;
  for (; p < end; ++p) {
    if (*p == '\n') ++n;
    else if (*p == '\r' && (p + 1 == end || p[1] != '\n')) ++n;
  }
  return n;
}

// Splits text into records and fields by the dialect and hands them to a sink:
//   begin_record(line), field(text), end_record() -> keep going?, abort_record().
// A record cut off by the end of the text is given back (abort_record) unless the text is final.
template <class Sink>
class RecordParser {
 public:
  explicit RecordParser(Sink& sink) : sink_(sink) {}

  // Parses records from text; returns the bytes consumed. Sets stopped() when the sink wants no more.
  std::size_t parse(const char* text, std::size_t size, bool final) {
    const char* const end = text + size;
    const char* p = text;
    while (p < end && !stopped_) {
      const char* next = record(p, end, final);
      if (!next) break;
      p = next;
    }
    return static_cast<std::size_t>(p - text);
  }
  bool stopped() const { return stopped_; }

 private:
  // One record (or blank line) from p; the position after it, or nullptr when cut off.
  const char* record(const char* p, const char* end, bool final) {
    // A line of nothing but spaces and tabs is skipped.
    const char* q = p;
    while (q < end && (*q == ' ' || *q == '\t')) ++q;
    if (q == end) {
      if (!final) return nullptr;
      return end;
    }
    if (*q == '\n' || *q == '\r') {
      const char* after = line_end(q, end, final);
      if (!after) return nullptr;
      ++line_;
      return after;
    }

    if constexpr (Sink::kTakesPlainRecords) {
      // A record without quotes on one line goes to the sink whole, when it takes it.
      const char* line_end_at = find_quote_or_line_end(p, end);
      if (line_end_at < end && *line_end_at != '"') {
        const char* after = line_end(line_end_at, end, final);
        if (after && sink_.plain_record(p, line_end_at, line_)) {
          ++line_;
          if (sink_.stopped()) stopped_ = true;
          return after;
        }
      }
    }

    const long long start_line = line_;
    sink_.begin_record(start_line);
    for (;;) {
      const char* field_end;
      if (*p == '"') {
        const char* r = p + 1;
        bool simple = true;
        scratch_.clear();
        for (;;) {
          const char* quote = static_cast<const char*>(std::memchr(r, '"', static_cast<std::size_t>(end - r)));
          if (!quote) {
            if (final) throw SplitError(messages::unclosed_quote(start_line));
            return cut_off(start_line);
          }
          if (quote + 1 == end && !final) return cut_off(start_line);
          line_ += count_line_breaks(r, quote);
          if (quote + 1 < end && quote[1] == '"') {
            scratch_.append(r, static_cast<std::size_t>(quote + 1 - r));
            simple = false;
            r = quote + 2;
            continue;
          }
          // Closing quote; characters up to the next comma or line end join the field.
          field_end = find_field_end(quote + 1, end);
          if (field_end == end && !final) return cut_off(start_line);
          if (simple && field_end == quote + 1) {
            sink_.field(std::string_view(p + 1, static_cast<std::size_t>(quote - p - 1)));
          } else {
            scratch_.append(r, static_cast<std::size_t>(quote - r));
            scratch_.append(quote + 1, static_cast<std::size_t>(field_end - quote - 1));
            sink_.field(scratch_);
          }
          break;
        }
      } else {
        field_end = find_field_end(p, end);
        if (field_end == end && !final) return cut_off(start_line);
        sink_.field(std::string_view(p, static_cast<std::size_t>(field_end - p)));
      }

      if (field_end == end) {  // the last record of the file, without a line end
        finish_record();
        return end;
      }
      if (*field_end == ',') {
        p = field_end + 1;
        if (p == end) {
          if (!final) return cut_off(start_line);
          sink_.field({});
          finish_record();
          return end;
        }
        continue;
      }
      const char* after = line_end(field_end, end, final);
      if (!after) return cut_off(start_line);
      ++line_;
      finish_record();
      return after;
    }
  }

  // Past the line end at q (LF, CR LF or CR); nullptr when a CR is the last byte of unfinished text.
  static const char* line_end(const char* q, const char* end, bool final) {
    if (*q == '\n') return q + 1;
    if (q + 1 < end) return q + 1 + (q[1] == '\n');
    return final ? q + 1 : nullptr;
  }

  void finish_record() {
    if (!sink_.end_record()) stopped_ = true;
  }

  const char* cut_off(long long start_line) {
    line_ = start_line;
    sink_.abort_record();
    return nullptr;
  }

  Sink& sink_;
  long long line_ = 1;
  bool stopped_ = false;
  std::string scratch_;
};

// Feeds a whole file through a parser.
template <class Sink>
void parse_file(const std::string& path, std::string_view encoding, Sink& sink) {
  TextSource source(path, encoding);
  RecordParser<Sink> parser(sink);
  Buffer buffer;
  for (;;) {
    watch_reading(source.position(), source.size());
    // A record longer than a block doubles the read, so a huge record costs linear time.
    const bool more = source.fill(buffer, std::max(kReadBlock, buffer.size()));
    const bool final = !more || source.done();
    const std::size_t used = parser.parse(buffer.data(), buffer.size(), final);
    buffer.drop_front(used);
    if (parser.stopped() || final) break;
  }
  sink.finish();
}

// The shape every read checks: names from the first record, the width settled by the first data
// record, later records no wider, and no table wider than MAX_CSV_COLUMNS.
class ShapeCheck {
 public:
  void begin_record(long long line) {
    line_ = line;
    fields_ = 0;
  }
  // False for a field past the width, which makes the record fail once all its fields are counted.
  // The records that settle the width fail at once past MAX_CSV_COLUMNS.
  bool count_field() {
    if (++fields_ <= limit_) return true;
    if (records_ < 2) too_wide();
    return false;
  }
  // Returns the number of the record just ended (0: the names).
  std::size_t end_record() {
    if (fields_ > width_ && records_ >= 2) too_many_fields();
    if (records_ == 0) width_ = fields_;
    else if (records_ == 1) width_ = limit_ = std::max(width_, fields_);
    return records_++;
  }
  // Takes a whole record of fields fields when the width is settled and it has as many; else
  // returns false, and the record goes field by field.
  bool plain_record(long long line, std::size_t fields) {
    if (records_ < 2 || fields != width_) return false;
    line_ = line;
    fields_ = fields;
    ++records_;
    return true;
  }
  std::size_t width() const { return width_; }
  std::size_t records() const { return records_; }
  void require_names() const {
    if (records_ == 0) throw SplitError(messages::no_header_row());
  }

 private:
  [[noreturn, gnu::noinline]] void too_wide() const {
    throw SplitError(messages::too_many_columns(line_, MAX_CSV_COLUMNS));
  }
  [[noreturn, gnu::noinline]] void too_many_fields() const {
    throw SplitError(messages::too_many_fields(line_, width_, fields_));
  }

  long long line_ = 0;
  std::size_t fields_ = 0;
  std::size_t width_ = 0;
  std::size_t limit_ = MAX_CSV_COLUMNS;  // the most fields the current record may have
  std::size_t records_ = 0;
};

// Builds tables: the names, then data rows (skip, keep at most limit, optionally in chunks, or
// handed one by one to a row sink).
class TableSink {
 public:
  struct Options {
    std::size_t skip = 0;              // data rows passed over first
    std::optional<std::size_t> limit;  // data rows kept at most
    std::size_t chunk = 0;             // 0: one table
    const std::function<void(Table&)>* on_chunk = nullptr;
    RowSink* rows = nullptr;  // hand rows over instead of keeping them
  };
  explicit TableSink(Options o) : options_(o) {}

  static constexpr bool kTakesPlainRecords = true;
  // A data record without quotes on one line, [begin, end), of settled width: false when it has
  // a missing-cell marker or another width, for the field-by-field way to deal with.
  bool plain_record(const char* begin, const char* end, long long line) {
    if (shape_.records() < 2) return false;
    const auto size = static_cast<std::size_t>(end - begin);
    if (plain_.size() < size + 1 + 16) plain_.resize(size + 1 + 16);
    const std::size_t fields = store_plain_fields(begin, end, plain_.data());
    if (fields == 0 || !shape_.plain_record(line, fields)) return false;
    const std::size_t record = shape_.records() - 1;
    stopped_ = false;
    if (record - 1 < options_.skip || (options_.limit && kept_ >= *options_.limit)) return true;
    std::string_view cells(plain_.data(), size + 1);
    if (options_.rows) {
      options_.rows->row(cells);
    } else {
      // A table leaves out the missing cells at the end of a row.
      while (cells.size() >= 2 && cells[cells.size() - 2] == RowView::kCellEnd) cells.remove_suffix(1);
      if (cells.size() == 1) cells = {};
      table_.add_stored_cells(cells);
      table_.end_row();
    }
    ++kept_;
    if (options_.chunk && table_.row_count() == options_.chunk) deliver();
    stopped_ = options_.limit && kept_ >= *options_.limit;
    return true;
  }
  bool stopped() const { return stopped_; }

  void begin_record(long long line) {
    shape_.begin_record(line);
    data_row_ = shape_.records() >= 1;
    keep_ = data_row_ && shape_.records() - 1 >= options_.skip && !(options_.limit && kept_ >= *options_.limit);
  }
  void field(std::string_view text) {
    if (!shape_.count_field()) return;
    if (!data_row_) {
      raw_names_.emplace_back(text);
    } else if (keep_) {
      const std::string_view cell = is_missing_marker(text) ? std::string_view() : text;
      if (options_.rows) {
        staged_.append(cell);
        staged_ += RowView::kCellEnd;
      } else {
        table_.add_cell(cell);
      }
    }
  }
  bool end_record() {
    const std::size_t record = shape_.end_record();
    if (record == 0) return true;
    if (record == 1) settle_names();
    if (keep_) {
      if (options_.rows) {
        options_.rows->row(staged_);
        staged_.clear();
      } else {
        table_.end_row();
      }
      ++kept_;
    }
    if (options_.chunk && table_.row_count() == options_.chunk) deliver();
    // The first data record is always read, since it settles the width.
    return !(options_.limit && kept_ >= *options_.limit);
  }
  void abort_record() {
    if (!data_row_) raw_names_.clear();
    else if (options_.rows) staged_.clear();
    else if (keep_) table_.discard_row();
  }
  void finish() {
    shape_.require_names();
    if (shape_.records() == 1) settle_names();
    if (options_.chunk && table_.row_count() > 0) deliver();
  }
  Table take() { return std::move(table_); }

 private:
  void settle_names() {
    raw_names_.resize(shape_.width());
    names_ = make_unique_names(raw_names_);
    table_.set_column_names(names_);
    if (options_.rows) options_.rows->names(names_);
  }
  void deliver() {
    (*options_.on_chunk)(table_);
    table_ = Table(names_);
  }
  Options options_;
  ShapeCheck shape_;
  std::vector<std::string> raw_names_;
  std::vector<ColumnName> names_;
  Table table_;
  bool data_row_ = false;
  bool keep_ = false;
  std::size_t kept_ = 0;
  std::string staged_;  // the row being handed over, in stored form
  std::string plain_;   // a whole record in stored form, with room for 16-byte stores
  bool stopped_ = false;
};

// Counts data rows, checking the shape on the way.
class CountSink {
 public:
  static constexpr bool kTakesPlainRecords = true;
  bool plain_record(const char* begin, const char* end, long long line) {
    return shape_.plain_record(line, count_commas(begin, end) + 1);
  }
  bool stopped() const { return false; }
  void begin_record(long long line) { shape_.begin_record(line); }
  void field(std::string_view) { shape_.count_field(); }
  bool end_record() {
    shape_.end_record();
    return true;
  }
  void abort_record() {}
  void finish() { shape_.require_names(); }
  std::size_t data_rows() const { return shape_.records() - 1; }

 private:
  ShapeCheck shape_;
};

Table read_table(const std::string& path, std::string_view encoding, TableSink::Options options) {
  TableSink sink(options);
  parse_file(path, encoding, sink);
  return sink.take();
}

bool starts_with_utf8_bom(const std::string& path) {
  try {
    InputFile file(path);
    char head[3];
    return file.read(head, sizeof head) == sizeof head && std::string_view(head, sizeof head) == "\xEF\xBB\xBF";
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string pick_csv_encoding(const std::string& path) {
  // Plain UTF-8 would keep a byte-order mark as text in the first name; where "utf-8-sig" fails,
  // as on a file that holds nothing besides the mark, so must it.
  const bool bom = starts_with_utf8_bom(path);
  for (const std::string_view candidate : CANDIDATE_ENCODINGS) {
    if (bom && candidate == "utf-8") continue;
    try {
      // The leading block must decode, and the names and five data records must parse.
      TextSource source(path, candidate);
      Buffer buffer;
      for (std::size_t probed = 0; probed < kProbeBytes && source.fill(buffer, 1u << 20); probed += 1u << 20)
        buffer.truncate(0);
      csv_read(path, candidate, FirstRowsForm{5});
      return std::string(candidate);
    } catch (const std::exception&) {
      continue;
    }
  }
  return std::string(CANDIDATE_ENCODINGS[0]);
}

Table csv_read(const std::string& path, std::string_view encoding, WholeForm) { return read_table(path, encoding, {}); }

Table csv_read(const std::string& path, std::string_view encoding, FirstRowsForm form) {
  TableSink::Options o;
  o.limit = form.n;
  return read_table(path, encoding, o);
}

Table csv_read(const std::string& path, std::string_view encoding, BodyForm form) {
  TableSink::Options o;
  o.skip = form.header_rows;
  return read_table(path, encoding, o);
}

void csv_read(const std::string& path, std::string_view encoding, ChunkedForm form,
              const std::function<void(Table&)>& on_chunk) {
  TableSink::Options o;
  o.skip = form.header_rows;
  o.chunk = std::max<std::size_t>(form.chunk_rows, 1);
  o.on_chunk = &on_chunk;
  read_table(path, encoding, o);
}

void csv_read(const std::string& path, std::string_view encoding, BodyForm form, RowSink& rows) {
  TableSink::Options o;
  o.skip = form.header_rows;
  o.rows = &rows;
  TableSink sink(o);
  parse_file(path, encoding, sink);
}

std::size_t count_csv_rows(const std::string& path, std::string_view encoding, std::size_t header_rows) {
  CountSink sink;
  parse_file(path, encoding, sink);
  return sink.data_rows() > header_rows ? sink.data_rows() - header_rows : 0;
}

}  // namespace tessaline
