/*
 * Writes one output for each distinct value of a chosen column. The CSV path groups rows while
 * reading, the worksheet path reads a whole table and groups row numbers afterwards; both end in
 * write_value_groups. An unknown column throws before that call, so no output folder is prepared
 * for it.
 */
#include "engine/split_by_column.h"

#include "engine/csv_reader.h"
#include "engine/files.h"
#include "engine/split_core.h"
#include "engine/split_error.h"
#include "engine/workbook.h"

namespace tessaline {

std::vector<std::string> split_csv_by_column(const std::string& path, const std::string& col_input, const LogSink& log) {
  const std::string encoding = pick_csv_encoding(path);
  // Rows are grouped as they are read: each group's rows then lie together in memory.
  const PartitionedBody body = csv_read_partitioned(path, encoding, 0, [&](const std::vector<ColumnName>& names) {
    return _resolve_column(names, col_input);
  });
  if (!body.column) throw SplitError("文件 " + file_name_of(path) + " 未找到列：" + col_input);
  std::vector<ValueGroup> groups;
  // The groups point into body.groups, so body must stay alive and unchanged until
  // write_value_groups returns.
  for (std::size_t g = 0; g < body.groups.size(); ++g) groups.push_back({body.values[g], &body.groups[g]});
  return write_value_groups(body.names, groups, path, csv_output(), "[CSV/按列]", log);
}

std::vector<std::string> split_excel_by_column(const std::string& path, const std::string& col_input,
                                               const SheetSelector& sheet, const LogSink& log) {
  const Table table = excel_read(path, sheet);
  const auto column = _resolve_column(table, col_input);
  if (!column)
    throw SplitError("文件 " + file_name_of(path) + "（工作表 " + sheet.to_string() + "）未找到列：" + col_input);
  // The value groups point at both table and groups, which therefore stay as named locals through
  // the writing.
  const RowGroups groups = group_rows(table, *column);
  return write_value_groups(table.column_names(), value_groups(table, groups), path, excel_output(sheet),
                            "[Excel/按列]", log);
}

}  // namespace tessaline
