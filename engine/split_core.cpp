/*
 * Holds what the column and row splits share: finding the column, grouping rows by value, naming
 * outputs and writing them. group_rows yields row numbers, value_groups ties them to their table,
 * and the two group writers turn them into row sequences for write_output. An OutputFamily carries
 * the extension and the writer, so the same loops serve CSV and xlsx. The batch names in force are
 * kept per thread and set by BatchScope.
 */
#include "engine/split_core.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "engine/csv_writer.h"
#include "engine/files.h"
#include "engine/naming.h"
#include "engine/split_error.h"
#include "engine/xlsx_writer.h"

namespace tessaline {

OutputFamily csv_output() {
  return {"csv", [](const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path) {
            csv_write(names, rows, path);
          }};
}

// The lambda copies sheet, so the family may outlive the caller's selector.
OutputFamily excel_output(const SheetSelector& sheet) {
  return {"xlsx", [sheet](const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path) {
            excel_write(names, rows, path, sheet);
          }};
}

// A header text wins over a position: "2" picks a column headed "2" if there is one, else the
// third column, as positions count from 0. Of equal headers the first is taken. No match and a
// number out of range both give nullopt.
std::optional<std::size_t> _resolve_column(const std::vector<ColumnName>& names, std::string_view col_input) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i].is_text() && names[i].text == col_input) return i;
  const std::optional<long long> p = parse_whole_number(col_input);
  if (p && *p >= 0 && static_cast<unsigned long long>(*p) < names.size()) return static_cast<std::size_t>(*p);
  return std::nullopt;
}

// Row numbers refer to the table itself, not to first_row, and are kept in 32 bits. Within a group
// they stay in table order.
RowGroups group_rows(const Table& table, std::size_t column, std::size_t first_row) {
  // Keys and values are views of the cells' text, so a repeated value costs no copy; strings are
  // made when the result is built.
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<std::string_view> values;
  std::vector<std::vector<std::uint32_t>> rows;
  std::vector<std::uint32_t> missing;
  for (std::size_t r = first_row; r < table.row_count(); ++r) {
    const Cell cell = table.cell(r, column);
    if (!cell) {
      missing.push_back(static_cast<std::uint32_t>(r));
      continue;
    }
    // A new value gets the next free index, a known one keeps its own. Values b, a, b in rows 0 to
    // 2 give b index 0 with rows 0 and 2, and a index 1 with row 1; sorting then puts a first.
    auto [it, fresh] = index.try_emplace(*cell, values.size());
    if (fresh) {
      values.push_back(*cell);
      rows.emplace_back();
    }
    rows[it->second].push_back(static_cast<std::uint32_t>(r));
  }
  // Groups in code-point order of their values, which is the byte order of their UTF-8.
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  RowGroups groups;
  for (const std::size_t i : order) {
    groups.values.emplace_back(std::string(values[i]));
    groups.rows.push_back(std::move(rows[i]));
  }
  // Rows without a value form the last group, marked by nullopt, and only if there are such rows.
  if (!missing.empty()) {
    groups.values.emplace_back(std::nullopt);
    groups.rows.push_back(std::move(missing));
  }
  return groups;
}

// The result points into table and groups, so both must outlive it, and groups.rows must not be
// resized meanwhile.
std::vector<ValueGroup> value_groups(const Table& table, const RowGroups& groups) {
  std::vector<ValueGroup> out;
  for (std::size_t g = 0; g < groups.rows.size(); ++g) out.push_back({groups.values[g], &table, &groups.rows[g]});
  return out;
}

namespace {

// The group's label, cut so that a name whose other parts are fixed_part fits the name limit.
std::string label_of(const ValueGroup& group, LabelRegistry& labels, std::string_view fixed_part) {
  const std::size_t fixed = name_units(fixed_part);
  // The comparison guards an unsigned subtraction: fixed parts at or above the limit leave 0 units
  // rather than a wrapped, huge number.
  return labels.claim(group.value ? clean_filename(*group.value) : clean_filename(std::nullopt),
                      fixed < MAX_NAME_UNITS ? MAX_NAME_UNITS - fixed : 0);
}

// Null outside a batch; write_output then uses the file names as they are.
thread_local BatchNames* t_batch = nullptr;

}  // namespace

