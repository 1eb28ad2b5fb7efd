#pragma once

// Reading delimited text: comma-separated, in UTF-8 or GBK, by one fixed dialect.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "engine/base/table.h"

namespace tessaline {

// The encodings tried for a delimited-text input, in order.
inline constexpr std::array<std::string_view, 4> CANDIDATE_ENCODINGS = {"utf-8-sig", "utf-8", "gbk", "cp936"};

// The widest table a delimited-text file may hold; a first record or first data record with more
// fields is refused (every column costs a few hundred bytes whatever the rows hold).
inline constexpr std::size_t MAX_CSV_COLUMNS = 100000;

// The first candidate encoding in which the file's first records (and a large leading block of
// its bytes) decode and parse; "utf-8-sig" when none does. A file that begins with a UTF-8
// byte-order mark is never read as plain "utf-8". Never fails.
std::string pick_csv_encoding(const std::string& path);

// The forms of a read.
struct WholeForm {};
struct FirstRowsForm {
  std::size_t n;  // data rows wanted after the column names
};
struct BodyForm {
  std::size_t header_rows;  // data rows passed over before the body
};
struct ChunkedForm {
  std::size_t header_rows;
  std::size_t chunk_rows;  // at least 1
};

Table csv_read(const std::string& path, std::string_view encoding, WholeForm = {});
Table csv_read(const std::string& path, std::string_view encoding, FirstRowsForm form);
Table csv_read(const std::string& path, std::string_view encoding, BodyForm form);
// Calls on_chunk with each chunk of the body in file order; only one chunk is held at a time.
void csv_read(const std::string& path, std::string_view encoding, ChunkedForm form,
              const std::function<void(Table&)>& on_chunk);

// Streams the body to rows: the column names once they are settled, then each body row in file
// order; no row is kept.
void csv_read(const std::string& path, std::string_view encoding, BodyForm form, RowSink& rows);

// Data rows of the file minus header_rows, or 0; streams the file.
std::size_t count_csv_rows(const std::string& path, std::string_view encoding, std::size_t header_rows);

}  // namespace tessaline
