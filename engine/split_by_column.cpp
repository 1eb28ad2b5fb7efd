#include "engine/split_by_column.h"

#include "engine/csv_reader.h"
#include "engine/files.h"
#include "engine/naming.h"
#include "engine/split_core.h"
#include "engine/split_error.h"
#include "engine/workbook.h"

namespace tessaline {

namespace {

std::vector<std::string> split_table(const Table& table, std::size_t column, const std::string& path,
                                     const OutputFamily& family, std::string_view tag, const LogSink& log) {
  const std::string folder = ensure_outdir(path);
  const RowGroups groups = group_rows(table, column);
  const std::string stem = stem_of(path);
  LabelRegistry labels;
  std::vector<std::string> written;
  for (std::size_t g = 0; g < groups.rows.size(); ++g) {
    const std::string label =
        labels.claim(groups.values[g] ? clean_filename(*groups.values[g]) : clean_filename(std::nullopt));
    RowSequence rows;
    rows.append(table, groups.rows[g], 0, groups.rows[g].size());
    write_output(family, table.column_names(), rows, folder, stem + "__" + label + "." + std::string(family.ext), tag,
                 path, log, written);
  }
  return written;
}

}  // namespace

std::vector<std::string> split_csv_by_column(const std::string& path, const std::string& col_input, const LogSink& log) {
  const std::string encoding = pick_csv_encoding(path);
  const Table table = csv_read(path, encoding);
  const auto column = _resolve_column(table, col_input);
  if (!column) throw SplitError("文件 " + file_name_of(path) + " 未找到列：" + col_input);
  return split_table(table, *column, path, csv_output(), "[CSV/按列]", log);
}

std::vector<std::string> split_excel_by_column(const std::string& path, const std::string& col_input,
                                               const SheetSelector& sheet, const LogSink& log) {
  const Table table = excel_read(path, sheet);
  const auto column = _resolve_column(table, col_input);
  if (!column)
    throw SplitError("文件 " + file_name_of(path) + "（工作表 " + sheet.to_string() + "）未找到列：" + col_input);
  return split_table(table, *column, path, excel_output(sheet), "[Excel/按列]", log);
}

}  // namespace tessaline
