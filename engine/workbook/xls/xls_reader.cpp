// The legacy workbook reader. A .xls file holds a stream of BIFF records:
// - BIFF8 (Excel 97 and later) and BIFF5/BIFF7 (Excel 5 and 95): a compound file whose "Workbook"
//   or "Book" stream holds the workbook globals (date system, code page, number formats, cell
//   styles, the sheet list with each sheet's offset in the stream, the shared strings of BIFF8),
//   then one substream per sheet holding its cells;
// - BIFF2, BIFF3 and BIFF4 (Excel 2.x to 4.0): the file itself is the stream, one worksheet whose
//   settings come before its cells, or a BIFF4 workbook of several such sheets behind its globals.
// The version comes from the first BOF record. BIFF8 text is UTF-16; older text is bytes of the
// workbook's code page. Only stored values are read; formulas give the result saved with them.
#include "engine/workbook/xls/xls_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/workbook/bytes.h"
#include "engine/workbook/cell_format.h"
#include "engine/workbook/xls/compound_file.h"
#include "engine/base/files.h"
#include "engine/base/messages.h"
#include "engine/workbook/sheet_grid.h"
#include "engine/base/split_error.h"
#include "engine/base/split_hooks.h"
#include "engine/base/unicode_backend.h"
#include "engine/base/utf8.h"

