// Tests of the spilling group store: rows that go to temporary files come back whole in the parts.

#include "engine/split/spill.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "engine/split/output_family.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::read_bytes;
using testing::TempDir;

// One row of the single column "a": its number, padded to about a kilobyte.
std::string row_text(std::size_t i) {
  std::string text = std::to_string(i);
  text.append(1000, 'x');
  return text;
}

// The names may settle while the store spills, and rows may still come after that: each batch
// spilled later goes to the files too, and the part holds every row in order. A spilling thread
// left closing once the names settled wrote one batch, then left the next one unspilled.
TEST(SpillingStore, RowsAfterTheNamesSettleAreAllInThePart) {
  const TempDir dir;
  const std::vector<ColumnName> names{ColumnName{ColumnName::Kind::Text, "a"}};
  const OutputFamily family = csv_output();
  const PartLayout layout{&family, {}};
  // About half a megabyte a batch: some hundreds of rows before the names settle, more than two
  // batches after.
  const auto store = spilling_store(dir.file("out"), names, layout, std::size_t{1} << 20, SpillForm::CsvLines);
  constexpr std::size_t kBefore = 700;
  constexpr std::size_t kRows = kBefore + 1300;
  std::string cells;
  for (std::size_t i = 0; i < kRows; ++i) {
    if (i == kBefore) store->settle_names(names);
    cells = row_text(i);
    cells.push_back(static_cast<char>(RowView::kCellEnd));
    store->add(0, cells);
  }
  const std::string target = dir.file("part.csv");
  store->part(0, 0, kRows)(target).place();

  std::string expected =
      "\xEF\xBB\xBF"
      "a\r\n";
  for (std::size_t i = 0; i < kRows; ++i) expected += row_text(i) + "\r\n";
  const std::string got = read_bytes(target);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

}  // namespace
}  // namespace tessaline
