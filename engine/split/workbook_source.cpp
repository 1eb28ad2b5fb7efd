/*
 * Serves one worksheet as first rows, a row count, a streamed body or chunks. A survey reads the
 * sheet once and leaves either the whole table in texts_ or an outline of head and row count; the
 * other methods branch on which of the two exists. Each streaming leaves its table in texts_,
 * because rows handed on may refer to long texts in its pool.
 */
#include "engine/split/workbook_source.h"

#include <algorithm>

#include "engine/base/paths.h"
#include "engine/base/naming.h"
#include "engine/split/sheet_sinks.h"
#include "engine/split/spill.h"
#include "engine/workbook/workbook.h"

namespace tessaline {

std::string WorkbookSource::where() const {
  return "文件 " + file_name_of(path_) + "（工作表 " + sheet_.to_string() + "）";
}

const std::vector<ColumnName>& WorkbookSource::header_block(std::size_t h, RowSequence& rows) {
  survey(h);
  if (texts_->table) {
    rows.append(*texts_->table, 0, std::min(h, texts_->table->row_count()));
    return texts_->table->column_names();
  }
  rows.append(outline_->head);
  return outline_->head.column_names();
}

void WorkbookSource::first_rows(std::size_t h, RowSequence& rows) {
  // Once a survey has run, its result answers and the file is not opened again; before that,
  // reading h rows spares a full pass.
  if (texts_->table || outline_) {
    header_block(h, rows);
    return;
  }
  if (!head_) head_ = excel_read(path_, sheet_, h, types_);
  rows.append(*head_);
}

std::size_t WorkbookSource::count_body(std::size_t h) {
  survey(h);
  const std::size_t rows = texts_->table ? texts_->table->row_count() : outline_->rows;
  // The min keeps the unsigned subtraction from wrapping: 2 rows with h = 3 give 0.
  return rows - std::min(h, rows);
}

void WorkbookSource::read_body(std::size_t h, RowSink& sink) {
  if (texts_->table) {
    sink.names(texts_->table->column_names());
    for (std::size_t r = std::min(h, texts_->table->row_count()); r < texts_->table->row_count(); ++r)
      sink.row(texts_->table->row(r).cells());
    return;
  }
  RowsAfter body(h, sink, names_ ? &*names_ : nullptr);
  texts_->streamed.push_back(excel_stream(path_, sheet_, body, /*one_thread=*/false, types_));
  names_ = texts_->streamed.back().column_names();
  // The names are settled when the stream ends, so the sink gets them here if they differ from
  // those given during it.
  if (body.given() != names_) sink.names(*names_);
}

void WorkbookSource::read_chunks(std::size_t h, std::size_t n,
                                 const std::function<void(const RowSequence&)>& on_chunk) {
  survey(h);
  if (texts_->table) {
    for (std::size_t first = std::min(h, texts_->table->row_count()); first < texts_->table->row_count(); first += n) {
      RowSequence rows;
      // With 10 rows, h = 1 and n = 4, chunks start at rows 1, 5 and 9 and hold 4, 4 and 1 rows.
      // An n of 0 would never advance.
      rows.append(*texts_->table, first, std::min(n, texts_->table->row_count() - first));
      on_chunk(rows);
    }
    return;
  }
  // On this thread, where the split's hooks are, and chunks that hold their own texts: the rows
  // of a reading that restarts are given again, and the texts of that reading go with it.
  Chunks chunks(h, n, outline_->head.column_names(), on_chunk);
  excel_stream(path_, sheet_, chunks, /*one_thread=*/true, types_);
  chunks.finish();
}

void WorkbookSource::survey(std::size_t h) {
  // The first survey stands, so outline_ keeps the head cut for its h; later calls must pass the
  // same h.
  if (texts_->table || outline_) return;
  if (lower_extension_of(path_) == ".xls") {
    texts_->table = excel_read(path_, sheet_, std::nullopt, types_);
    return;
  }
  Survey rows(h, memory_budget(memory_mb_));
  texts_->streamed.push_back(excel_stream(path_, sheet_, rows, /*one_thread=*/false, types_));
  const auto& names = texts_->streamed.back().column_names();
  if (rows.kept) {
    rows.kept->set_column_names(names);
    texts_->table = std::move(rows.kept);
    return;
  }
  rows.head.set_column_names(names);
  outline_ = Outline{std::move(rows.head), rows.count};
}

std::unique_ptr<GroupStore> WorkbookSource::group_store(std::size_t, const std::vector<ColumnName>& names,
                                                        const PartLayout& layout) {
  // Sharing texts_ lets the store keep its rows' texts alive after this source is gone.
  return spilling_store(output_folder_or(path_), names, layout, memory_budget(memory_mb_), SpillForm::StoredRows,
                        texts_);
}

}  // namespace tessaline
