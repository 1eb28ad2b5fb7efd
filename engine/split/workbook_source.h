#pragma once

// The row source of one worksheet of a workbook.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/settings.h"
#include "engine/base/table.h"
#include "engine/split/row_source.h"

namespace tessaline {

// One worksheet of a workbook. Its body streams to the groups of a column split, which keep at
// most about memory_mb of rows in memory. The row split and counting read it whole into a table
// when its rows fit in memory_mb; else they read it twice, first counting its rows, then cutting
// them into chunks as they come (a legacy .xls sheet is always read whole: one whose rows are
// stored out of order is read again sorted, so its rows cannot be cut as they come). With types
// kept, its rows hold typed cells where the sheet has numbers, dates, times and truth values.
class WorkbookSource : public RowSource {
 public:
  WorkbookSource(std::string path, SheetSelector sheet, long long memory_mb = DEFAULT_MEMORY_MB,
                 CellTypes types = CellTypes::AsText)
      : path_(std::move(path)), sheet_(std::move(sheet)), memory_mb_(memory_mb), types_(types) {}
  std::string where() const override;
  const std::vector<ColumnName>& header_block(std::size_t h, RowSequence& rows) override;
  void first_rows(std::size_t h, RowSequence& rows) override;
  std::size_t count_body(std::size_t h) override;
  // Counting reads the sheet once, before read_chunks does.
  bool counts_apart() const override { return false; }
  // Streamed unless the table has been read already.
  void read_body(std::size_t h, RowSink& sink) override;
  // The table, the chunks, and the rows of a group store once the body has been read, are only
  // read from.
  bool rows_stay() const override { return true; }
  void read_chunks(std::size_t h, std::size_t n, const std::function<void(const RowSequence&)>& on_chunk) override;
  std::unique_ptr<GroupStore> group_store(std::size_t h, const std::vector<ColumnName>& names,
                                          const PartLayout& layout) override;

 private:
  // Reads the whole sheet once: into the table of texts_ when its rows fit the budget, else its names, its first
  // h rows and the number of its rows into outline_.
  void survey(std::size_t h);
  std::string path_;
  SheetSelector sheet_;
  long long memory_mb_;
  CellTypes types_;
  // The tables whose pool holds the long texts that rows read from the sheet refer to: the sheet
  // read whole, and the texts of each streaming, in tables without rows. The group stores that keep
  // such rows share them, so the texts live as long as the rows.
  struct Texts {
    std::optional<Table> table;
    std::deque<Table> streamed;
  };
  const std::shared_ptr<Texts> texts_ = std::make_shared<Texts>();
  struct Outline {
    Table head;  // the first rows, with the names of every column
    std::size_t rows;
  };
  std::optional<Outline> outline_;
  std::optional<Table> head_;  // the first rows alone
  // The names of every column, once the body has streamed.
  std::optional<std::vector<ColumnName>> names_;
};

}  // namespace tessaline
