#pragma once

// The workbook globals of a legacy workbook: its version, date system and code page, its number
// formats and cell styles, its shared strings (BIFF8) and the list of its worksheets, read from the
// records before the sheets' substreams.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/unicode_backend.h"
#include "engine/workbook/cell_format.h"
#include "engine/workbook/sheet_grid.h"
#include "engine/workbook/xls/biff_records.h"

namespace tessaline::xls {

// The byte strings of BIFF2 to BIFF7 in the workbook's code page, as UTF-8.
class ByteText {
 public:
  // The number of a CODEPAGE record.
  void set_code_page(std::uint16_t number);
  void append(std::string& out, std::string_view bytes);

 private:
  // False for the code pages whose text may be bytes below 0x80 that are no ASCII: escape
  // sequences (ISO-2022, HZ, UTF-7) or UTF-32.
  static bool extends_ascii(unsigned code_page);

  unsigned code_page_ = 1252;  // what Excel assumes without a CODEPAGE record
  unsigned opened_ = 0;
  std::unique_ptr<unicode_backend::CodePage> converter_;
  std::u16string units_;
};

// The number formats and cell styles in force, and what each style makes of a number.
class Styles {
 public:
  explicit Styles(Biff biff) : biff_(biff) {}
  // Takes a FORMAT or XF record (of any version); false for other records.
  bool take(std::uint16_t type, std::string_view body, Records& records, ByteText& bytes, std::u16string& scratch);
  // Starts over, for a BIFF4 sheet that brings formats (or styles) of its own.
  void clear_formats();
  void clear_xfs();

  NumberKind of_xf(std::uint16_t xf) {
    if (kinds_.empty() && !xf_formats_.empty()) {
      kinds_.reserve(xf_formats_.size());
      for (std::uint16_t id : xf_formats_) kinds_.push_back(of_format(id));
    }
    return xf < kinds_.size() ? kinds_[xf] : NumberKind::Plain;
  }

  NumberKind of_format(std::uint16_t id) const;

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
  bool take_setting(std::uint16_t type, std::string_view body, Records& records, std::u16string& scratch);
};

// Reads the globals at the start of the stream. single_sheet_name names the sheet of a stream
// that is one worksheet (BIFF2 to BIFF4), which stores no name. memory bounds the shared strings.
Workbook read_globals(std::string_view stream, const std::string& single_sheet_name, const MemoryLimit& memory);

}  // namespace tessaline::xls
