#pragma once

// The rows of several inputs read as one source, for a merged split: each input streamed in turn
// through its own row source, its columns matched to the merged ones by name.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/base/output_folder.h"
#include "engine/base/settings.h"
#include "engine/base/split_error.h"
#include "engine/base/table.h"
#include "engine/split/row_source.h"

namespace tessaline {

// The failure of one input of a merged split: what() is the input's own failure, file() its name.
class MergedInputError : public SplitError {
 public:
  MergedInputError(std::string file, const std::string& message) : SplitError(message), file_(std::move(file)) {}
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

// The family of a merged split's outputs: delimited text when every input is, else workbooks.
Family merged_family(const std::vector<std::string>& paths);

// Every input's rows, in list order, then file order. The merged columns are every input's columns
// in order of first appearance, matched by the text of their names (an input's names are unique
// already: a repeated name is "x.1", "x.2", …, and matches the same name of another input); a
// column an input lacks gives missing cells in its rows. Each input's first h data rows are its
// header block: the first input's are the header block of the outputs, the others' are left out.
//
// Nothing but one input's reading is held at a time (the column modes group rows in a store of
// their own, which spills as any does); the cells are copied, typed cells as they are and pooled
// texts as texts, so no row refers to an input's texts once that input is read. A failure of one
// input is a MergedInputError naming it.
class MergedSource : public RowSource {
 public:
  // folder: where spilled rows wait (the merged output folder); reached: called with an input's
  // index when the body's reading first reaches it.
  MergedSource(std::vector<std::string> paths, SheetSelector sheet, long long memory_mb, std::string folder,
               std::function<void(std::size_t)> reached = {}, CellTypes types = CellTypes::AsText);
  ~MergedSource() override;

  std::string where() const override;
  const std::vector<ColumnName>& header_block(std::size_t h, RowSequence& rows) override;
  void first_rows(std::size_t h, RowSequence& rows) override;
  std::size_t count_body(std::size_t h) override;
  // Only when every input is delimited text: each is counted on its own then.
  bool counts_apart() const override;
  void read_body(std::size_t h, RowSink& sink) override;
  // True once a group store holds its rows as stored (see group_store).
  bool rows_stay() const override { return rows_stay_; }
  void read_chunks(std::size_t h, std::size_t n, const std::function<void(const RowSequence&)>& on_chunk) override;
  // CSV lines for delimited-text outputs when every name was known before the rows came; else the
  // rows as stored, which take columns added later.
  std::unique_ptr<GroupStore> group_store(std::size_t h, const std::vector<ColumnName>& names,
                                          const PartLayout& layout) override;

  // The merged column names known so far.
  const std::vector<ColumnName>& names() const { return merged_; }

 private:
  class Remap;
  // Runs work on input k, giving its failures as a MergedInputError.
  template <typename Work>
  auto on_input(std::size_t k, Work work);
  // The row source of input k: the one kept for it, or a new one.
  RowSource& source(std::size_t k, std::unique_ptr<RowSource>& fresh);
  // Copies the first input's first h data rows into head_, for the outputs' header block.
  void take_head(RowSource& first, std::size_t h, RowSequence& rows, bool names_known);
  // Learns every input's names (reading a workbook whole) before any row is given.
  void learn_names(std::size_t h);
  // The merged position of each of names, adding the new ones.
  std::vector<std::size_t> map_names(const std::vector<ColumnName>& names);
  void reach(std::size_t k);

  std::vector<std::string> paths_;
  SheetSelector sheet_;
  long long memory_mb_;
  CellTypes types_;
  std::string folder_;
  std::function<void(std::size_t)> reached_;
  std::size_t reached_count_ = 0;
  bool all_text_;
  // The span of the reading each input takes, by its size.
  std::vector<std::pair<double, double>> spans_;

  std::vector<ColumnName> merged_;
  std::unordered_map<std::string, std::size_t> index_;  // name text -> merged position
  // Every input's names, once each is known whole; then merged_ is complete.
  std::vector<std::optional<std::vector<ColumnName>>> input_names_;
  bool known_ = false;
  // Body row counts after h rows that learning the names gave (a workbook's is known once read).
  std::vector<std::optional<std::size_t>> counts_;
  std::size_t counted_h_ = 0;
  // Kept sources: every delimited-text input's (small, and counted on another thread while the
  // rows are read), and the first input's, whose first rows head the outputs.
  std::vector<std::unique_ptr<RowSource>> kept_;
  bool rows_stay_ = false;
  // The header block, its rows as wide as the merged names (which it takes whenever they grow).
  std::shared_ptr<Table> head_;
};

}  // namespace tessaline
