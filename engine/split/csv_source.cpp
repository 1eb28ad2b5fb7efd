/*
 * Feeds delimited text to a split by asking the CSV reader for one form of it at a time: header
 * rows, body, chunks or a bare row count. Each such read opens path_ with the one encoding picked
 * on first use, so counts and rows rest on the same decoding.
 */
#include "engine/split/csv_source.h"

#include "engine/base/paths.h"
#include "engine/base/naming.h"
#include "engine/delimited/csv_reader.h"
#include "engine/split/spill.h"

namespace tessaline {

std::string CsvSource::where() const { return "文件 " + file_name_of(path_) + " "; }

// If the pick throws, call_once leaves the flag unset and the next call tries again.
const std::string& CsvSource::encoding() {
  std::call_once(encoding_picked_, [&] { encoding_ = pick_csv_encoding(path_); });
  return encoding_;
}

// The first call fixes the block: later calls append the kept table whatever h they pass. The
// returned names live in header_, so they last as long as this source.
const std::vector<ColumnName>& CsvSource::header_block(std::size_t h, RowSequence& rows) {
  if (!header_) header_ = csv_read(path_, encoding(), FirstRowsForm{h});
  rows.append(*header_);
  return header_->column_names();
}

std::size_t CsvSource::count_body(std::size_t h) { return count_csv_rows(path_, encoding(), h); }

void CsvSource::read_body(std::size_t h, RowSink& sink) { csv_read(path_, encoding(), BodyForm{h}, sink); }

void CsvSource::read_chunks(std::size_t h, std::size_t n, const std::function<void(const RowSequence&)>& on_chunk) {
  // Each chunk is moved into a shared table of its own, leaving the reader's chunk moved-from
  // after the callback.
  csv_read(path_, encoding(), ChunkedForm{h, n}, [&](Table& chunk) {
    RowSequence rows;
    rows.append(std::make_shared<const Table>(std::move(chunk)));
    on_chunk(rows);
  });
}

std::unique_ptr<GroupStore> CsvSource::group_store(std::size_t, const std::vector<ColumnName>& names,
                                                   const PartLayout& layout) {
  // Rows wait as the lines of their CSV outputs; for outputs of another format, as they are stored.
  const SpillForm form = layout.family->ext == "csv" ? SpillForm::CsvLines : SpillForm::StoredRows;
  return spilling_store(output_folder_or(path_), names, layout, memory_budget(memory_mb_), form);
}

}  // namespace tessaline