std::vector<std::string> write_value_groups(const std::vector<ColumnName>& names, const std::vector<ValueGroup>& groups,
                                            const std::string& path, const OutputFamily& family, std::string_view tag,
                                            const LogSink& log) {
  const std::string folder = ensure_outdir(path);
  const std::string stem = stem_of(path);
  LabelRegistry labels;
  std::vector<std::string> written;
  std::string dot_ext(1, '.');
  dot_ext += family.ext;
  for (const auto& group : groups) {
    RowSequence rows;
    group.append_to(rows, 0, group.size());
    // The part passed for measuring is the name without its label, so stem, separator and
    // extension are counted before the label is cut.
    write_output(family, names, rows, folder, stem + "__" + label_of(group, labels, stem + "__" + dot_ext) + dot_ext,
                 tag, path, log, written);
  }
  return written;
}

std::vector<std::string> write_group_parts(const Table& header, std::size_t header_count,
                                           const std::vector<ValueGroup>& groups, std::size_t rows_per_file,
                                           const std::string& path, const OutputFamily& family, std::string_view tag,
                                           const LogSink& log) {
  const std::string folder = ensure_outdir(path);
  const std::string stem = stem_of(path);
  LabelRegistry labels;
  std::vector<std::string> written;
  for (const auto& group : groups) {
    const std::size_t total = part_count(group.size(), rows_per_file);
    const auto total_number = static_cast<long long>(total);
    // Claimed once per group, so its parts share one label. It is measured with the last part
    // number, which has as many digits as any: for 12 parts, the room left for 12 also suffices
    // for 3.
    const std::string label =
        label_of(group, labels, "__" + build_part_name(stem, total_number, total_number, family.ext));
    for (std::size_t k = 1; k <= total; ++k) {
      // Counts within the group, not the table: 5 rows at 2 per file start at 0, 2 and 4, and the
      // last part takes min(2, 1) = 1 row.
      const std::size_t first = (k - 1) * rows_per_file;
      RowSequence rows;
      rows.append(header, 0, header_count);
      group.append_to(rows, first, std::min(rows_per_file, group.size() - first));
      write_output(family, header.column_names(), rows, folder,
                   build_part_name(stem, static_cast<long long>(k), static_cast<long long>(total), family.ext, label),
                   tag, path, log, written);
    }
  }
  return written;
}

void check_row_settings(long long rows_per_file, long long header_rows) {
  if (rows_per_file < 1) throw SplitError("每份行数必须大于 0（收到 " + std::to_string(rows_per_file) + "）");
  if (header_rows < 0) throw SplitError("表头行数不能小于 0（收到 " + std::to_string(header_rows) + "）");
}

void write_output(const OutputFamily& family, const std::vector<ColumnName>& names, const RowSequence& rows,
                  const std::string& folder, const std::string& file_name, std::string_view tag,
                  const std::string& input_path, const LogSink& log, std::vector<std::string>& written,
                  std::string_view note) {
  // The claimed name can differ from file_name, so the path, the list and the log line are built
  // from name.
  const std::string name = t_batch ? t_batch->claim(folder, file_name) : file_name;
  const std::string path = join_path(folder, name);
  family.write(names, rows, path);
  // Recorded after the writer returns: an output whose writing throws is neither listed nor
  // logged.
  written.push_back(path);
  if (log) log(std::string(tag) + " " + file_name_of(input_path) + " -> " + name + std::string(note));
}

// Scopes nest by keeping the previous pointer, so they must end in reverse order on the thread
// that made them. A null batch suspends claiming while the scope lives.
BatchScope::BatchScope(BatchNames* batch) : previous_(t_batch) { t_batch = batch; }

BatchScope::~BatchScope() { t_batch = previous_; }

}  // namespace tessaline
