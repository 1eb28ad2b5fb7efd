// The legacy workbook reader. A .xls file is a compound file holding a "Workbook" stream of BIFF8
// records: the workbook globals (date system, number formats, cell styles, the sheet list with
// each sheet's offset in the stream, the shared strings), then one substream per sheet holding its
// cells. Only stored values are read; formulas give the result saved with them.
#include "engine/xls_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "engine/cell_text.h"
#include "engine/compound_file.h"
#include "engine/files.h"
#include "engine/split_error.h"
#include "engine/split_hooks.h"
#include "engine/workbook.h"

namespace tessaline {

namespace {

// BIFF8 record types.
constexpr std::uint16_t REC_BOF = 0x0809;
constexpr std::uint16_t REC_EOF = 0x000A;
constexpr std::uint16_t REC_CONTINUE = 0x003C;
constexpr std::uint16_t REC_FILEPASS = 0x002F;
constexpr std::uint16_t REC_DATEMODE = 0x0022;
constexpr std::uint16_t REC_FORMAT = 0x041E;
constexpr std::uint16_t REC_XF = 0x00E0;
constexpr std::uint16_t REC_BOUNDSHEET = 0x0085;
constexpr std::uint16_t REC_SST = 0x00FC;
constexpr std::uint16_t REC_LABELSST = 0x00FD;
constexpr std::uint16_t REC_LABEL = 0x0204;
constexpr std::uint16_t REC_RSTRING = 0x00D6;
constexpr std::uint16_t REC_NUMBER = 0x0203;
constexpr std::uint16_t REC_RK = 0x027E;
constexpr std::uint16_t REC_MULRK = 0x00BD;
constexpr std::uint16_t REC_BOOLERR = 0x0205;
constexpr std::uint16_t REC_FORMULA = 0x0006;
constexpr std::uint16_t REC_STRING = 0x0207;
constexpr std::uint16_t REC_BLANK = 0x0201;
constexpr std::uint16_t REC_MULBLANK = 0x00BE;

constexpr std::uint16_t BIFF8_VERSION = 0x0600;
constexpr std::uint16_t SUBSTREAM_GLOBALS = 0x0005;
constexpr std::uint16_t SUBSTREAM_WORKSHEET = 0x0010;

const char* const READ_FAILED = "无法读取 .xls 工作簿：";
const char* const OLD_BIFF = "不支持 Excel 95 及更早版本（BIFF5 及以前）的 .xls 工作簿，请先用 Excel 另存为 Excel 97-2003 或 .xlsx 格式";

[[noreturn]] void fail(std::string_view reason) { throw SplitError(std::string(READ_FAILED) + std::string(reason)); }
[[noreturn]] void fail_truncated_record() { fail("文件已损坏（记录不完整）"); }

std::uint16_t u16_at(std::string_view b, std::size_t at) {
  if (at + 2 > b.size()) fail_truncated_record();
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t u32_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(b, at)) | static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16;
}

double f64_at(std::string_view b, std::size_t at) {
  if (at + 8 > b.size()) fail_truncated_record();
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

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

void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 code units as UTF-8; a surrogate without its partner becomes U+FFFD.
void append_utf16(std::string& out, const std::u16string& units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_code_point(out, 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      append_code_point(out, 0xFFFD);
    } else {
      append_code_point(out, c);
    }
  }
}

// The bytes of a record followed by its CONTINUE records, read as one sequence. Characters of a
// string that run on into a CONTINUE record resume after an option byte saying whether they are
// stored as one byte or two; everything else (string headers, rich-text runs, phonetic blocks)
// simply runs on.
class ContinuedReader {
 public:
  explicit ContinuedReader(std::vector<std::string_view> parts) : parts_(std::move(parts)) {}

