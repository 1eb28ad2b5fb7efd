/*
 * Groups the body rows of an input by the values of chosen columns and writes one output per
 * group. The whole body is read into a store before the first output is written, because the
 * groups' labels, order and row counts are settled only then. The entry points that take a path
 * build the source and the InputSplit, then end in the same helper as the others.
 */
#include "engine/split/split_by_column.h"

#include "engine/base/log_texts.h"
#include "engine/base/naming.h"
#include "engine/split/csv_source.h"
#include "engine/split/grouping.h"
#include "engine/split/input_split.h"
#include "engine/split/split_hooks.h"
#include "engine/split/workbook_source.h"

namespace tessaline {

namespace {

std::vector<std::string> split_by_value_in(RowSource& source, InputSplit& split,
                                           const std::vector<std::string>& columns) {
  const PartLayout layout{&split.family(), {}};
  source.set_output_folder(split.folder_path());
  const ReadingShare weight(split.family().reading_share);
  const GroupedBody body = group_body(source, 0, columns, source.where(), &layout);
  split.confirm_outputs(body.groups.size());
  // Called for its effect: it creates the folder if needed, even when there are no groups and
  // nothing gets written.
  split.folder();
  const std::string_view ext = split.family().ext;
  // The name with an empty label is the part all outputs share; ordered() measures it and leaves
  // the label what remains of MAX_NAME_UNITS.
  const auto groups = body.groups.ordered([&](std::size_t) { return build_value_name(split.stem(), "", ext); });
  split.write_all(source.rows_stay(), [&] {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const auto& group = groups[g];
      watch_writing(g, groups.size());
      split.write_output(build_value_name(split.stem(), group.label, ext), body.store->part(group.id, 0, group.rows));
    }
  });
  return split.finish();
}

}  // namespace

std::vector<std::string> split_by_value(RowSource& source, InputSplit split, const std::string& col_input) {
  return split_by_value_in(source, split, std::vector<std::string>{col_input});
}

std::vector<std::string> split_by_value(RowSource& source, InputSplit split, const std::vector<std::string>& columns) {
  return split_by_value_in(source, split, columns);
}

std::vector<std::string> split_csv_by_column(const std::string& path, const std::string& col_input,
                                             const LogSink& log) {
  CsvSource source(path);
  return split_by_value(source, InputSplit(path, csv_output(), log_texts::tag(Family::DelimitedText, SplitMode::Column), log), col_input);
}

std::vector<std::string> split_excel_by_column(const std::string& path, const std::string& col_input,
                                               const SheetSelector& sheet, const LogSink& log) {
  WorkbookSource source(path, sheet);
  return split_by_value(source, InputSplit(path, excel_output(sheet), log_texts::tag(Family::Workbook, SplitMode::Column), log), col_input);
}

}  // namespace tessaline
