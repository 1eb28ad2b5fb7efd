/*
 * Splits by the values of a column first, then cuts each group into parts of at most rows_per_file
 * rows, each led by the header block. The CSV path reads the header rows and the grouped body
 * separately; the worksheet path takes both from one table. write_group_parts does the cutting and
 * naming for both.
 */
#include "engine/split_by_column_then_rows.h"

#include <algorithm>

#include "engine/csv_reader.h"
#include "engine/files.h"
#include "engine/split_core.h"
#include "engine/split_error.h"
#include "engine/workbook.h"

namespace tessaline {

std::vector<std::string> split_by_col_then_rows_csv(const std::string& path, const std::string& col_input,
                                                    long long rows_per_file, long long header_rows,
                                                    const LogSink& log) {
  // Must come before the casts to std::size_t: a header_rows of -1 would otherwise become a huge
  // count.
  check_row_settings(rows_per_file, header_rows);
  const auto h = static_cast<std::size_t>(header_rows);
  const std::string encoding = pick_csv_encoding(path);
  const Table header = csv_read(path, encoding, FirstRowsForm{h});
  const PartitionedBody body = csv_read_partitioned(path, encoding, h, [&](const std::vector<ColumnName>& names) {
    return _resolve_column(names, col_input);
  });
  if (!body.column) throw SplitError("文件 " + file_name_of(path) + " 未找到列：" + col_input);
  std::vector<ValueGroup> groups;
  for (std::size_t g = 0; g < body.groups.size(); ++g) groups.push_back({body.values[g], &body.groups[g]});
  // Passes the rows actually read, not h, since a file shorter than its header setting yields
  // fewer.
  return write_group_parts(header, header.row_count(), groups, static_cast<std::size_t>(rows_per_file), path,
                           csv_output(), "[CSV/按列+按行]", log);
}

std::vector<std::string> split_by_col_then_rows_excel(const std::string& path, const std::string& col_input,
                                                      long long rows_per_file, long long header_rows,
                                                      const SheetSelector& sheet, const LogSink& log) {
  check_row_settings(rows_per_file, header_rows);
  const Table table = excel_read(path, sheet);
  const auto column = _resolve_column(table, col_input);
  if (!column)
    throw SplitError("文件 " + file_name_of(path) + "（工作表 " + sheet.to_string() + "）未找到列：" + col_input);
  // Capped for a sheet with fewer rows than header_rows; grouping then starts at the end of the
  // table and finds no rows.
  const std::size_t header_count = std::min(static_cast<std::size_t>(header_rows), table.row_count());
  // Starting at header_count keeps the header rows out of the groups; they are put on top of each
  // part instead.
  const RowGroups groups = group_rows(table, *column, header_count);
  return write_group_parts(table, header_count, value_groups(table, groups), static_cast<std::size_t>(rows_per_file),
                           path, excel_output(sheet), "[Excel/按列+按行]", log);
}

}  // namespace tessaline