  bool at_end() {
    while (pos_ == parts_[part_].size() && part_ + 1 < parts_.size()) next_part();
    return pos_ == parts_[part_].size();
  }
  std::uint8_t u8() {
    if (at_end()) fail_truncated_record();
    return static_cast<std::uint8_t>(parts_[part_][pos_++]);
  }
  std::uint16_t u16() {
    const std::uint16_t lo = u8();
    return static_cast<std::uint16_t>(lo | u8() << 8);
  }
  std::uint32_t u32() {
    const std::uint32_t lo = u16();
    return lo | static_cast<std::uint32_t>(u16()) << 16;
  }
  void skip(std::size_t n) {
    while (n > 0) {
      if (at_end()) fail_truncated_record();
      const std::size_t take = std::min(n, parts_[part_].size() - pos_);
      pos_ += take;
      n -= take;
    }
  }
  // count characters into units, two bytes each when wide; a new part begins with an option byte.
  void chars(std::size_t count, bool wide, std::u16string& units) {
    while (count > 0) {
      if (pos_ == parts_[part_].size()) {
        if (part_ + 1 >= parts_.size()) fail_truncated_record();
        next_part();
        wide = u8() & 1;
        continue;
      }
      const std::string_view part = parts_[part_];
      const std::size_t width = wide ? 2 : 1;
      const std::size_t take = std::min(count, (part.size() - pos_) / width);
      if (take == 0) fail_truncated_record();  // half a character before the next part
      for (std::size_t i = 0; i < take; ++i) {
        const auto lo = static_cast<unsigned char>(part[pos_ + i * width]);
        units.push_back(wide ? static_cast<char16_t>(lo | static_cast<unsigned char>(part[pos_ + i * 2 + 1]) << 8)
                             : static_cast<char16_t>(lo));
      }
      pos_ += take * width;
      count -= take;
    }
  }
  // A Unicode string with a 16-bit (or 8-bit) character count, its flags, optional rich-text runs
  // and phonetic block; appends the characters to out as UTF-8.
  void string(std::string& out, bool short_count, std::u16string& scratch) {
    const std::size_t count = short_count ? u8() : u16();
    const std::uint8_t flags = u8();
    const std::size_t runs = (flags & 0x08) ? u16() : 0;
    const std::size_t phonetic = (flags & 0x04) ? u32() : 0;
    scratch.clear();
    chars(count, flags & 0x01, scratch);
    append_utf16(out, scratch);
    skip(runs * 4);
    skip(phonetic);
  }

 private:
  void next_part() {
    ++part_;
    pos_ = 0;
  }
  std::vector<std::string_view> parts_;
  std::size_t part_ = 0;
  std::size_t pos_ = 0;
};

// Walks the records of the workbook stream.
class Records {
 public:
  Records(std::string_view stream, std::size_t offset) : stream_(stream), pos_(offset) {}
  // The next record, or false at the end of the stream.
  bool next(std::uint16_t& type, std::string_view& body) {
    if (pos_ + 4 > stream_.size()) return false;
    type = u16_at(stream_, pos_);
    const std::size_t length = u16_at(stream_, pos_ + 2);
    if (pos_ + 4 + length > stream_.size()) fail_truncated_record();
    body = stream_.substr(pos_ + 4, length);
    pos_ += 4 + length;
    return true;
  }
  std::size_t position() const { return pos_; }
  // body and the CONTINUE records right after it.
  ContinuedReader continued(std::string_view body) {
    std::vector<std::string_view> parts{body};
    while (pos_ + 4 <= stream_.size() && u16_at(stream_, pos_) == REC_CONTINUE) {
      std::uint16_t type;
      std::string_view more;
      next(type, more);
      parts.push_back(more);
    }
    return ContinuedReader(std::move(parts));
  }

