#pragma once

// Helpers shared by the fuzz targets: the readers take paths, so every input goes through a file,
// and every table a reader returns is checked against the shape a Table promises.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <unistd.h>

#include "engine/delimited/csv_reader.h"
#include "engine/base/table.h"

namespace tessaline::fuzz {

// Stops the run with a message: libFuzzer keeps the input that got here as a crash.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void check(bool condition, const char* what) {
  if (!condition) fail(what);
}

// A path in a folder of this process (under TMPDIR or /tmp) that holds bytes; overwritten by
// the next call with the same name.
inline std::string write_input(std::string_view name, const std::uint8_t* data, std::size_t size) {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string f = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessaline-fuzz-" + std::to_string(getpid());
    std::string command = "mkdir -p '" + f + "'";
    if (std::system(command.c_str()) != 0) fail("cannot create the fuzz folder");
    return f;
  }();
  const std::string path = folder + "/" + std::string(name);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) fail("cannot write the fuzz input");
  if (size && std::fwrite(data, 1, size, f) != size) fail("cannot write the fuzz input");
  std::fclose(f);
  return path;
}

inline bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else return false;
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// The stored bytes of a row: its cells, without the missing ones at its end.
inline std::string_view stored_row(const RowView& row) {
  const char* end = row.data();
  while (*end != RowView::kRowEnd) ++end;
  return std::string_view(row.data(), static_cast<std::size_t>(end - row.data()));
}

// Unique names, every cell valid UTF-8 and non-empty, no marker text left in a cell.
inline void check_table(const Table& t, bool markers_apply) {
  const auto& names = t.column_names();
  std::unordered_set<std::string_view> text_names;
  for (const ColumnName& name : names) {
    check(valid_utf8(name.text), "column name is not UTF-8");
    if (name.is_text()) check(text_names.insert(name.text).second, "repeated column name");
  }
  // Only the stored cells are walked: a damaged sheet can make a grid of many rows and columns that
  // are missing, and a walk over every cell would time out where the reader did not.
  for (std::size_t r = 0; r < t.row_count(); ++r) {
    const char* p = t.row(r).data();
    std::size_t stored = 0;
    while (*p != RowView::kRowEnd) {
      const char* end = p;
      while (*end != RowView::kCellEnd) {
        check(*end != RowView::kRowEnd, "row end inside a cell");
        ++end;
      }
      // A pooled or typed cell is checked by its text.
      const Cell cell = RowView::text_of(p, end);
      if (cell) {
        check(!cell->empty(), "a stored cell without text");
        check(valid_utf8(*cell), "cell is not UTF-8");
        if (markers_apply) check(!is_missing_marker(*cell), "marker text kept as a cell");
      }
      ++stored;
      p = end + 1;
    }
    check(stored <= names.size(), "more cells in a row than columns");
  }
}

}  // namespace tessaline::fuzz
