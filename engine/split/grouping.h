#pragma once

// Rows grouped by the text of one column: choosing the column, the groups and their labels, and
// reading a body into them.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/base/table.h"
#include "engine/split/row_source.h"

namespace tessaline {

// The column for a selector: an exact text name first, then a whole-number position from 0.
std::optional<std::size_t> _resolve_column(const std::vector<ColumnName>& names, std::string_view col_input);
inline std::optional<std::size_t> _resolve_column(const Table& table, std::string_view col_input) {
  return _resolve_column(table.column_names(), col_input);
}

// Groups rows by the text of one column, or by the texts of several, as they arrive.
class Partitioner {
 public:
  // Groups by one column's cells; with columns above 1, by combination keys of that many cells.
  explicit Partitioner(std::size_t columns = 1) : columns_(columns) {}
  // The group of a row whose cell is key (missing: the missing group); a new text opens a group.
  // With several columns, key is a combination_key.
  std::size_t add(Cell key);
  // Sets key to the combination of cells: keys in byte order are the combinations ordered by the
  // first cell's text in code-point order (a missing cell last), then by the second, and so on.
  static void combination_key(const std::vector<Cell>& cells, std::string& key);
  std::size_t size() const { return keys_.size(); }
  std::size_t rows(std::size_t group) const { return counts_[group]; }

  struct Group {
    std::size_t id;
    std::string label;  // unique within the split, letter case ignored
    std::size_t rows;
  };
  // The groups with a value in ascending code-point order, then the missing group, each with
  // its value label; later labels that collide get " (2)", " (3)", …. A label is cut so that the
  // name fits when fixed_part(rows of the group) gives the rest of the name. The label of a
  // combination is the labels of its cells joined by "_" ("空值" for a missing cell).
  std::vector<Group> ordered(const std::function<std::string(std::size_t)>& fixed_part) const;

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The value label of a group.
  std::string label_of(std::size_t group) const;
  std::size_t columns_;
  std::unordered_map<std::string_view, std::size_t> index_;  // views of keys_
  std::deque<std::string> keys_;                             // a deque never moves its texts
  std::vector<std::size_t> counts_;
  std::size_t missing_ = kNone;
};

// The body of an input grouped by one column.
struct GroupedBody {
  std::vector<ColumnName> names;
  Partitioner groups;
  std::unique_ptr<GroupStore> store;  // null when rows were only counted
};
// Reads the body after h data rows, grouped by the column that col_input chooses, keeping the rows
// for outputs of the layout (only counting them without one); when no column matches, the whole
// body is still read (a reading failure comes first), then SplitError "{where}未找到列：{col_input}".
GroupedBody group_body(RowSource& source, std::size_t h, const std::string& col_input, std::string_view where,
                       const PartLayout* layout);
// The same grouped by the combination of the columns that the selectors choose (at least one); the
// error names the first selector that matches no column.
GroupedBody group_body(RowSource& source, std::size_t h, const std::vector<std::string>& columns,
                       std::string_view where, const PartLayout* layout);

}  // namespace tessaline
