// Fuzz target for the legacy workbook reader: the compound-file container and the BIFF8 records.
// Every input is read as the whole .xls file. An input that is no compound file is also stored as
// the Workbook stream of a well-formed compound file, so that mutations of bare BIFF records reach
// the record reader through the container too; and the container reader gets the raw bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/workbook/xls/compound_file.h"
#include "engine/base/split_error.h"
#include "engine/workbook/xls/xls_reader.h"
#include "fuzz/fuzz_support.h"
#include "tests/engine/workbook/xls/compound_file_builder.h"

using namespace tessaline;
using tessaline::fuzz::check;
using tessaline::fuzz::check_table;

namespace {

void read_every_way(const std::string& path) {
  for (const auto& [sheet, nrows] : {std::pair{SheetSelector{}, std::optional<std::size_t>{}},
                                     std::pair{SheetSelector{}, std::optional<std::size_t>{1}},
                                     std::pair{SheetSelector::position(-1), std::optional<std::size_t>{}}}) {
    try {
      const Table t = read_xls(path, sheet, nrows);
      check_table(t, false);
      if (nrows) check(t.row_count() <= *nrows, "more rows than asked for");
    } catch (const SplitError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  read_every_way(tessaline::fuzz::write_input("input.xls", data, size));

  if (CompoundFile::has_signature(input)) {
    try {
      const CompoundFile file(input);
      std::string storage;
      for (std::string_view name : {"Workbook", "Book", "\x05SummaryInformation"}) {
        if (const auto stream = file.root_stream(name, storage)) {
          const auto copy = file.read_root_stream(name);
          check(copy && *copy == *stream, "the two stream reads disagree");
        }
      }
    } catch (const SplitError&) {
    }
  } else if (size <= 1 << 20) {
    const std::string wrapped = tessaline::testing::build_compound_file({{"Workbook", std::string(input)}}).bytes;
    read_every_way(tessaline::fuzz::write_input("wrapped.xls", reinterpret_cast<const std::uint8_t*>(wrapped.data()),
                                                wrapped.size()));
  }
  return 0;
}
