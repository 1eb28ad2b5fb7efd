/*
 * Groups the body by column values and cuts each group into parts of at most rows_per_file rows,
 * numbered from 1 within the group. The header rows are taken first, then the body is grouped into
 * a store; labels and part totals follow, since each name holds its group's total. All entry
 * points run through one helper, which takes the parts from the store group by group.
 */
#include "engine/split/split_by_column_then_rows.h"

#include <algorithm>

#include "engine/base/naming.h"
#include "engine/base/log_texts.h"
#include "engine/split/csv_source.h"
#include "engine/split/grouping.h"
#include "engine/split/input_split.h"
#include "engine/split/parts.h"
#include "engine/split/split_hooks.h"
#include "engine/split/workbook_source.h"

namespace tessaline {

namespace {

std::vector<std::string> split_by_value_into_parts_in(RowSource& source, InputSplit& split,
                                                      const std::vector<std::string>& columns, long long rows_per_file,
                                                      long long header_rows) {
  // Has to come before the casts: a negative header_rows would wrap to a huge std::size_t.
  check_row_settings(rows_per_file, header_rows);
  const auto n = static_cast<std::size_t>(rows_per_file);
  const auto h = static_cast<std::size_t>(header_rows);
  PartLayout layout{&split.family(), {}, n};
  source.set_output_folder(split.folder_path());
  const ReadingShare weight(split.family().reading_share);
  source.first_rows(h, layout.header);
  const GroupedBody body = group_body(source, h, columns, source.where(), &layout);
  // Uses the total as the part number too, as no k of the group has more digits: 2500 rows with n
  // = 1000 are measured as part 3 of 3. One label then serves all parts of the group.
  const auto fixed_part = [&](std::size_t rows) {
    const auto total = static_cast<long long>(part_count(rows, n));
    return "__" + build_part_name(split.stem(), total, total, split.family().ext);
  };
  const auto groups = body.groups.ordered(fixed_part);
  std::size_t outputs = 0;
  for (const auto& group : groups) outputs += part_count(group.rows, n);
  split.confirm_outputs(outputs);
  split.folder();
  std::size_t written = 0;
  // If rows_stay() is true, writer threads take the outputs, and a failure may surface only at a
  // later write_output or when write_all settles them; otherwise each output is placed before
  // write_output returns.
  split.write_all(source.rows_stay(), [&] {
    for (const auto& group : groups) {
      const std::size_t total = part_count(group.rows, n);
      for (std::size_t k = 1; k <= total; ++k) {
        // written runs on across the groups, while k starts again at 1 in each.
        watch_writing(written++, outputs);
        // Offset within the group: 2500 rows with n = 1000 give 0, 1000 and 2000, and the last
        // part takes min(1000, 500) = 500 rows.
        const std::size_t first = (k - 1) * n;
        split.write_output(build_part_name(split.stem(), static_cast<long long>(k), static_cast<long long>(total),
                                           split.family().ext, group.label),
                           body.store->part(group.id, first, std::min(n, group.rows - first)));
      }
    }
  });
  return split.finish();
}

}  // namespace

std::vector<std::string> split_by_value_into_parts(RowSource& source, InputSplit split, const std::string& col_input,
                                                   long long rows_per_file, long long header_rows) {
  return split_by_value_into_parts_in(source, split, std::vector<std::string>{col_input}, rows_per_file, header_rows);
}

std::vector<std::string> split_by_value_into_parts(RowSource& source, InputSplit split,
                                                   const std::vector<std::string>& columns, long long rows_per_file,
                                                   long long header_rows) {
  return split_by_value_into_parts_in(source, split, columns, rows_per_file, header_rows);
}

std::vector<std::string> split_by_col_then_rows_csv(const std::string& path, const std::string& col_input,
                                                    long long rows_per_file, long long header_rows,
                                                    const LogSink& log) {
  CsvSource source(path);
  return split_by_value_into_parts(source, InputSplit(path, csv_output(), log_texts::tag(Family::DelimitedText, SplitMode::ColumnThenRows), log), col_input,
                                   rows_per_file, header_rows);
}

std::vector<std::string> split_by_col_then_rows_excel(const std::string& path, const std::string& col_input,
                                                      long long rows_per_file, long long header_rows,
                                                      const SheetSelector& sheet, const LogSink& log) {
  WorkbookSource source(path, sheet);
  return split_by_value_into_parts(source, InputSplit(path, excel_output(sheet), log_texts::tag(Family::Workbook, SplitMode::ColumnThenRows), log), col_input,
                                   rows_per_file, header_rows);
}

}  // namespace tessaline
