// The workbook globals of a legacy workbook: the text of its code page, its formats and styles,
// its shared strings and its sheet list, read from the records at the start of the stream (and,
// in a BIFF4 workbook, the SHEETHDR records that bring its sheets).
#include "engine/workbook/xls/xls_globals.h"

#include <algorithm>

#include "engine/base/messages.h"
#include "engine/base/utf8.h"

namespace tessaline::xls {

void ByteText::set_code_page(std::uint16_t number) {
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

void ByteText::append(std::string& out, std::string_view bytes) {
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

bool ByteText::extends_ascii(unsigned code_page) {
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

bool Styles::take(std::uint16_t type, std::string_view body, Records& records, ByteText& bytes,
                  std::u16string& scratch) {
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

void Styles::clear_formats() {
  formats_.clear();
  ordinal_ = 0;
  kinds_.clear();
}

void Styles::clear_xfs() {
  xf_formats_.clear();
  kinds_.clear();
}

NumberKind Styles::of_format(std::uint16_t id) const {
  const auto found = formats_.find(id);
  NumberKind kind;
  if (biff_ >= Biff::V5) {
    // A FORMAT record overrides the built-in code; the last one wins.
    kind = classify_number_format(id, found == formats_.end() ? std::string_view() : found->second);
  } else {
    // Older files store every format they use, built-in ones too, numbered by position.
    kind =
        found == formats_.end() || found->second.empty() ? NumberKind::Plain : classify_number_format(0, found->second);
  }
  // Elapsed-time formats are read as dates in legacy workbooks.
  return kind == NumberKind::Duration ? NumberKind::DateTime : kind;
}

bool Workbook::take_setting(std::uint16_t type, std::string_view body, Records& records, std::u16string& scratch) {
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

namespace {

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

}  // namespace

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

}  // namespace tessaline::xls
