#pragma once

// The rows of one input as a split reads them, whatever its family: the interface every source
// gives, the store grouped rows wait in, and the choice of a source for an input.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/settings.h"
#include "engine/base/table.h"
#include "engine/split/input_split.h"
#include "engine/split/output_family.h"

namespace tessaline {

// What the outputs of grouped rows hold: the header block, then the rows of a group cut into parts.
struct PartLayout {
  const OutputFamily* family;
  RowSequence header;
  std::size_t rows_per_part = static_cast<std::size_t>(-1);  // the default: one part a group
};

// Where grouped body rows wait until their outputs are written.
class GroupStore {
 public:
  virtual ~GroupStore() = default;
  // Keeps one row, in the stored form of RowSink, for a group.
  virtual void add(std::size_t group, std::string_view cells) = 0;
  // The output of count rows of a group from its row first, a multiple of the rows per part,
  // behind the header block. Called once reading is over, for the parts of a group in order;
  // the stage is valid until the next call.
  virtual InputSplit::Stage part(std::size_t group, std::size_t first, std::size_t count) = 0;
  // The names of the columns, when rows read later added columns to those the store was made
  // with; before the first part.
  virtual void settle_names(const std::vector<ColumnName>& names) = 0;
};

// The rows of one input as a split reads them. Nothing is read before the first call.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // What a column error names before "未找到列：".
  virtual std::string where() const = 0;
  // Appends the header block of h data rows (fewer when the input has fewer) to rows; returns the
  // column names.
  virtual const std::vector<ColumnName>& header_block(std::size_t h, RowSequence& rows) = 0;
  // Appends the same rows, reading no more of the input than they need; the rows stay valid for
  // as long as the source lives.
  virtual void first_rows(std::size_t h, RowSequence& rows) { header_block(h, rows); }
  // The number of body rows after h data rows.
  virtual std::size_t count_body(std::size_t h) = 0;
  // True when count_body reads the input again, on its own, so that it may run on another thread
  // while read_chunks runs.
  virtual bool counts_apart() const = 0;
  // Streams the body after h data rows to sink. A sink may be given its names twice: first those
  // of the columns that the first rows have, then, after the rows, those of every column, when
  // later rows added columns (the names of the first columns stay). Every row given before a
  // restart() is to be forgotten: the input is read again from its start.
  virtual void read_body(std::size_t h, RowSink& sink) = 0;
  // True when the rows of its group stores stay valid and unchanged for as long as it and the
  // stores live, so that other threads may write the outputs meanwhile.
  virtual bool rows_stay() const = 0;
  // Calls on_chunk with the body after h data rows in chunks of n rows, in order; the rows of a
  // chunk stay valid for as long as a copy of its sequence lives.
  virtual void read_chunks(std::size_t h, std::size_t n, const std::function<void(const RowSequence&)>& on_chunk) = 0;
  // A store for the body after h data rows, grouped as read_body streams it, for outputs laid out so.
  virtual std::unique_ptr<GroupStore> group_store(std::size_t h, const std::vector<ColumnName>& names,
                                                  const PartLayout& layout) = 0;
  // The folder the outputs go into, where the rows of group stores that wait in temporary files
  // go too; until it is set, "{stem}_split" beside the input.
  void set_output_folder(std::string folder) { output_folder_ = std::move(folder); }

 protected:
  // The output folder that was set, or outdir_of(path) for an input's path.
  std::string output_folder_or(const std::string& path) const;

 private:
  std::string output_folder_;
};

// The row source for an input, by its family; with types kept, a workbook's rows hold typed cells
// (delimited text is text either way).
std::unique_ptr<RowSource> open_source(const std::string& path, const SheetSelector& sheet,
                                       long long memory_mb = DEFAULT_MEMORY_MB, CellTypes types = CellTypes::AsText);


// The bytes of rows a split may hold in memory, for a budget in MB (from 1 to MAX_MEMORY_MB).
std::size_t memory_budget(long long memory_mb);

}  // namespace tessaline
