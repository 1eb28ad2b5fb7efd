/*
 * Splits one input file, or estimates how many files the split would write. Both operations run
 * inside guarded, which checks the path first and turns a failed allocation into a SplitError, and
 * then go to a helper that picks the routine from the mode text and the input's family. The
 * estimate reads the input itself to count rows or group sizes, and writes no output. Anything
 * that is not delimited text is handled as a workbook, and only there does the sheet selector
 * matter.
 */
#include "engine/dispatch.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "engine/csv_reader.h"
#include "engine/files.h"
#include "engine/split_by_column.h"
#include "engine/split_by_column_then_rows.h"
#include "engine/split_by_rows.h"
#include "engine/split_core.h"
#include "engine/split_error.h"
#include "engine/workbook.h"

namespace tessaline {

// The flush after each line lets a process reading through a pipe see it at once instead of when
// the stdio buffer fills.
void stdout_sink(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

namespace {

// Runs one operation on one input; a failure to get memory reads in the user's language.
template <typename Work>
auto guarded(const std::string& path, const char* what, Work work) {
  // The path check sits inside the try so that running out of memory there is reported the same
  // way. Other exceptions, SplitError included, pass through unchanged.
  try {
    require_regular_file(path);
    return work();
  } catch (const std::bad_alloc&) {
    throw SplitError("内存不足：无法完成文件 " + file_name_of(path) + " 的" + what);
  }
}

std::vector<std::string> split_by_family(const std::string& path, const std::string& mode,
                                         const std::string& col_input, long long rows_per_file,
                                         long long header_rows, const SheetSelector& sheet, const LogSink& log) {
  const bool text = family_of(path) == Family::DelimitedText;
  // Column mode takes neither rows_per_file nor header_rows, so values given for them have no
  // effect here.
  if (mode == MODE_COL)
    return text ? split_csv_by_column(path, col_input, log) : split_excel_by_column(path, col_input, sheet, log);
  if (mode == MODE_ROWS)
    return text ? split_csv_rows(path, rows_per_file, header_rows, log)
                : split_excel_rows(path, rows_per_file, header_rows, sheet, log);
  if (mode == MODE_COL_THEN_ROWS)
    return text ? split_by_col_then_rows_csv(path, col_input, rows_per_file, header_rows, log)
                : split_by_col_then_rows_excel(path, col_input, rows_per_file, header_rows, sheet, log);
  throw SplitError("未知模式");
}

}  // namespace

std::vector<std::string> split_one_file_by_mode(const std::string& path, const std::string& mode,
                                                const std::string& col_input, long long rows_per_file,
                                                long long header_rows, const SheetSelector& sheet,
                                                const LogSink& log) {
  return guarded(path, "拆分",
                 [&] { return split_by_family(path, mode, col_input, rows_per_file, header_rows, sheet, log); });
}

std::vector<std::string> split_one_file_by_mode(const std::string& path, const SplitSettings& s, const LogSink& log) {
  return split_one_file_by_mode(path, s.mode, s.col_input, s.rows_per_file, s.header_rows, s.sheet, log);
}

std::vector<std::string> split_one_file_by_mode(const std::string& path, const SplitSettings& s, const LogSink& log,
                                                const SplitHooks& hooks) {
  // Must be a named local: it has to live until the nested call returns, while an unnamed
  // temporary would be destroyed before the split began.
  const BatchScope batch(hooks.batch);
  return split_one_file_by_mode(path, s, log);
}

namespace {

std::size_t resolve_or_fail(const Table& table, const std::string& col_input) {
  const auto column = _resolve_column(table, col_input);
  if (!column) throw SplitError("未找到列：" + col_input);
  return *column;
}

// An estimate is at least 1, so an input with no body rows or no groups still counts as one
// output.
long long as_count(std::size_t n) { return static_cast<long long>(std::max<std::size_t>(1, n)); }

long long estimate_by_family(const std::string& path, const std::string& mode, const std::string& col_input,
                             long long rows_per_file, long long header_rows, const SheetSelector& sheet) {
  const bool text = family_of(path) == Family::DelimitedText;
  if (mode == MODE_ROWS) {
    // Checked while the values are still signed: cast to std::size_t, a header_rows of -1 would
    // become the largest possible count.
    check_row_settings(rows_per_file, header_rows);
    const auto h = static_cast<std::size_t>(header_rows);
    std::size_t body_rows;
    if (text) {
      body_rows = count_csv_rows(path, pick_csv_encoding(path), h);
    } else {
      const Table table = excel_read(path, sheet);
      // Compared before subtracting because the counts are unsigned: 3 rows with h = 5 gives 0,
      // not a wrapped huge number.
      body_rows = table.row_count() > h ? table.row_count() - h : 0;
    }
    return as_count(part_count(body_rows, static_cast<std::size_t>(rows_per_file)));
  }
  if (mode == MODE_COL || mode == MODE_COL_THEN_ROWS) {
    const bool parts = mode == MODE_COL_THEN_ROWS;
    if (parts) check_row_settings(rows_per_file, header_rows);
    // Header rows are set aside only when groups are cut into parts; plain column mode groups from
    // the first data row.
    const std::size_t h = parts ? static_cast<std::size_t>(header_rows) : 0;
    std::vector<std::size_t> group_sizes;
    if (text) {
      // Only the number of rows per value is kept, not the rows.
      const PartitionedBody body = csv_read_partitioned(
          path, pick_csv_encoding(path), h,
          [&](const std::vector<ColumnName>& names) { return _resolve_column(names, col_input); },
          /*keep_rows=*/false);
      // The column is resolved during the read, from the names found there, so a column that does
      // not exist is noticed only afterwards.
      if (!body.column) throw SplitError("未找到列：" + col_input);
      group_sizes = body.row_counts;
    } else {
      const Table table = excel_read(path, sheet);
      const std::size_t column = resolve_or_fail(table, col_input);
      // The start row is capped at the table's end, so a header count larger than the table leaves
      // an empty body.
      for (const auto& rows : group_rows(table, column, std::min(h, table.row_count())).rows)
        group_sizes.push_back(rows.size());
    }
    if (!parts) return as_count(group_sizes.size());
    std::size_t total = 0;
    // Parts are counted group by group because a file never mixes groups here; each group adds at
    // least 1.
    for (const std::size_t g : group_sizes)
      total += std::max<std::size_t>(1, part_count(g, static_cast<std::size_t>(rows_per_file)));
    return as_count(total);
  }
  // An unknown mode is estimated as 1 without reading the input, whereas split_by_family throws
  // for it.
  return 1;
}

}  // namespace

long long estimate_outputs_for_file(const std::string& path, const std::string& mode, const std::string& col_input,
                                    long long rows_per_file, long long header_rows, const SheetSelector& sheet) {
  return guarded(path, "估算",
                 [&] { return estimate_by_family(path, mode, col_input, rows_per_file, header_rows, sheet); });
}

}  // namespace tessaline
