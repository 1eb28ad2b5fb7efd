// Fuzz target for the Office Open XML workbook reader. An input that starts with "PK" is taken as
// the whole .xlsx file. Any other input is a list of package parts, each introduced by a line
// "@@{part name}", which are stored into a zip archive first: so the mutations reach the XML of
// the workbook, relationships, styles, shared strings and sheets without having to keep a zip
// archive intact.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <minizip/zip.h>

#include "engine/base/split_error.h"
#include "engine/workbook/xlsx/xlsx_reader.h"
#include "fuzz/fuzz_support.h"

using namespace tessaline;
using tessaline::fuzz::check;
using tessaline::fuzz::check_table;

namespace {

std::vector<std::pair<std::string, std::string_view>> parse_parts(std::string_view input) {
  std::vector<std::pair<std::string, std::string_view>> parts;
  std::size_t at = input.starts_with("@@") ? 0 : input.find("\n@@");
  if (at != std::string_view::npos && at != 0) ++at;
  while (at != std::string_view::npos && at < input.size()) {
    const std::size_t name_end = input.find('\n', at);
    if (name_end == std::string_view::npos) break;
    std::string name(input.substr(at + 2, name_end - at - 2));
    std::size_t next = input.find("\n@@", name_end);
    const std::string_view body =
        input.substr(name_end + 1, next == std::string_view::npos ? std::string_view::npos : next - name_end - 1);
    parts.emplace_back(std::move(name), body);
    at = next == std::string_view::npos ? next : next + 1;
  }
  return parts;
}

void write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string_view>>& parts) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  check(zip != nullptr, "cannot create the zip archive");
  for (const auto& [name, body] : parts) {
    zip_fileinfo info{};
    if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0) != ZIP_OK) continue;
    zipWriteInFileInZip(zip, body.data(), static_cast<unsigned>(body.size()));
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
}

std::optional<Table> try_read(const std::string& path, const SheetSelector& sheet, std::optional<std::size_t> nrows,
                              SheetParser parser) {
  try {
    Table t = read_xlsx_with(path, sheet, nrows, parser);
    check_table(t, false);
    if (nrows) check(t.row_count() <= *nrows, "more rows than asked for");
    return t;
  } catch (const SplitError&) {
    return std::nullopt;
  }
}

bool same_table(const Table& a, const Table& b) {
  if (a.column_names() != b.column_names() || a.row_count() != b.row_count()) return false;
  for (std::size_t r = 0; r < a.row_count(); ++r)
    if (tessaline::fuzz::stored_row(a.row(r)) != tessaline::fuzz::stored_row(b.row(r))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string path;
  if (input.starts_with("PK")) {
    path = tessaline::fuzz::write_input("input.xlsx", data, size);
  } else {
    path = tessaline::fuzz::write_input("input.xlsx", nullptr, 0);
    write_zip(path, parse_parts(input));
  }
  const auto fast = try_read(path, SheetSelector{}, std::nullopt, SheetParser::Fast);
  const auto expat = try_read(path, SheetSelector{}, std::nullopt, SheetParser::Expat);
  if (fast && expat) check(same_table(*fast, *expat), "the two sheet parsers disagree");
  try_read(path, SheetSelector{}, std::size_t{1}, SheetParser::Fast);
  try_read(path, SheetSelector{}, std::size_t{1}, SheetParser::Expat);
  try_read(path, SheetSelector::position(-1), std::size_t{0}, SheetParser::Fast);
  return 0;
}
