// Fuzz target for the merged split: up to four small inputs, delimited text as it stands in the
// fuzz input or workbooks written from tables decoded from it (see table_input.h), split as one
// input with settings the input picks. A split that succeeds keeps every data row; one that fails
// leaves no output and no temporary file.
//
// The input: a settings byte (bits 0-1 the mode, 2-3 the header rows, 4 kept types, 5-6 the output
// format, 7 a second split column), a byte for the rows per file, then the inputs separated by
// "@@@"; an input that starts with "x" is a workbook, any other delimited text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/settings.h"
#include "engine/base/split_error.h"
#include "engine/delimited/csv_reader.h"
#include "engine/split/dispatch.h"
#include "engine/split/split_hooks.h"
#include "engine/workbook/xlsx/xlsx_reader.h"
#include "engine/workbook/xlsx/xlsx_writer.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/table_input.h"

using namespace tessaline;
using tessaline::fuzz::check;

namespace {

namespace fs = std::filesystem;

const fs::path& input_folder() {
  static const fs::path folder = [] {
    const fs::path f = fs::path(tessaline::fuzz::write_input("probe", nullptr, 0)).parent_path() / "merged-in";
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

const fs::path& output_folder() {
  static const fs::path folder = [] {
    const fs::path f = input_folder().parent_path() / "merged-out";
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

// The rows of an input as a whole read gives them, or -1 when it cannot be read.
long long rows_of(const std::string& path) {
  try {
    if (is_excel(path)) return static_cast<long long>(read_xlsx_with(path, SheetSelector{}, std::nullopt, SheetParser::Fast).row_count());
    return static_cast<long long>(csv_read(path, pick_csv_encoding(path)).row_count());
  } catch (const SplitError&) {
    return -1;
  }
}

// Temporary files (hidden, or ending ".tmp") anywhere under the output folder, and all files.
void scan_outputs(std::size_t& temporary, std::size_t& files) {
  temporary = files = 0;
  for (const auto& e : fs::recursive_directory_iterator(output_folder())) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    ++files;
    if (name.starts_with(".") || name.ends_with(".tmp")) ++temporary;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);

  fs::remove_all(input_folder());
  fs::remove_all(output_folder());
  fs::create_directories(input_folder());
  fs::create_directories(output_folder());

  std::vector<std::string> paths;
  std::size_t at = 0;
  while (paths.size() < 4 && at <= rest.size()) {
    const std::size_t next = rest.find("@@@", at);
    const std::string_view piece = rest.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    const std::string stem = (input_folder() / ("in" + std::to_string(paths.size()))).string();
    if (piece.starts_with("x")) {
      const auto rows = tessaline::fuzz::decode_rows(piece.substr(1), 16, 8);
      const Table t = tessaline::fuzz::build_table(tessaline::fuzz::decode_names(rows[0]), rows);
      try {
        excel_write(t, stem + ".xlsx", SheetSelector{});
        paths.push_back(stem + ".xlsx");
      } catch (const SplitError&) {
      }
    } else {
      std::FILE* f = std::fopen((stem + ".csv").c_str(), "wb");
      check(f != nullptr, "cannot write an input");
      if (!piece.empty()) std::fwrite(piece.data(), 1, piece.size(), f);
      std::fclose(f);
      paths.push_back(stem + ".csv");
    }
    if (next == std::string_view::npos) break;
    at = next + 3;
  }
  if (paths.empty()) return 0;

  SplitSettings s;
  static constexpr std::string_view modes[] = {MODE_COL, MODE_ROWS, MODE_COL_THEN_ROWS, MODE_COL};
  s.mode = std::string(modes[flags & 3]);
  s.col_input = "0";
  if (flags & 0x80) s.more_columns = {"1"};
  s.header_rows = ((flags >> 2) & 3) % 3;
  s.keep_types = flags & 0x10;
  static constexpr OutputFormat formats[] = {OutputFormat::ByInput, OutputFormat::Csv, OutputFormat::Xlsx,
                                             OutputFormat::ByInput};
  s.format = formats[(flags >> 5) & 3];
  s.rows_per_file = 1 + data[1] % 4;
  s.merge = true;
  s.memory_mb = 1;
  s.output_dir = output_folder().string();

  // The header block: the first rows of each input in the modes that write parts, none by column.
  const long long h = s.mode == MODE_COL ? 0 : s.header_rows;
  long long expected = 0;
  long long first_rows = 0;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    const long long n = rows_of(paths[k]);
    if (k == 0) first_rows = n;
    if (n > h) expected += n - h;
  }

  std::vector<std::string> outputs;
  bool failed = false;
  std::size_t reached = 0;
  try {
    outputs = split_merged(paths, s, [](const std::string&) {}, SplitHooks{}, [&](std::size_t k) {
      check(k == reached, "inputs reached out of order");
      ++reached;
    });
  } catch (const SplitError&) {
    failed = true;
  }
  std::size_t temporary, files;
  scan_outputs(temporary, files);
  check(temporary == 0, "a temporary file stayed after a merged split");
  if (failed) {
    check(files == 0, "a failed merged split left outputs");
    return 0;
  }
  check(files == outputs.size(), "other files than the outputs in the output folder");
  // Every input read on its own succeeded where the merged split did.
  for (const std::string& p : paths) check(rows_of(p) >= 0, "a merged split read an input that does not read alone");

  const long long head = std::min<long long>(h, std::max<long long>(first_rows, 0));
  long long got = 0;
  bool any_workbook = false;
  for (const std::string& out : outputs) {
    const long long n = rows_of(out);
    check(n >= 0, "an output does not read back");
    // A workbook's header block of missing cells alone, with no rows after it, reads back as none.
    if (n < head && !is_excel(out)) std::fprintf(stderr, "%s: %lld rows, header block %lld\n", out.c_str(), n, head);
    check(n >= head || is_excel(out), "an output without its header block");
    got += std::max<long long>(n - head, 0);
    any_workbook = any_workbook || is_excel(out);
  }
  // A workbook's rows of nothing but missing cells at the end of a sheet read back as no rows.
  if (any_workbook) check(got <= expected, "a merged split gave more rows than its inputs hold");
  else check(got == expected, "a merged split lost or added rows");
  return 0;
}
