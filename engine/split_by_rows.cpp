/*
 * Cuts the body of a CSV file or worksheet into parts of rows_per_file rows, each led by the same
 * header block. Part names carry the total, so the body is counted before the first part is
 * written. The CSV path goes through the file separately for header, count and chunks, and checks
 * that the count still holds; the worksheet path cuts one table by row numbers. An empty body
 * still gives one output.
 */
#include "engine/split_by_rows.h"

#include <algorithm>

#include "engine/csv_reader.h"
#include "engine/files.h"
#include "engine/naming.h"
#include "engine/split_core.h"
#include "engine/split_error.h"
#include "engine/split_hooks.h"
#include "engine/workbook.h"

namespace tessaline {

namespace {

// Goes into the log line after the file name, not into the name itself.
constexpr std::string_view kHeaderOnlyNote = " (仅表头)";

// The single part of an empty body: the header block alone.
std::vector<std::string> write_header_only(const Table& table, std::size_t header_rows, const std::string& path,
                                           const std::string& folder, const OutputFamily& family,
                                           std::string_view tag, const LogSink& log) {
  RowSequence rows;
  // The CSV path passes a table of header rows, the worksheet path the whole sheet; the cap serves
  // both when there are fewer rows than header_rows.
  rows.append(table, 0, std::min(header_rows, table.row_count()));
  std::vector<std::string> written;
  write_output(family, table.column_names(), rows, folder, build_part_name(stem_of(path), 1, 1, family.ext), tag, path,
               log, written, kHeaderOnlyNote);
  return written;
}

}  // namespace

std::vector<std::string> split_csv_rows(const std::string& path, long long rows_per_file, long long header_rows,
                                        const LogSink& log) {
  check_row_settings(rows_per_file, header_rows);
  const auto n = static_cast<std::size_t>(rows_per_file);
  const auto h = static_cast<std::size_t>(header_rows);
  const std::string encoding = pick_csv_encoding(path);
  const Table header = csv_read(path, encoding, FirstRowsForm{h});
  // A separate pass over the file, because the total must be known when part 1 is named.
  const std::size_t body_rows = count_csv_rows(path, encoding, h);
  const std::string folder = ensure_outdir(path);
  const OutputFamily family = csv_output();
  if (body_rows == 0) return write_header_only(header, h, path, folder, family, "[CSV]", log);

  const std::size_t total = part_count(body_rows, n);
  const std::string stem = stem_of(path);
  std::vector<std::string> written;
  std::size_t k = 0;
  csv_read(path, encoding, ChunkedForm{h, n}, [&](Table& chunk) {
    // The total comes from an earlier pass, so a file that grew meanwhile can yield more chunks.
    // Throwing before the write avoids a part numbered above its total.
    if (++k > total) throw SplitError("文件 " + file_name_of(path) + " 在拆分过程中发生了变化，请重新拆分");
    // Passes the parts already finished, since k has just been raised. A stop is thrown here,
    // between parts, so it does not cut an output short.
    watch_writing(k - 1, total);
    RowSequence rows;
    rows.append(header);
    rows.append(chunk);
    write_output(family, header.column_names(), rows, folder,
                 build_part_name(stem, static_cast<long long>(k), static_cast<long long>(total), family.ext), "[CSV]",
                 path, log, written);
  });
  // Catches the file that shrank since the count: the parts already written bear too high a total,
  // so the split must not pass as complete.
  if (k != total) throw SplitError("文件 " + file_name_of(path) + " 在拆分过程中发生了变化，请重新拆分");
  return written;
}

std::vector<std::string> split_excel_rows(const std::string& path, long long rows_per_file, long long header_rows,
                                          const SheetSelector& sheet, const LogSink& log) {
  check_row_settings(rows_per_file, header_rows);
  const auto n = static_cast<std::size_t>(rows_per_file);
  const auto h = static_cast<std::size_t>(header_rows);
  const Table table = excel_read(path, sheet);
  const std::string folder = ensure_outdir(path);
  const OutputFamily family = excel_output(sheet);
  const std::size_t header_count = std::min(h, table.row_count());
  const std::size_t body_rows = table.row_count() - header_count;
  if (body_rows == 0) return write_header_only(table, h, path, folder, family, "[Excel]", log);

  const std::size_t total = part_count(body_rows, n);
  const std::string stem = stem_of(path);
  std::vector<std::string> written;
  for (std::size_t k = 1; k <= total; ++k) {
    // With the default reading share of 0.5, starting part 3 of 4 reports 0.5 + 0.5 * 2 / 4 =
    // 0.75.
    watch_writing(k - 1, total);
    // With 1 header row, n = 4 and 10 rows in the table, part 3 starts at row 1 + 2 * 4 = 9 and
    // takes min(4, 1) = 1 row.
    const std::size_t first = header_count + (k - 1) * n;
    RowSequence rows;
    rows.append(table, 0, header_count);
    rows.append(table, first, std::min(n, table.row_count() - first));
    write_output(family, table.column_names(), rows, folder,
                 build_part_name(stem, static_cast<long long>(k), static_cast<long long>(total), family.ext), "[Excel]",
                 path, log, written);
  }
  return written;
}

}  // namespace tessaline