 private:
  std::string_view stream_;
  std::size_t pos_;
};

struct SheetEntry {
  std::string name;
  std::uint32_t offset;
};

// What the workbook globals say.
struct Globals {
  bool date1904 = false;
  std::vector<NumberKind> xf_kinds;  // per XF index
  std::vector<SheetEntry> worksheets;
  std::string sst_text;  // every shared string, one after the other
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sst;  // offset and length in sst_text
};

void check_bof(std::string_view body, std::uint16_t expected_substream) {
  const std::uint16_t version = u16_at(body, 0);
  if (version != BIFF8_VERSION && expected_substream == SUBSTREAM_GLOBALS) fail(OLD_BIFF);
  if (u16_at(body, 2) != expected_substream) fail("文件已损坏（工作表位置无效）");
}

void read_sst(ContinuedReader& in, Globals& g) {
  in.u32();  // total references
  const std::uint32_t unique = in.u32();
  std::u16string scratch;
  g.sst.reserve(std::min<std::uint32_t>(unique, 1u << 20));
  for (std::uint32_t i = 0; i < unique && !in.at_end(); ++i) {
    const std::size_t begin = g.sst_text.size();
    in.string(g.sst_text, false, scratch);
    g.sst.emplace_back(static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(g.sst_text.size() - begin));
  }
}

Globals read_globals(std::string_view stream) {
  Records records(stream, 0);
  std::uint16_t type = 0;
  std::string_view body;
  if (!records.next(type, body) || type != REC_BOF) {
    // BIFF2 to BIFF4 begin with BOF records of other numbers.
    if (type == 0x0009 || type == 0x0209 || type == 0x0409) fail(OLD_BIFF);
    fail("文件已损坏（工作簿数据不以 BOF 记录开头）");
  }
  check_bof(body, SUBSTREAM_GLOBALS);

  Globals g;
  std::vector<std::uint16_t> xf_formats;
  std::map<std::uint16_t, std::string> formats;  // a FORMAT record overrides the built-in code; the last one wins
  std::u16string scratch;
  while (records.next(type, body)) {
    if (type == REC_EOF) break;
    switch (type) {
      case REC_FILEPASS:
        fail("工作簿已加密（设有打开密码），请先在 Excel 中取消密码再试");
      case REC_DATEMODE:
        g.date1904 = u16_at(body, 0) == 1;
        break;
      case REC_FORMAT: {
        ContinuedReader in = records.continued(body);
        const std::uint16_t id = in.u16();
        std::string code;
        in.string(code, false, scratch);
        formats[id] = std::move(code);
        break;
      }
      case REC_XF:
        xf_formats.push_back(u16_at(body, 2));
        break;
      case REC_BOUNDSHEET: {
        const std::uint32_t offset = u32_at(body, 0);
        if (body.size() < 6) fail_truncated_record();
        const auto sheet_type = static_cast<std::uint8_t>(body[5]);
        ContinuedReader in({body.substr(6)});
        std::string name;
        in.string(name, true, scratch);
        // Only worksheets count; chart sheets, macro sheets and modules do not.
        if (sheet_type == 0) g.worksheets.push_back({std::move(name), offset});
        break;
      }
      case REC_SST: {
        ContinuedReader in = records.continued(body);
        read_sst(in, g);
        break;
      }
      default:
        break;
    }
  }

  g.xf_kinds.reserve(xf_formats.size());
  for (std::uint16_t id : xf_formats) {
    const auto found = formats.find(id);
    NumberKind kind = classify_number_format(id, found == formats.end() ? std::string_view() : found->second);
    // Elapsed-time formats are read as dates in legacy workbooks.
    if (kind == NumberKind::Duration) kind = NumberKind::DateTime;
    g.xf_kinds.push_back(kind);
  }
  return g;
}

// A cell of the chosen sheet kept for sorting, when the sheet stores its rows out of order.
struct StoredCell {
  enum Source : std::uint8_t { Number, Boolean, Error, SharedText, OwnText };
  std::uint32_t row;
  std::uint16_t column;
  Source source;
  NumberKind format;
  double number;          // Number, Boolean
  std::uint32_t text_at;  // SharedText: index in the SST; OwnText: offset in own_text_
  std::uint32_t text_size;
};

// Reads the cell records of one worksheet substream into a Table. Sheets store their rows in
// ascending order almost always, so cells go straight to the grid; when a row comes after a later
// one, the sheet is read again with every cell kept and sorted by row.
class SheetReader {
 public:
  SheetReader(const Globals& g, std::optional<std::size_t> nrows) : g_(g), nrows_(nrows) {}

