#pragma once

// The record layer of a legacy workbook stream: the record types, reading little-endian fields
// from a record body with a check that they are there, walking the records, and reading a record
// with its CONTINUE records as one sequence.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/workbook/bytes.h"

namespace tessaline::xls {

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

// BIFF5 stands for BIFF7 too: the two share every record read here.
enum class Biff { V2, V3, V4, V5, V8 };

// Inside the reader every failure is the reason alone; read_xls puts the reader's prefix in front once.
[[noreturn]] void fail(const std::string& reason);
[[noreturn]] void fail_truncated_record();
[[noreturn]] void fail_sheet_position();

inline void need(std::string_view b, std::size_t end) {
  if (end > b.size()) fail_truncated_record();
}
inline std::uint8_t u8_at(std::string_view b, std::size_t at) {
  need(b, at + 1);
  return static_cast<std::uint8_t>(b[at]);
}
inline std::uint16_t u16_at(std::string_view b, std::size_t at) {
  need(b, at + 2);
  return le16(b, at);
}
inline std::uint32_t u32_at(std::string_view b, std::size_t at) {
  need(b, at + 4);
  return le32(b, at);
}
inline double f64_at(std::string_view b, std::size_t at) {
  need(b, at + 8);
  return le_f64(b, at);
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
  void chars(std::size_t count, bool wide, std::u16string& units);
  // A BIFF8 string with a 16-bit (or 8-bit) character count, its flags, optional rich-text runs
  // and phonetic block; appends the characters to out as UTF-8.
  void string(std::string& out, bool short_count, std::u16string& scratch);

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
  ContinuedReader continued(std::string_view body);

 private:
  std::string_view stream_;
  std::size_t pos_;
};

inline bool is_bof(std::uint16_t type) {
  return type == REC_BOF || type == REC_BOF2 || type == REC_BOF3 || type == REC_BOF4;
}

// The version a BOF record stands for.
Biff version_of(std::uint16_t bof_type, std::string_view body);

}  // namespace tessaline::xls
