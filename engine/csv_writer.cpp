/*
 * Writes CSV with a UTF-8 byte-order mark, a line of names and one line per row, each ended by CR
 * LF. The Table overload wraps its table in a RowSequence and calls the other, so both give the
 * same format. Names and present cells share put_field's quoting.
 */
#include "engine/csv_writer.h"

#include "engine/files.h"

namespace tessaline {

namespace {

void put_field(OutputFile& out, std::string_view text) {
  bool quote = false;
  for (const char c : text) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') {
      quote = true;
      break;
    }
  }
  if (!quote) {
    out.write(text);
    return;
  }
  out.put('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      // Writes the run up to and including the quote, then a second quote: a"b becomes "a""b".
      out.write(text.substr(start, i + 1 - start));
      out.put('"');
      start = i + 1;
    }
  }
  out.write(text.substr(start));
  out.put('"');
}

}  // namespace

void csv_write(const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path) {
  OutputFile out(path);
  out.write("\xEF\xBB\xBF");
  const bool one_column = names.size() == 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out.put(',');
    put_field(out, names[i].text);
  }
  if (one_column && names[0].text.empty()) out.write("\"\"");
  out.write("\r\n");
  rows.for_each([&](const RowView& row) {
    bool first = true;
    bool any = false;
    row.for_each([&](Cell cell) {
      // The comma comes before the missing-cell test, so later cells keep their column: x,
      // missing, y gives x,,y.
      if (!first) out.put(',');
      first = false;
      if (cell) {
        put_field(out, *cell);
        any = true;
      }
    });
    // A line that would be empty reads back as a blank line; two quotes keep it a row.
    if (!any && one_column) out.write("\"\"");
    out.write("\r\n");
  });
  out.close();
}

void csv_write(const Table& table, const std::string& path) {
  RowSequence rows;
  rows.append(table);
  csv_write(table.column_names(), rows, path);
}

}  // namespace tessaline