  Table read(std::string_view stream, std::uint32_t offset) {
    GridBuilder direct(g_.date1904, nrows_);
    grid_ = &direct;
    if (walk(stream, offset)) return direct.finish();

    grid_ = nullptr;
    walk(stream, offset);
    std::stable_sort(cells_.begin(), cells_.end(),
                     [](const StoredCell& a, const StoredCell& b) { return a.row < b.row; });
    GridBuilder sorted(g_.date1904, nrows_);
    for (const StoredCell& c : cells_) {
      SheetCell cell;
      cell.kind = c.source == StoredCell::Number    ? SheetCell::Kind::Number
                  : c.source == StoredCell::Boolean ? SheetCell::Kind::Boolean
                  : c.source == StoredCell::Error   ? SheetCell::Kind::Error
                                                    : SheetCell::Kind::Text;
      cell.number = c.number;
      cell.format = c.format;
      if (c.source == StoredCell::SharedText) {
        const auto [at, size] = g_.sst[c.text_at];
        cell.text = std::string_view(g_.sst_text).substr(at, size);
      } else if (c.source == StoredCell::OwnText) {
        cell.text = std::string_view(own_text_).substr(c.text_at, c.text_size);
      }
      sorted.add(c.row, c.column, cell);
    }
    return sorted.finish();
  }

 private:
  // One pass over the substream. Returns false, having stopped, when feeding the grid directly and
  // a row arrives after a later one.
  bool walk(std::string_view stream, std::uint32_t offset) {
    if (offset >= stream.size()) fail("文件已损坏（工作表位置无效）");
    Records records(stream, offset);
    std::uint16_t type;
    std::string_view body;
    if (!records.next(type, body) || type != REC_BOF) fail("文件已损坏（工作表位置无效）");
    check_bof(body, SUBSTREAM_WORKSHEET);
    last_row_ = 0;
    out_of_order_ = false;
    string_pending_ = false;
    // Embedded charts are substreams of their own, from BOF to EOF, inside the worksheet.
    int depth = 1;
    std::size_t count = 0;
    while (records.next(type, body)) {
      if (++count % 4096 == 0) watch_reading(static_cast<long long>(records.position()), static_cast<long long>(stream.size()));
      if (type == REC_BOF) {
        ++depth;
        continue;
      }
      if (type == REC_EOF) {
        if (--depth == 0) break;
        continue;
      }
      if (depth != 1) continue;
      cell_record(records, type, body);
      if (out_of_order_) return false;
    }
    return true;
  }

  // Every cell ends here. shared: the SST index of a shared text, else text is the cell's own.
  void emit(std::uint32_t row, std::uint16_t column, StoredCell::Source source, double number,
            NumberKind format = NumberKind::Plain, std::string_view text = {}, std::uint32_t shared = 0) {
    if (grid_) {
      if (row < last_row_) {
        out_of_order_ = true;
        return;
      }
      last_row_ = row;
      // Rows past the limit are passed over, still watched for order.
      if (!grid_->wants_row(row)) return;
      SheetCell cell;
      cell.kind = source == StoredCell::Number    ? SheetCell::Kind::Number
                  : source == StoredCell::Boolean ? SheetCell::Kind::Boolean
                  : source == StoredCell::Error   ? SheetCell::Kind::Error
                                                  : SheetCell::Kind::Text;
      cell.number = number;
      cell.format = format;
      cell.text = text;
      grid_->add(row, column, cell);
      return;
    }
    if (nrows_ && row > *nrows_) return;
    StoredCell c{row, column, source, format, number, shared, 0};
    if (source == StoredCell::OwnText) {
      c.text_at = static_cast<std::uint32_t>(own_text_.size());
      c.text_size = static_cast<std::uint32_t>(text.size());
      own_text_.append(text);
    }
    cells_.push_back(c);
  }

