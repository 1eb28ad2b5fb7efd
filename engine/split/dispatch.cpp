#include "engine/split/dispatch.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/log_texts.h"
#include "engine/base/messages.h"
#include "engine/split/split_by_column.h"
#include "engine/split/split_by_column_then_rows.h"
#include "engine/split/split_by_rows.h"
#include "engine/split/grouping.h"
#include "engine/split/input_split.h"
#include "engine/split/merged_source.h"
#include "engine/split/output_family.h"
#include "engine/split/parts.h"
#include "engine/split/row_source.h"
#include "engine/base/split_error.h"

namespace tessaline {

void stdout_sink(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

namespace {

// Runs one operation on one input; a failure to get memory reads in the user's language.
template <typename Work>
auto guarded(const std::string& path, const char* what, Work work) {
  try {
    require_regular_file(path);
    return work();
  } catch (const std::bad_alloc&) {
    throw SplitError(messages::out_of_memory_for(file_name_of(path), what));
  }
}

// The family of the outputs: the input's, unless the settings choose a format.
Family output_family_of(Family input, OutputFormat format) {
  switch (format) {
    case OutputFormat::Csv:
      return Family::DelimitedText;
    case OutputFormat::Xlsx:
      return Family::Workbook;
    case OutputFormat::ByInput:
      break;
  }
  return input;
}

// The split columns: col_input, then the further ones.
std::vector<std::string> split_columns(const SplitSettings& s) {
  std::vector<std::string> columns{s.col_input};
  columns.insert(columns.end(), s.more_columns.begin(), s.more_columns.end());
  return columns;
}

std::vector<std::string> split_by_family(const std::string& path, const SplitSettings& s, const LogSink& log,
                                         const SplitHooks& hooks) {
  const std::optional<SplitMode> mode = split_mode_from_text(s.mode);
  if (!mode) throw SplitError(messages::unknown_mode());
  // The tag names the format written. A delimited-text input's .xlsx outputs have a sheet
  // "Sheet1": the sheet setting chooses what a workbook input's sheet is read from and named.
  const Family input = family_of(path);
  const Family output = output_family_of(input, s.format);
  // A workbook input's parts fit a sheet, as its rows did, and its long texts are cut as a sheet
  // cuts them; delimited text is checked before anything is read, and a text too long for a cell
  // fails its output rather than be cut.
  const bool from_text = input == Family::DelimitedText;
  if (output == Family::Workbook && from_text && uses_rows(*mode)) {
    check_row_settings(s.rows_per_file, s.header_rows);
    check_parts_fit_sheet(s.rows_per_file, s.header_rows);
  }
  const auto split = [&] {
    return InputSplit(path,
                      output == Family::DelimitedText
                          ? csv_output()
                          : excel_output(from_text ? SheetSelector() : s.sheet,
                                         from_text ? LongCells::Refuse : LongCells::Cut, s.header_rows),
                      log_texts::tag(output, *mode), log, hooks, s.output_dir);
  };
  const auto source = [&] {
    return open_source(path, s.sheet, s.memory_mb, s.keep_types ? CellTypes::Kept : CellTypes::AsText);
  };
  switch (*mode) {
    case SplitMode::Column:
      return split_by_value(*source(), split(), split_columns(s));
    case SplitMode::Rows:
      return split_into_parts(*source(), split(), s.rows_per_file, s.header_rows);
    case SplitMode::ColumnThenRows:
      break;
  }
  return split_by_value_into_parts(*source(), split(), split_columns(s), s.rows_per_file,
                                   s.header_rows);
}

long long as_count(std::size_t n) { return static_cast<long long>(std::max<std::size_t>(1, n)); }

// The outputs a split of the source's rows would give.
long long estimate_source(RowSource& source, SplitMode known, const std::vector<std::string>& columns,
                          long long rows_per_file, long long header_rows, std::string_view where = "") {
  const bool parts = uses_rows(known);
  if (parts) check_row_settings(rows_per_file, header_rows);
  const auto n = static_cast<std::size_t>(rows_per_file);
  const std::size_t h = parts ? static_cast<std::size_t>(header_rows) : 0;
  if (known == SplitMode::Rows) return as_count(part_count(source.count_body(h), n));
  // Only the number of rows per value is kept, not the rows.
  const GroupedBody body = group_body(source, h, columns, where, /*layout=*/nullptr);
  if (!parts) return as_count(body.groups.size());
  std::size_t total = 0;
  for (std::size_t g = 0; g < body.groups.size(); ++g)
    total += std::max<std::size_t>(1, part_count(body.groups.rows(g), n));
  return as_count(total);
}

long long estimate_by_family(const std::string& path, const std::string& mode, const std::vector<std::string>& columns,
                             long long rows_per_file, long long header_rows, const SheetSelector& sheet) {
  const std::optional<SplitMode> known = split_mode_from_text(mode);
  if (!known) return 1;
  const std::unique_ptr<RowSource> source = open_source(path, sheet);
  return estimate_source(*source, *known, columns, rows_per_file, header_rows);
}

}  // namespace

std::vector<std::string> split_one_file_by_mode(const std::string& path, const std::string& mode,
                                                const std::string& col_input, long long rows_per_file,
                                                long long header_rows, const SheetSelector& sheet, const LogSink& log) {
  return split_one_file_by_mode(
      path, SplitSettings{mode, col_input, rows_per_file, header_rows, sheet, DEFAULT_MEMORY_MB}, log, {});
}

std::vector<std::string> split_one_file_by_mode(const std::string& path, const SplitSettings& s, const LogSink& log) {
  return split_one_file_by_mode(path, s, log, {});
}

std::vector<std::string> split_one_file_by_mode(const std::string& path, const SplitSettings& s, const LogSink& log,
                                                const SplitHooks& hooks) {
  return guarded(path, "拆分", [&] {
    const HooksScope scope(hooks);
    check_stop();
    return split_by_family(path, s, log, hooks);
  });
}

long long estimate_outputs_for_file(const std::string& path, const std::string& mode, const std::string& col_input,
                                    long long rows_per_file, long long header_rows, const SheetSelector& sheet) {
  return guarded(path, "估算",
                 [&] { return estimate_by_family(path, mode, {col_input}, rows_per_file, header_rows, sheet); });
}

// The output folder and format change no count; the further split columns count combinations.
long long estimate_outputs_for_file(const std::string& path, const SplitSettings& s) {
  return guarded(path, "估算", [&] {
    return estimate_by_family(path, s.mode, split_columns(s), s.rows_per_file, s.header_rows, s.sheet);
  });
}

long long estimate_merged_outputs(const std::vector<std::string>& paths, const SplitSettings& s) {
  if (paths.empty()) return 1;
  const std::optional<SplitMode> known = split_mode_from_text(s.mode);
  if (!known) return 1;
  try {
    MergedSource source(paths, s.sheet, s.memory_mb, merged_output_folder(paths, s));
    return estimate_source(source, *known, split_columns(s), s.rows_per_file, s.header_rows, source.where());
  } catch (const std::bad_alloc&) {
    throw SplitError(messages::out_of_memory_for(merged_stem(s), "估算"));
  }
}

std::vector<std::string> split_merged(const std::vector<std::string>& paths, const SplitSettings& s, const LogSink& log,
                                      const SplitHooks& hooks, const std::function<void(std::size_t)>& reached) {
  const std::optional<SplitMode> mode = split_mode_from_text(s.mode);
  if (!mode) throw SplitError(messages::unknown_mode());
  const HooksScope scope(hooks);
  check_stop();
  const std::string stem = merged_stem(s);
  const std::string folder = merged_output_folder(paths, s);
  // The one place a merged split's output family is chosen: the inputs' (delimited text when
  // every one is), unless the settings choose a format; a workbook output's sheet is named as a
  // workbook input's would be when there is one.
  const Family inputs = merged_family(paths);
  const Family family = output_family_of(inputs, s.format);
  // The inputs' rows together may pass a sheet's, and a text too long for a cell from delimited
  // text fails its output rather than be cut, as for one input.
  if (family == Family::Workbook && uses_rows(*mode)) {
    check_row_settings(s.rows_per_file, s.header_rows);
    check_parts_fit_sheet(s.rows_per_file, s.header_rows);
  }
  const bool any_text = std::any_of(paths.begin(), paths.end(),
                                    [](const std::string& p) { return family_of(p) == Family::DelimitedText; });
  const OutputFamily output = family == Family::DelimitedText
                                  ? csv_output()
                                  : excel_output(inputs == Family::Workbook ? s.sheet : SheetSelector(),
                                                 any_text ? LongCells::Refuse : LongCells::Cut, s.header_rows);
  MergedSource source(paths, s.sheet, s.memory_mb, folder, reached,
                      s.keep_types ? CellTypes::Kept : CellTypes::AsText);
  const auto split = [&] {
    return InputSplit(MergedInputs{paths, stem, stem, folder}, output, log_texts::tag(family, *mode), log, hooks);
  };
  try {
    switch (*mode) {
      case SplitMode::Column:
        return split_by_value(source, split(), split_columns(s));
      case SplitMode::Rows:
        return split_into_parts(source, split(), s.rows_per_file, s.header_rows);
      case SplitMode::ColumnThenRows:
        break;
    }
    return split_by_value_into_parts(source, split(), split_columns(s), s.rows_per_file, s.header_rows);
  } catch (const std::bad_alloc&) {
    throw SplitError(messages::out_of_memory_for(stem, "拆分"));
  }
}

}  // namespace tessaline
