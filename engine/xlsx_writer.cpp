/*
 * Wraps a table in a row sequence and forwards it to the sequence overload, which throws
 * SplitError on every call.
 */
#include "engine/xlsx_writer.h"

#include "engine/split_error.h"

namespace tessaline {

void excel_write(const std::vector<ColumnName>&, const RowSequence&, const std::string&, const SheetSelector&) {
  throw SplitError("暂不支持写出 .xlsx 工作簿");
}

void excel_write(const Table& table, const std::string& path, const SheetSelector& sheet) {
  RowSequence rows;
  rows.append(table);
  excel_write(table.column_names(), rows, path, sheet);
}

}  // namespace tessaline