  NumberKind kind_of(std::uint16_t xf) const {
    return xf < g_.xf_kinds.size() ? g_.xf_kinds[xf] : NumberKind::Plain;
  }

  void number(std::uint32_t row, std::uint16_t column, std::uint16_t xf, double value) {
    emit(row, column, StoredCell::Number, value, kind_of(xf));
  }

  // A plain string (16-bit count, width flag, characters) into text_.
  void own_string(Records& records, std::string_view body) {
    ContinuedReader in = records.continued(body);
    const std::size_t count = in.u16();
    const bool wide = in.u8() & 1;
    scratch_.clear();
    in.chars(count, wide, scratch_);
    text_.clear();
    append_utf16(text_, scratch_);
  }

  void cell_record(Records& records, std::uint16_t type, std::string_view body) {
    switch (type) {
      case REC_NUMBER:
        string_pending_ = false;
        number(u16_at(body, 0), u16_at(body, 2), u16_at(body, 4), f64_at(body, 6));
        break;
      case REC_RK:
        string_pending_ = false;
        number(u16_at(body, 0), u16_at(body, 2), u16_at(body, 4), rk_value(u32_at(body, 6)));
        break;
      case REC_MULRK: {
        string_pending_ = false;
        const std::uint16_t row = u16_at(body, 0);
        const std::uint16_t first = u16_at(body, 2);
        // Six bytes per cell, then the last column number.
        if (body.size() < 6) fail_truncated_record();
        const std::size_t count = (body.size() - 6) / 6;
        for (std::size_t i = 0; i < count; ++i)
          number(row, static_cast<std::uint16_t>(first + i), u16_at(body, 4 + 6 * i), rk_value(u32_at(body, 6 + 6 * i)));
        break;
      }
      case REC_LABELSST: {
        string_pending_ = false;
        const std::uint32_t index = u32_at(body, 6);
        // An index past the shared strings reads as an empty cell.
        if (index < g_.sst.size()) {
          const auto [at, size] = g_.sst[index];
          emit(u16_at(body, 0), u16_at(body, 2), StoredCell::SharedText, 0, NumberKind::Plain,
               std::string_view(g_.sst_text).substr(at, size), index);
        }
        break;
      }
      case REC_LABEL:
      case REC_RSTRING: {
        // A plain string; RSTRING's formatting runs follow it and are left alone.
        string_pending_ = false;
        const std::uint32_t row = u16_at(body, 0);
        const std::uint16_t column = u16_at(body, 2);
        own_string(records, body.substr(std::min<std::size_t>(6, body.size())));
        emit(row, column, StoredCell::OwnText, 0, NumberKind::Plain, text_);
        break;
      }
      case REC_BOOLERR: {
        string_pending_ = false;
        if (body.size() < 8) fail_truncated_record();
        const bool is_error = body[7] != 0;
        emit(u16_at(body, 0), u16_at(body, 2), is_error ? StoredCell::Error : StoredCell::Boolean,
             !is_error && body[6] != 0 ? 1.0 : 0.0);
        break;
      }
      case REC_FORMULA: {
        string_pending_ = false;
        const std::uint32_t row = u16_at(body, 0);
        const std::uint16_t column = u16_at(body, 2);
        if (u16_at(body, 12) != 0xFFFF) {
          number(row, column, u16_at(body, 4), f64_at(body, 6));
          break;
        }
        // Not a number: the first result byte tells what the formula gave.
        switch (static_cast<std::uint8_t>(body[6])) {
          case 0:  // a text, stored in the STRING record that follows
            string_pending_ = true;
            pending_row_ = row;
            pending_column_ = column;
            break;
          case 1:
            emit(row, column, StoredCell::Boolean, body[8] != 0 ? 1.0 : 0.0);
            break;
          case 2:
            emit(row, column, StoredCell::Error, 0);
            break;
          default:  // 3: an empty text
            break;
        }
        break;
      }
      case REC_STRING:
        if (!string_pending_) break;
        string_pending_ = false;
        own_string(records, body);
        emit(pending_row_, pending_column_, StoredCell::OwnText, 0, NumberKind::Plain, text_);
        break;
      case REC_BLANK:
      case REC_MULBLANK:
        string_pending_ = false;
        break;
      default:
        // SHRFMLA, ARRAY and TABLE may stand between a FORMULA and its STRING; they and every
        // other record leave the pending text alone.
        break;
    }
  }

