#pragma once

// A Table as plain texts, so that tests can compare whole tables with expected rows.

#include <string>
#include <vector>

#include "engine/base/table.h"

namespace tessaline::testing {

using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// Missing cells show as this in expected rows.
inline const std::string M = "<missing>";

inline Names names_of(const Table& t) {
  Names out;
  for (const ColumnName& n : t.column_names()) out.push_back(n.text);
  return out;
}

inline Rows rows_of(const Table& t) {
  Rows out;
  for (std::size_t r = 0; r < t.row_count(); ++r) {
    std::vector<std::string> row;
    t.row(r).for_each([&](Cell c) { row.push_back(c ? std::string(*c) : M); });
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace tessaline::testing
