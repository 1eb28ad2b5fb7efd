// The record layer of a legacy workbook stream: walking its records, reading a record with its
// CONTINUE records as one sequence, and the version a BOF record stands for.
#include "engine/workbook/xls/biff_records.h"

#include <algorithm>

#include "engine/base/messages.h"
#include "engine/base/split_error.h"
#include "engine/base/utf8.h"

namespace tessaline::xls {

void fail(const std::string& reason) { throw SplitError(reason); }
void fail_truncated_record() { fail(messages::record_truncated()); }
void fail_sheet_position() { fail(messages::sheet_position_invalid()); }

void ContinuedReader::chars(std::size_t count, bool wide, std::u16string& units) {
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

void ContinuedReader::string(std::string& out, bool short_count, std::u16string& scratch) {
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

ContinuedReader Records::continued(std::string_view body) {
  std::vector<std::string_view> parts{body};
  while (pos_ + 4 <= stream_.size() && le16(stream_, pos_) == REC_CONTINUE) {
    std::uint16_t type;
    std::string_view more;
    next(type, more);
    parts.push_back(more);
  }
  return ContinuedReader(std::move(parts));
}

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

}  // namespace tessaline::xls
