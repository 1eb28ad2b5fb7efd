// The legacy workbook reader. A .xls file holds a stream of BIFF records:
// - BIFF8 (Excel 97 and later) and BIFF5/BIFF7 (Excel 5 and 95): a compound file whose "Workbook"
//   or "Book" stream holds the workbook globals (date system, code page, number formats, cell
//   styles, the sheet list with each sheet's offset in the stream, the shared strings of BIFF8),
//   then one substream per sheet holding its cells;
// - BIFF2, BIFF3 and BIFF4 (Excel 2.x to 4.0): the file itself is the stream, one worksheet whose
//   settings come before its cells, or a BIFF4 workbook of several such sheets behind its globals.
// The version comes from the first BOF record. BIFF8 text is UTF-16; older text is bytes of the
// workbook's code page. Only stored values are read; formulas give the result saved with them.
// This file holds the entry point: it tells a .xls file from what else may bear the name, finds the
// record stream and reads the chosen sheet. The records are walked in biff_records, the globals
// read in xls_globals, the cells in xls_cells.
#include "engine/workbook/xls/xls_reader.h"

#include <memory>
#include <string_view>
#include <vector>

#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/messages.h"
#include "engine/base/split_error.h"
#include "engine/workbook/bytes.h"
#include "engine/workbook/sheet_grid.h"
#include "engine/workbook/xls/biff_records.h"
#include "engine/workbook/xls/compound_file.h"
#include "engine/workbook/xls/xls_cells.h"
#include "engine/workbook/xls/xls_globals.h"

namespace tessaline {

namespace {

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
  if (bytes.empty()) xls::fail(messages::xls_empty_file());
  if (!CompoundFile::has_signature(bytes)) {
    if (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4)) xls::fail(messages::xlsx_named_xls());
    if (starts_with_markup(bytes)) xls::fail(messages::xls_is_web_page());
    // A bare BIFF stream: BIFF2 to BIFF4 files always are one, BIFF5 and BIFF8 sometimes.
    if (bytes.size() >= 4 && xls::is_bof(le16(bytes, 0))) return bytes;
    xls::fail(messages::not_an_xls_file());
  }
  const CompoundFile file(bytes);
  // BIFF8 names its stream "Workbook", BIFF5 and BIFF7 "Book"; the BOF record tells the version.
  for (const char* name : {"Workbook", "Book"})
    if (const std::optional<std::string_view> stream = file.root_stream(name, storage)) return *stream;
  xls::fail(messages::no_workbook_stream());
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
               std::size_t memory_limit_mb, RowSink* rows, CellTypes types) {
  const MemoryLimit memory{memory_limit_mb << 20,
                           messages::xls_table_over_memory_limit(file_name_of(path), memory_limit_mb)};
  const std::string bytes = read_whole_file(path);
  std::string storage;
  std::string_view stream;
  std::unique_ptr<xls::Workbook> wb = with_prefix([&] {
    stream = workbook_stream(bytes, storage);
    return std::make_unique<xls::Workbook>(xls::read_globals(stream, stem_of(path), memory));
  });
  std::vector<std::string> names;
  names.reserve(wb->worksheets.size());
  for (const xls::SheetEntry& s : wb->worksheets) names.push_back(s.name);
  const std::size_t chosen = choose_sheet(names, sheet);
  return with_prefix(
      [&] { return xls::read_sheet_cells(*wb, stream, wb->worksheets[chosen].offset, nrows, memory, rows, types); });
}

}  // namespace tessaline
