// Fuzz target for the writers: a table decoded from the input (see table_input.h) is written as
// .xlsx and as delimited text, and read back, the workbook with both sheet parsers and both cell-type
// settings. Texts come back unchanged (a workbook cuts only texts past its cell limit, to a prefix),
// typed values to the bit, a table the workbook cannot hold is refused, and a refused table leaves
// nothing in the output folder.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/split_error.h"
#include "engine/delimited/csv_reader.h"
#include "engine/delimited/csv_writer.h"
#include "engine/workbook/xlsx/xlsx_reader.h"
#include "engine/workbook/xlsx/xlsx_writer.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/table_input.h"

using namespace tessaline;
using tessaline::fuzz::check;
using tessaline::fuzz::InputCell;
using tessaline::fuzz::InputRow;

namespace {

namespace fs = std::filesystem;

// An empty folder of its own for the outputs.
const fs::path& output_folder() {
  static const fs::path folder = [] {
    const fs::path f = fs::path(tessaline::fuzz::write_input("probe", nullptr, 0)).parent_path() / "out";
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

// The names in the output folder.
std::vector<std::string> folder_entries() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(output_folder())) out.push_back(e.path().filename().string());
  return out;
}

void check_only(const std::string& name) {
  const std::vector<std::string> entries = folder_entries();
  check(entries.size() == 1 && entries[0] == name, "the output folder holds other files than the output");
}

void check_empty() { check(folder_entries().empty(), "a refused table left a file behind"); }

// Stops the run naming what differs, with both texts (control bytes escaped).
[[noreturn]] void fail_texts(const char* what, std::string_view want, Cell got) {
  const auto shown = [](std::string_view s) {
    std::string out;
    for (unsigned char c : s.substr(0, 200)) {
      if (c < 0x20 || c == '\\') {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  };
  std::fprintf(stderr, "written: \"%s\" (%zu bytes)\nread:    %s\n", shown(want).c_str(), want.size(),
               got ? ("\"" + shown(*got) + "\" (" + std::to_string(got->size()) + " bytes)").c_str() : "(missing)");
  tessaline::fuzz::fail(what);
}

bool has_forbidden_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
  return false;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The cell as a workbook writes it: a finite typed value as a value, anything else as text.
bool written_typed(const InputCell& c) { return c.typed && std::isfinite(c.value.number); }

std::vector<Cell> cells_of(const RowView& row) {
  std::vector<Cell> out;
  row.for_each([&](Cell c) { out.push_back(c); });
  return out;
}

// A workbook's text cell read back: the text, or (past the cell limit) a non-empty prefix of it
// that ends between characters.
void check_workbook_text(std::string_view written, Cell read) {
  if (written.size() <= 16383) {  // at most 32,766 characters even with every "_" escaped
    if (!read || *read != written) fail_texts("workbook: a text came back changed", written, read);
    return;
  }
  if (!read || read->empty() || !written.starts_with(*read))
    fail_texts("workbook: a long text is no prefix of the written one", written, read);
  check(read->size() == written.size() || (static_cast<unsigned char>(written[read->size()]) & 0xC0) != 0x80,
        "workbook: a long text cut inside a character");
}

void check_workbook(const std::string& path, const std::vector<ColumnName>& names, const std::vector<InputRow>& rows,
                    SheetParser parser, CellTypes types) {
  Table back;
  try {
    back = read_xlsx_with(path, SheetSelector{}, std::nullopt, parser, WORKBOOK_MEMORY_LIMIT_MB, nullptr, false, types);
  } catch (const SplitError& e) {
    tessaline::fuzz::fail(("workbook: a written workbook does not read back: " + std::string(e.what())).c_str());
  }
  tessaline::fuzz::check_table(back, false);
  check(back.column_names() == names, "workbook: other names");
  // Rows of nothing but missing cells at the end are no rows of a sheet (a marker text is a cell of
  // the sheet, which reads as missing but keeps its row).
  std::size_t kept = rows.size();
  while (kept > 1) {
    bool blank = true;
    for (std::size_t c = 0; c < rows[kept - 1].size() && c < names.size(); ++c)
      blank = blank && !written_typed(rows[kept - 1][c]) && rows[kept - 1][c].text.empty();
    if (!blank) break;
    --kept;
  }
  check(back.row_count() == kept - 1, "workbook: other row count");
  for (std::size_t r = 1; r < kept; ++r) {
    const RowView row = back.row(r - 1);
    std::size_t c = 0;
    row.for_each_typed([&](Cell cell, const TypedValue* typed) {
      const InputCell* in = c < rows[r].size() ? &rows[r][c] : nullptr;
      ++c;
      if (!in || (!in->typed && in->text.empty())) {
        if (cell || typed) fail_texts("workbook: a missing cell came back", "", cell);
        return;
      }
      if (!written_typed(*in)) {
        check(!typed, "workbook: a text came back typed");
        // A text that marks a missing value reads as one, in a workbook as in delimited text.
        if (is_missing_marker(in->text)) {
          if (cell) fail_texts("workbook: a missing-value marker came back", in->text, cell);
          return;
        }
        check_workbook_text(in->text, cell);
        return;
      }
      if (!cell || *cell != in->text) fail_texts("workbook: a typed value's text form changed", in->text, cell);
      if (types == CellTypes::AsText) {
        check(!typed, "workbook: a typed cell though types are not kept");
        return;
      }
      check(typed != nullptr, "workbook: a value lost its type");
      TypedValue want = in->value;
      if (want.date1904) {
        want.number += 1462;
        want.date1904 = false;
      }
      if (typed->kind != want.kind || !same_bits(typed->number, want.number)) {
        std::fprintf(stderr, "written: kind %d %.17g\nread:    kind %d %.17g\n", static_cast<int>(want.kind), want.number,
                     static_cast<int>(typed->kind), typed->number);
        tessaline::fuzz::fail("workbook: a value came back changed");
      }
    });
  }
}

void check_delimited(const std::string& path, const std::vector<ColumnName>& names, const std::vector<InputRow>& rows) {
  Table back;
  try {
    back = csv_read(path, "utf-8-sig");
  } catch (const SplitError& e) {
    tessaline::fuzz::fail(("delimited text: a written file does not read back: " + std::string(e.what())).c_str());
  }
  tessaline::fuzz::check_table(back, true);
  check(back.column_names() == names, "delimited text: other names");
  check(back.row_count() == rows.size() - 1, "delimited text: other row count");
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::vector<Cell> cells = cells_of(back.row(r - 1));
    for (std::size_t c = 0; c < names.size(); ++c) {
      const std::string want = c < rows[r].size() ? rows[r][c].text : std::string();
      if (want.empty() || is_missing_marker(want)) {
        if (cells[c]) fail_texts("delimited text: a missing cell came back", want, cells[c]);
      } else if (!cells[c] || *cells[c] != want) {
        fail_texts("delimited text: a text came back changed", want, cells[c]);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte: bit 0 names the sheet by the first cell of the input (then its first row).
  const bool by_name = data[0] & 1;
  std::vector<InputRow> rows =
      tessaline::fuzz::decode_rows(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), 64, 32);
  SheetSelector sheet;
  if (by_name) {
    const std::string name = rows[0].empty() ? std::string() : rows[0][0].text;
    if (!rows[0].empty()) rows[0].erase(rows[0].begin());
    sheet = SheetSelector::name(name);
  }
  const std::vector<ColumnName> names = tessaline::fuzz::decode_names(rows[0]);
  const Table table = tessaline::fuzz::build_table(names, rows);
  for (InputRow& row : rows)
    if (row.size() > names.size()) row.resize(names.size());

  bool refusable = by_name;
  for (const ColumnName& n : names) refusable = refusable || has_forbidden_control(n.text);
  for (std::size_t r = 1; r < rows.size(); ++r)
    for (const InputCell& c : rows[r]) refusable = refusable || (!written_typed(c) && has_forbidden_control(c.text));

  const std::string xlsx = (output_folder() / "out.xlsx").string();
  bool written = false;
  try {
    excel_write(table, xlsx, sheet);
    written = true;
  } catch (const SplitError&) {
    check(refusable, "workbook: a table refused for no reason");
    check_empty();
  }
  if (written) {
    bool control = false;
    for (const ColumnName& n : names) control = control || has_forbidden_control(n.text);
    for (std::size_t r = 1; r < rows.size(); ++r)
      for (const InputCell& c : rows[r]) control = control || (!written_typed(c) && has_forbidden_control(c.text));
    check(!control, "workbook: a control character was written");
    check_only("out.xlsx");
    for (const SheetParser parser : {SheetParser::Fast, SheetParser::Expat})
      for (const CellTypes types : {CellTypes::AsText, CellTypes::Kept}) check_workbook(xlsx, names, rows, parser, types);
    fs::remove(xlsx);
  }

  const std::string csv = (output_folder() / "out.csv").string();
  try {
    csv_write(table, csv);
  } catch (const SplitError& e) {
    tessaline::fuzz::fail(("delimited text: a table refused: " + std::string(e.what())).c_str());
  }
  check_only("out.csv");
  check_delimited(csv, names, rows);
  fs::remove(csv);
  return 0;
}