namespace tessaline {

namespace {

// Record types; where versions differ, the comment names them.
constexpr std::uint16_t REC_BOF2 = 0x0009, REC_BOF3 = 0x0209, REC_BOF4 = 0x0409, REC_BOF = 0x0809;
constexpr std::uint16_t REC_EOF = 0x000A;
constexpr std::uint16_t REC_CONTINUE = 0x003C;
constexpr std::uint16_t REC_FILEPASS = 0x002F;
constexpr std::uint16_t REC_DATEMODE = 0x0022;
constexpr std::uint16_t REC_CODEPAGE = 0x0042;
constexpr std::uint16_t REC_FORMAT = 0x041E;   // BIFF4 to BIFF8
constexpr std::uint16_t REC_FORMAT2 = 0x001E;  // BIFF2, BIFF3
constexpr std::uint16_t REC_XF = 0x00E0;       // BIFF5, BIFF8
constexpr std::uint16_t REC_XF3 = 0x0243;
constexpr std::uint16_t REC_XF4 = 0x0443;
constexpr std::uint16_t REC_BOUNDSHEET = 0x0085;  // BIFF5, BIFF8
constexpr std::uint16_t REC_SHEETHDR = 0x008F;    // BIFF4 workbooks
constexpr std::uint16_t REC_SST = 0x00FC;
constexpr std::uint16_t REC_LABELSST = 0x00FD;
constexpr std::uint16_t REC_LABEL = 0x0204;
constexpr std::uint16_t REC_RSTRING = 0x00D6;
constexpr std::uint16_t REC_NUMBER = 0x0203;
constexpr std::uint16_t REC_RK = 0x027E;
constexpr std::uint16_t REC_MULRK = 0x00BD;
constexpr std::uint16_t REC_BOOLERR = 0x0205;
constexpr std::uint16_t REC_FORMULA = 0x0006;  // BIFF2, BIFF5, BIFF8
constexpr std::uint16_t REC_FORMULA3 = 0x0206;
constexpr std::uint16_t REC_FORMULA4 = 0x0406;
constexpr std::uint16_t REC_STRING = 0x0207;
constexpr std::uint16_t REC_BLANK = 0x0201;
constexpr std::uint16_t REC_MULBLANK = 0x00BE;
// BIFF2 cells.
constexpr std::uint16_t REC_BLANK2 = 0x0001;
constexpr std::uint16_t REC_INTEGER2 = 0x0002;
constexpr std::uint16_t REC_NUMBER2 = 0x0003;
constexpr std::uint16_t REC_LABEL2 = 0x0004;
constexpr std::uint16_t REC_BOOLERR2 = 0x0005;
constexpr std::uint16_t REC_STRING2 = 0x0007;

constexpr std::uint16_t SUBSTREAM_GLOBALS = 0x0005;
constexpr std::uint16_t SUBSTREAM_WORKSHEET = 0x0010;
constexpr std::uint16_t SUBSTREAM_WORKBOOK4 = 0x0100;  // the globals of a BIFF4 workbook

// The columns an output workbook can hold; a cell beyond them marks a damaged file.
constexpr std::uint32_t MAX_COLUMNS = 16384;

// BIFF5 stands for BIFF7 too: the two share every record read here.
enum class Biff { V2, V3, V4, V5, V8 };

// Inside the reader every failure is the reason alone; read_xls puts the reader's prefix in front once.
[[noreturn]] void fail(const std::string& reason) { throw SplitError(reason); }
[[noreturn]] void fail_truncated_record() { fail(messages::record_truncated()); }
[[noreturn]] void fail_sheet_position() { fail(messages::sheet_position_invalid()); }

void need(std::string_view b, std::size_t end) {
  if (end > b.size()) fail_truncated_record();
}
std::uint8_t u8_at(std::string_view b, std::size_t at) {
  need(b, at + 1);
  return static_cast<std::uint8_t>(b[at]);
}
std::uint16_t u16_at(std::string_view b, std::size_t at) {
  need(b, at + 2);
  return le16(b, at);
}
std::uint32_t u32_at(std::string_view b, std::size_t at) {
  need(b, at + 4);
  return le32(b, at);
}
double f64_at(std::string_view b, std::size_t at) {
  need(b, at + 8);
  return le_f64(b, at);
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

// The byte strings of BIFF2 to BIFF7 in the workbook's code page, as UTF-8.
class ByteText {
 public:
  // The number of a CODEPAGE record.
  void set_code_page(std::uint16_t number) {
    switch (number) {
      case 367:    // ASCII: the common superset keeps any stray byte
      case 1200:   // UTF-16 says nothing about byte strings
      case 32769:  // Windows Latin 1, as BIFF2 and BIFF3 number it
        code_page_ = 1252;
        break;
      case 32768:  // Mac Roman, as BIFF2 and BIFF3 number it
        code_page_ = 10000;
        break;
      default:
        code_page_ = number;
    }
  }
  void append(std::string& out, std::string_view bytes) {
    if (extends_ascii(code_page_) &&
        std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      out.append(bytes);  // ASCII reads alike in every code page that extends it
      return;
    }
    if (!converter_ || opened_ != code_page_) {
      converter_ = std::make_unique<unicode_backend::CodePage>(code_page_);
      opened_ = code_page_;
    }
    if (!converter_->available()) fail(messages::unknown_code_page(code_page_));
    units_.clear();
    converter_->decode(bytes, units_);
    append_utf16(out, units_);
  }

 private:
  // False for the code pages whose text may be bytes below 0x80 that are no ASCII: escape
  // sequences (ISO-2022, HZ, UTF-7) or UTF-32.
  static bool extends_ascii(unsigned code_page) {
    switch (code_page) {
      case 12000:
      case 12001:
      case 50220:
      case 50221:
      case 50222:
      case 50225:
      case 50227:
      case 52936:
      case 65000:
        return false;
      default:
        return true;
    }
  }

  unsigned code_page_ = 1252;  // what Excel assumes without a CODEPAGE record
  unsigned opened_ = 0;
  std::unique_ptr<unicode_backend::CodePage> converter_;
  std::u16string units_;
};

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
        units.push_back(wide ? static_cast<char16_t>(le16(part, pos_ + i * 2))
                             : static_cast<char16_t>(static_cast<unsigned char>(part[pos_ + i])));
      }
      pos_ += take * width;
      count -= take;
    }
  }
  // A BIFF8 string with a 16-bit (or 8-bit) character count, its flags, optional rich-text runs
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
  std::size_t position() const { return pos_; }
  // The next record, or false at the end of the stream.
  bool next(std::uint16_t& type, std::string_view& body) {
    if (pos_ + 4 > stream_.size()) return false;
    type = le16(stream_, pos_);
    const std::size_t length = le16(stream_, pos_ + 2);
    if (pos_ + 4 + length > stream_.size()) fail_truncated_record();
    body = stream_.substr(pos_ + 4, length);
    pos_ += 4 + length;
    return true;
  }
  // body and the CONTINUE records right after it.
  ContinuedReader continued(std::string_view body) {
    std::vector<std::string_view> parts{body};
    while (pos_ + 4 <= stream_.size() && le16(stream_, pos_) == REC_CONTINUE) {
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

bool is_bof(std::uint16_t type) { return type == REC_BOF || type == REC_BOF2 || type == REC_BOF3 || type == REC_BOF4; }

// The version a BOF record stands for.
Biff version_of(std::uint16_t bof_type, std::string_view body) {
  switch (bof_type) {
    case REC_BOF2:
      return Biff::V2;
    case REC_BOF3:
      return Biff::V3;
    case REC_BOF4:
      return Biff::V4;
    default:
      break;
  }
  // BIFF5 and BIFF7 write 0x0500; BIFF8 0x0600, and a few writers leave the field at zero.
  const std::uint16_t version = u16_at(body, 0);
  return version != 0 && version < 0x0600 ? Biff::V5 : Biff::V8;
}

// The number formats and cell styles in force, and what each style makes of a number.
class Styles {
 public:
  explicit Styles(Biff biff) : biff_(biff) {}
  // Takes a FORMAT or XF record (of any version); false for other records.
  bool take(std::uint16_t type, std::string_view body, Records& records, ByteText& bytes, std::u16string& scratch) {
    switch (type) {
      case REC_FORMAT:
      case REC_FORMAT2: {
        std::string code;
        if (biff_ == Biff::V8) {
          ContinuedReader in = records.continued(body);
          const std::uint16_t id = in.u16();
          in.string(code, false, scratch);
          formats_[id] = std::move(code);
        } else {
          // BIFF5 gives the id; older versions number the formats in the order they come.
          const std::size_t at = type == REC_FORMAT ? 2 : 0;
          const std::uint16_t id = biff_ == Biff::V5 ? u16_at(body, 0) : static_cast<std::uint16_t>(ordinal_++);
          const std::size_t length = u8_at(body, at);
          need(body, at + 1 + length);
          bytes.append(code, body.substr(at + 1, length));
          formats_[id] = std::move(code);
        }
        kinds_.clear();
        return true;
      }
      case REC_XF:
        xf_formats_.push_back(u16_at(body, 2));
        kinds_.clear();
        return true;
      case REC_XF3:
      case REC_XF4:
        xf_formats_.push_back(u8_at(body, 1));
        kinds_.clear();
        return true;
      default:
        return false;
    }
  }
  // Starts over, for a BIFF4 sheet that brings formats (or styles) of its own.
  void clear_formats() {
    formats_.clear();
    ordinal_ = 0;
    kinds_.clear();
  }
  void clear_xfs() {
    xf_formats_.clear();
    kinds_.clear();
  }

  NumberKind of_xf(std::uint16_t xf) {
    if (kinds_.empty() && !xf_formats_.empty()) {
      kinds_.reserve(xf_formats_.size());
      for (std::uint16_t id : xf_formats_) kinds_.push_back(of_format(id));
    }
    return xf < kinds_.size() ? kinds_[xf] : NumberKind::Plain;
  }

  NumberKind of_format(std::uint16_t id) const {
    const auto found = formats_.find(id);
    NumberKind kind;
    if (biff_ >= Biff::V5) {
      // A FORMAT record overrides the built-in code; the last one wins.
      kind = classify_number_format(id, found == formats_.end() ? std::string_view() : found->second);
    } else {
      // Older files store every format they use, built-in ones too, numbered by position.
      kind = found == formats_.end() || found->second.empty() ? NumberKind::Plain
                                                              : classify_number_format(0, found->second);
    }
    // Elapsed-time formats are read as dates in legacy workbooks.
    return kind == NumberKind::Duration ? NumberKind::DateTime : kind;
  }

 private:
  Biff biff_;
  std::map<std::uint16_t, std::string> formats_;
  std::size_t ordinal_ = 0;
  std::vector<std::uint16_t> xf_formats_;
  std::vector<NumberKind> kinds_;  // per XF, made when first needed
};

struct SheetEntry {
  std::string name;
  std::size_t offset;  // of its BOF record in the stream
};

// What the workbook globals say.
struct Workbook {
  explicit Workbook(Biff v) : biff(v), styles(v) {}
  Biff biff;
  bool date1904 = false;
  ByteText bytes;
  Styles styles;
  std::vector<SheetEntry> worksheets;
  std::string sst_text;                                      // every shared string, one after the other
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sst;  // offset and length in sst_text

  std::string_view shared(std::size_t index) const {
    const auto [at, size] = sst[index];
    return std::string_view(sst_text).substr(at, size);
  }
  std::size_t sst_bytes() const { return sst_text.size() + sst.size() * sizeof(sst[0]); }

  // Takes a record that sets the workbook's encryption, date system, code page or styles; false
  // for any other record.
  bool take_setting(std::uint16_t type, std::string_view body, Records& records, std::u16string& scratch) {
    switch (type) {
      case REC_FILEPASS:
        fail(messages::encrypted_xls());
      case REC_DATEMODE:
        date1904 = u16_at(body, 0) == 1;
        return true;
      case REC_CODEPAGE:
        bytes.set_code_page(u16_at(body, 0));
        return true;
      default:
        return styles.take(type, body, records, bytes, scratch);
    }
  }
};

void read_sst(ContinuedReader& in, Workbook& wb, const MemoryLimit& memory) {
  in.u32();  // total references
  const std::uint32_t unique = in.u32();
  std::u16string scratch;
  wb.sst.reserve(std::min<std::uint32_t>(unique, 1u << 20));
  for (std::uint32_t i = 0; i < unique && !in.at_end(); ++i) {
    const std::size_t begin = wb.sst_text.size();
    in.string(wb.sst_text, false, scratch);
    wb.sst.emplace_back(static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(wb.sst_text.size() - begin));
    if (wb.sst_bytes() > memory.bytes) fail(memory.message);
  }
}

// One sheet of a BIFF4 workbook: a SHEETHDR record (body: its size and name) followed by its
// substream, which records is left past.
void read_sheet_header(std::string_view body, Records& records, Workbook& wb) {
  const std::size_t length = u8_at(body, 4);
  need(body, 5 + length);
  std::string name;
  wb.bytes.append(name, body.substr(5, length));
  const std::size_t offset = records.position();
  std::uint16_t type;
  if (!records.next(type, body) || !is_bof(type)) fail_sheet_position();
  if (u16_at(body, 2) == SUBSTREAM_WORKSHEET) wb.worksheets.push_back({std::move(name), offset});
  for (int depth = 1; depth > 0 && records.next(type, body);) {
    if (is_bof(type)) ++depth;
    else if (type == REC_EOF) --depth;
  }
}

// Reads the globals at the start of the stream. single_sheet_name names the sheet of a stream
// that is one worksheet (BIFF2 to BIFF4), which stores no name.
Workbook read_globals(std::string_view stream, const std::string& single_sheet_name, const MemoryLimit& memory) {
  Records records(stream, 0);
  std::uint16_t type = 0;
  std::string_view body;
  if (!records.next(type, body) || !is_bof(type)) fail(messages::no_bof_record());
  Workbook wb(version_of(type, body));
  const std::uint16_t substream = u16_at(body, 2);
  std::u16string scratch;

  if (substream == SUBSTREAM_WORKSHEET) {
    // One worksheet: its settings come before its cells and are read with them, but the date
    // system and code page must be known before.
    wb.worksheets.push_back({single_sheet_name, 0});
    while (records.next(type, body) && type != REC_EOF) {
      if (type == REC_FILEPASS || type == REC_DATEMODE || type == REC_CODEPAGE)
        wb.take_setting(type, body, records, scratch);
    }
    return wb;
  }
  if (substream != SUBSTREAM_GLOBALS && substream != SUBSTREAM_WORKBOOK4) {
    return wb;  // a chart or macro sheet alone: no worksheet
  }

  std::vector<std::pair<std::string, std::size_t>> raw_sheets;  // BIFF5 names are decoded at the end
  while (records.next(type, body)) {
    if (type == REC_EOF) break;
    if (wb.take_setting(type, body, records, scratch)) continue;
    if (type == REC_SHEETHDR && substream == SUBSTREAM_WORKBOOK4) {
      // The sheets of a BIFF4 workbook come either inside its globals, before their EOF, or after it.
      read_sheet_header(body, records, wb);
    } else if (type == REC_BOUNDSHEET && wb.biff >= Biff::V5) {
      const std::uint32_t offset = u32_at(body, 0);
      // Only worksheets count; chart sheets, macro sheets and modules do not.
      if (u8_at(body, 5) != 0) continue;
      std::string name;
      if (wb.biff == Biff::V8) {
        ContinuedReader in({body.substr(6)});
        in.string(name, true, scratch);
      } else {
        const std::size_t length = u8_at(body, 6);
        need(body, 7 + length);
        name = body.substr(7, length);
      }
      raw_sheets.emplace_back(std::move(name), offset);
    } else if (type == REC_SST && wb.biff == Biff::V8) {
      ContinuedReader in = records.continued(body);
      read_sst(in, wb, memory);
    }
  }
  if (substream == SUBSTREAM_WORKBOOK4) {
    while (records.next(type, body)) {
      if (type == REC_SHEETHDR) read_sheet_header(body, records, wb);
    }
    return wb;
  }
  for (auto& [name, offset] : raw_sheets) {
    if (wb.biff == Biff::V8) {
      wb.worksheets.push_back({std::move(name), offset});
    } else {
      std::string decoded;
      wb.bytes.append(decoded, name);
      wb.worksheets.push_back({std::move(decoded), offset});
    }
  }
  return wb;
}

// Reads the cell records of one worksheet substream into a Table. Sheets store their rows in
// ascending order almost always, so cells go straight to the grid; when a row comes after a later
// one, the sheet is read again with every cell held and sorted by row.
class SheetReader {
 public:
  // memory bounds the shared strings and the table together.
  SheetReader(Workbook& wb, std::optional<std::size_t> nrows, const MemoryLimit& memory, RowSink* stream)
      : wb_(wb),
        styles_(wb.styles),
        stream_(stream),
        nrows_(nrows),
        table_limit_{memory.bytes - std::min(memory.bytes, wb.sst_bytes()), memory.message} {}

  Table read(std::string_view stream, std::size_t offset) {
    GridBuilder direct(wb_.date1904, nrows_, stream_);
    direct.limit_memory(table_limit_);
    grid_ = &direct;
    if (walk(stream, offset)) return direct.finish();

    grid_ = nullptr;
    walk(stream, offset);
    held_.sort_by_row();
    GridBuilder sorted(wb_.date1904, nrows_, stream_);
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
  void error(std::uint32_t row, std::uint32_t column) {
    SheetCell cell;
    cell.kind = SheetCell::Kind::Error;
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
        error(row, column);
        break;
      default:
        break;  // 3: an empty text
    }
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
        own_string(records, body, 6, false);
        text(u16_at(body, 0), u16_at(body, 2));
        break;
      case REC_BOOLERR:
        string_pending_ = false;
        if (u8_at(body, 7) != 0) error(u16_at(body, 0), u16_at(body, 2));
        else truth(u16_at(body, 0), u16_at(body, 2), u8_at(body, 6) != 0);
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
        own_string(records, body, 7, true);
        text(u16_at(body, 0), u16_at(body, 2));
        break;
      case REC_BOOLERR2:
        string_pending_ = false;
        if (u8_at(body, 8) != 0) error(u16_at(body, 0), u16_at(body, 2));
        else truth(u16_at(body, 0), u16_at(body, 2), u8_at(body, 7) != 0);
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

// The record stream of a file (a view of bytes or of storage), or a clear failure for files that
// are something else.
std::string_view workbook_stream(std::string_view bytes, std::string& storage) {
  if (bytes.empty()) fail(messages::xls_empty_file());
  if (!CompoundFile::has_signature(bytes)) {
    if (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4)) fail(messages::xlsx_named_xls());
    if (starts_with_markup(bytes)) fail(messages::xls_is_web_page());
    // A bare BIFF stream: BIFF2 to BIFF4 files always are one, BIFF5 and BIFF8 sometimes.
    if (bytes.size() >= 4 && is_bof(le16(bytes, 0))) return bytes;
    fail(messages::not_an_xls_file());
  }
  const CompoundFile file(bytes);
  // BIFF8 names its stream "Workbook", BIFF5 and BIFF7 "Book"; the BOF record tells the version.
  for (const char* name : {"Workbook", "Book"})
    if (const std::optional<std::string_view> stream = file.root_stream(name, storage)) return *stream;
  fail(messages::no_workbook_stream());
}

// Runs read, giving its failures the reader's prefix.
template <class Read>
auto with_prefix(Read read) {
  try {
    return read();
  } catch (const SplitError& e) {
    throw SplitError(messages::unreadable_xls(e.what()));
  }
}

}  // namespace

Table read_xls(const std::string& path, const SheetSelector& sheet, std::optional<std::size_t> nrows,
               std::size_t memory_limit_mb, RowSink* rows) {
  const MemoryLimit memory{memory_limit_mb << 20,
                           messages::xls_table_over_memory_limit(file_name_of(path), memory_limit_mb)};
  const std::string bytes = read_whole_file(path);
  std::string storage;
  std::string_view stream;
  std::unique_ptr<Workbook> wb = with_prefix([&] {
    stream = workbook_stream(bytes, storage);
    return std::make_unique<Workbook>(read_globals(stream, stem_of(path), memory));
  });
  std::vector<std::string> names;
  names.reserve(wb->worksheets.size());
  for (const SheetEntry& s : wb->worksheets) names.push_back(s.name);
  const std::size_t chosen = choose_sheet(names, sheet);
  return with_prefix([&] { return SheetReader(*wb, nrows, memory, rows).read(stream, wb->worksheets[chosen].offset); });
}

}  // namespace tessaline
