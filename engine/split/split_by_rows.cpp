#include "engine/split/split_by_rows.h"

#include "engine/base/messages.h"
#include "engine/base/naming.h"
#include "engine/split/split_core.h"
#include "engine/base/split_error.h"
#include "engine/base/split_hooks.h"

namespace tessaline {

std::vector<std::string> split_into_parts(RowSource& source, InputSplit split, long long rows_per_file,
                                          long long header_rows) {
  check_row_settings(rows_per_file, header_rows);
  const auto n = static_cast<std::size_t>(rows_per_file);
  const auto h = static_cast<std::size_t>(header_rows);
  RowSequence header;
  const std::vector<ColumnName> names = source.header_block(h, header);
  const std::size_t body_rows = source.count_body(h);
  split.folder();
  if (body_rows == 0) {
    split.write_output(names, header, build_part_name(split.stem(), 1, 1, split.family().ext), " (仅表头)");
    return split.take_written();
  }
  // The total in every name is fixed by the count; a file that grows or shrinks meanwhile is refused.
  const std::size_t total = part_count(body_rows, n);
  const std::string changed = messages::file_changed_during_split(split.name());
  std::size_t k = 0;
  split.write_all(source.rows_stay(), [&] {
    source.read_chunks(h, n, [&](const RowSequence& chunk) {
      if (++k > total) throw SplitError(changed);
      watch_writing(k - 1, total);
      write_part(split, names, header, chunk, k, total);
    });
  });
  if (k != total) throw SplitError(changed);
  return split.take_written();
}

std::vector<std::string> split_csv_rows(const std::string& path, long long rows_per_file, long long header_rows,
                                        const LogSink& log) {
  CsvSource source(path);
  return split_into_parts(source, InputSplit(path, csv_output(), "[CSV]", log), rows_per_file, header_rows);
}

std::vector<std::string> split_excel_rows(const std::string& path, long long rows_per_file, long long header_rows,
                                          const SheetSelector& sheet, const LogSink& log) {
  WorkbookSource source(path, sheet);
  return split_into_parts(source, InputSplit(path, excel_output(sheet), "[Excel]", log), rows_per_file, header_rows);
}

}  // namespace tessaline
