#pragma once

// What the splitters of both families share: resolving the split column, grouping rows by value,
// the part slicing rule, and writing one output with its log line.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/settings.h"
#include "engine/table.h"

namespace tessaline {

// How one input family writes its outputs.
struct OutputFamily {
  std::string_view ext;  // output extension without its dot
  std::function<void(const std::vector<ColumnName>&, const RowSequence&, const std::string&)> write;
};
OutputFamily csv_output();
OutputFamily excel_output(const SheetSelector& sheet);

// The column for a selector: an exact text name first, then a whole-number position from 0.
std::optional<std::size_t> _resolve_column(const std::vector<ColumnName>& names, std::string_view col_input);
inline std::optional<std::size_t> _resolve_column(const Table& table, std::string_view col_input) {
  return _resolve_column(table.column_names(), col_input);
}

// Rows grouped by the text of one column: groups with a value in ascending code-point order,
// then the missing group. Row numbers refer to the table; rows before first_row are left out.
struct RowGroups {
  std::vector<std::optional<std::string>> values;  // none: the missing group
  std::vector<std::vector<std::uint32_t>> rows;
};
RowGroups group_rows(const Table& table, std::size_t column, std::size_t first_row = 0);

// The rows of one value: a whole table, or picked rows of a table.
struct ValueGroup {
  std::optional<std::string> value;  // none: the missing group
  const Table* table = nullptr;
  const std::vector<std::uint32_t>* picked = nullptr;  // none: every row of table

  std::size_t size() const { return picked ? picked->size() : table->row_count(); }
  void append_to(RowSequence& rows, std::size_t first, std::size_t count) const {
    picked ? rows.append(*table, *picked, first, count) : rows.append(*table, first, count);
  }
};
std::vector<ValueGroup> value_groups(const Table& table, const RowGroups& groups);

// One output per group, "{stem}__{label}.{ext}", in group order; creates the output folder.
std::vector<std::string> write_value_groups(const std::vector<ColumnName>& names, const std::vector<ValueGroup>& groups,
                                            const std::string& path, const OutputFamily& family, std::string_view tag,
                                            const LogSink& log);

// Every group cut into parts of at most rows_per_file rows, each topped by the first header_count
// rows of header, "{stem}__{label}_part{k}_of{total}.{ext}"; creates the output folder.
std::vector<std::string> write_group_parts(const Table& header, std::size_t header_count,
                                           const std::vector<ValueGroup>& groups, std::size_t rows_per_file,
                                           const std::string& path, const OutputFamily& family, std::string_view tag,
                                           const LogSink& log);

// Parts of at most n rows for m rows: ceil(m / n).
inline std::size_t part_count(std::size_t m, std::size_t n) { return (m + n - 1) / n; }

// Throws SplitError unless rows_per_file >= 1 and header_rows >= 0.
void check_row_settings(long long rows_per_file, long long header_rows);

// Writes one output into folder, then logs "{tag} {input name} -> {output name}{note}" and
// appends the path to written. Within a BatchScope the name is first claimed from its batch.
void write_output(const OutputFamily& family, const std::vector<ColumnName>& names, const RowSequence& rows,
                  const std::string& folder, const std::string& file_name, std::string_view tag,
                  const std::string& input_path, const LogSink& log, std::vector<std::string>& written,
                  std::string_view note = {});

class BatchNames;

// While it lives, the outputs written on this thread claim their names from batch (none: as given).
class BatchScope {
 public:
  explicit BatchScope(BatchNames* batch);
  BatchScope(const BatchScope&) = delete;
  BatchScope& operator=(const BatchScope&) = delete;
  ~BatchScope();

 private:
  BatchNames* previous_;
};

}  // namespace tessaline
