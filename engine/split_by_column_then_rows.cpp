#include "engine/split_by_column_then_rows.h"

#include <algorithm>

#include "engine/csv_reader.h"
#include "engine/files.h"
#include "engine/naming.h"
#include "engine/split_core.h"
#include "engine/split_error.h"
#include "engine/workbook.h"

namespace tessaline {

namespace {

// Cuts every group of body rows into parts, each topped by the header block.
std::vector<std::string> write_group_parts(const Table& header, std::size_t header_count, const Table& body,
                                           const RowGroups& groups, std::size_t rows_per_file, const std::string& path,
                                           const OutputFamily& family, std::string_view tag, const LogSink& log) {
  const std::string folder = ensure_outdir(path);
  const std::string stem = stem_of(path);
  LabelRegistry labels;
  std::vector<std::string> written;
  for (std::size_t g = 0; g < groups.rows.size(); ++g) {
    const std::string label =
        labels.claim(groups.values[g] ? clean_filename(*groups.values[g]) : clean_filename(std::nullopt));
    const auto& members = groups.rows[g];
    const std::size_t total = part_count(members.size(), rows_per_file);
    for (std::size_t k = 1; k <= total; ++k) {
      const std::size_t first = (k - 1) * rows_per_file;
      RowSequence rows;
      rows.append(header, 0, header_count);
      rows.append(body, members, first, std::min(rows_per_file, members.size() - first));
      write_output(family, header.column_names(), rows, folder,
                   build_part_name(stem, static_cast<long long>(k), static_cast<long long>(total), family.ext, label),
                   tag, path, log, written);
    }
  }
  return written;
}

}  // namespace

std::vector<std::string> split_by_col_then_rows_csv(const std::string& path, const std::string& col_input,
                                                    long long rows_per_file, long long header_rows,
                                                    const LogSink& log) {
  check_row_settings(rows_per_file, header_rows);
  const auto h = static_cast<std::size_t>(header_rows);
  const std::string encoding = pick_csv_encoding(path);
  const Table header = csv_read(path, encoding, FirstRowsForm{h});
  const Table body = csv_read(path, encoding, BodyForm{h});
  const auto column = _resolve_column(body, col_input);
  if (!column) throw SplitError("文件 " + file_name_of(path) + " 未找到列：" + col_input);
  return write_group_parts(header, header.row_count(), body, group_rows(body, *column),
                           static_cast<std::size_t>(rows_per_file), path, csv_output(), "[CSV/按列+按行]", log);
}

std::vector<std::string> split_by_col_then_rows_excel(const std::string& path, const std::string& col_input,
                                                      long long rows_per_file, long long header_rows,
                                                      const SheetSelector& sheet, const LogSink& log) {
  check_row_settings(rows_per_file, header_rows);
  const Table table = excel_read(path, sheet);
  const auto column = _resolve_column(table, col_input);
  if (!column)
    throw SplitError("文件 " + file_name_of(path) + "（工作表 " + sheet.to_string() + "）未找到列：" + col_input);
  const std::size_t header_count = std::min(static_cast<std::size_t>(header_rows), table.row_count());
  return write_group_parts(table, header_count, table, group_rows(table, *column, header_count),
                           static_cast<std::size_t>(rows_per_file), path, excel_output(sheet), "[Excel/按列+按行]",
                           log);
}

}  // namespace tessaline