  const Globals& g_;
  std::optional<std::size_t> nrows_;
  GridBuilder* grid_ = nullptr;  // feeding directly; null when keeping cells for sorting
  std::uint32_t last_row_ = 0;
  bool out_of_order_ = false;
  std::vector<StoredCell> cells_;
  std::string own_text_;
  std::string text_;
  std::u16string scratch_;
  bool string_pending_ = false;
  std::uint32_t pending_row_ = 0;
  std::uint16_t pending_column_ = 0;
};

std::string read_whole_file(const std::string& path) {
  InputFile file(path);
  std::string bytes;
  const long long size = file.size();
  if (size > 0) bytes.reserve(static_cast<std::size_t>(size));
  char buffer[1 << 16];
  while (const std::size_t n = file.read(buffer, sizeof buffer)) bytes.append(buffer, n);
  return bytes;
}

bool starts_with_markup(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
  if (i < bytes.size() && bytes[i] == '<') return true;
  // UTF-16 text with its byte-order mark, as some programs save "xls" web pages.
  return bytes.substr(0, 4) == std::string_view("\xFF\xFE<\0", 4);
}

// The workbook stream of a file (a view of bytes or of storage), or a clear failure for files that
// are something else.
std::string_view workbook_stream(std::string_view bytes, std::string& storage) {
  if (bytes.empty()) fail("文件为空");
  if (!CompoundFile::has_signature(bytes)) {
    if (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4))
      fail("文件实际是 .xlsx 格式（扩展名不符），请把扩展名改为 .xlsx 后再试");
    if (starts_with_markup(bytes))
      fail("文件不是真正的 .xls 工作簿（内容是网页或 XML 文本，可能由其他程序导出后改了扩展名）");
    // A bare BIFF stream without the compound-file container: BIFF5 and BIFF8 begin with the
    // record 0x0809 (the version check follows), BIFF2 to BIFF4 with 0x0009, 0x0209 or 0x0409.
    if (bytes.size() >= 4 && bytes[0] == 0x09 && bytes[1] == 0x08) return bytes;
    if (bytes.size() >= 4 && bytes[0] == 0x09 && (bytes[1] == 0x00 || bytes[1] == 0x02 || bytes[1] == 0x04))
      fail(OLD_BIFF);
    fail("文件不是 .xls 工作簿（可能是改了扩展名的其他文件）");
  }
  try {
    const CompoundFile file(bytes);
    if (const std::optional<std::string_view> stream = file.root_stream("Workbook", storage)) return *stream;
    if (file.root_stream("Book", storage)) fail(OLD_BIFF);
  } catch (const SplitError& e) {
    if (std::string_view(e.what()).starts_with(READ_FAILED)) throw;
    fail(e.what());
  }
  fail("文件中没有工作簿数据（缺少 Workbook 流）");
}

}  // namespace

Table read_xls(const std::string& path, const SheetSelector& sheet, std::optional<std::size_t> nrows) {
  const std::string bytes = read_whole_file(path);
  std::string storage;
  const std::string_view stream = workbook_stream(bytes, storage);
  const Globals globals = read_globals(stream);
  std::vector<std::string> names;
  names.reserve(globals.worksheets.size());
  for (const SheetEntry& s : globals.worksheets) names.push_back(s.name);
  const std::size_t chosen = choose_sheet(names, sheet);
  SheetReader reader(globals, nrows);
  return reader.read(stream, globals.worksheets[chosen].offset);
}

}  // namespace tessaline
