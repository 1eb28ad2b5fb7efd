#pragma once

// The row sinks a worksheet's rows stream into: the body after the first rows, a survey of the
// whole sheet, and chunks of rows that hold their own texts.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/base/table.h"

namespace tessaline {

// Passes on the rows of a streamed body after the first h, with the names known already, if any.
class RowsAfter : public RowSink {
 public:
  RowsAfter(std::size_t h, RowSink& sink, const std::vector<ColumnName>* known) : h_(h), sink_(sink), known_(known) {}
  void names(const std::vector<ColumnName>& names) override {
    given_ = known_ ? *known_ : names;
    sink_.names(*given_);
  }
  void row(std::string_view cells) override {
    if (skipped_ < h_) ++skipped_;
    else sink_.row(cells);
  }
  void restart() override {
    skipped_ = 0;
    given_.reset();
    sink_.restart();
  }
  // The names the sink was given, if any.
  const std::optional<std::vector<ColumnName>>& given() const { return given_; }

 private:
  std::size_t h_;
  RowSink& sink_;
  const std::vector<ColumnName>* known_;
  std::size_t skipped_ = 0;
  std::optional<std::vector<ColumnName>> given_;
};

// Keeps the rows of a sheet in a table while they fit a budget; past it, only the first h of them
// and their number.
class Survey : public RowSink {
 public:
  Survey(std::size_t h, std::size_t budget) : h_(h), budget_(budget) {}
  void names(const std::vector<ColumnName>&) override {}
  void row(std::string_view cells) override {
    ++count;
    if (count <= h_) add(head, cells);
    if (!kept) return;
    add(*kept, cells);
    if (kept->stored_bytes() > budget_) kept.reset();
  }
  void restart() override {
    count = 0;
    head = Table();
    kept.emplace();
  }

  std::size_t count = 0;
  Table head;
  std::optional<Table> kept{std::in_place};

 private:
  static void add(Table& table, std::string_view cells) {
    table.add_stored_cells(cells);
    table.end_row();
  }
  std::size_t h_;
  std::size_t budget_;
};

// Cuts the body after h rows into tables of n rows, each holding its own copy of the long shared
// texts its cells repeat. After a restart, the rows handed on already are passed over.
class Chunks : public RowSink {
 public:
  Chunks(std::size_t h, std::size_t n, std::vector<ColumnName> names,
         const std::function<void(const RowSequence&)>& on_chunk)
      : skip_(h), h_(h), n_(n), names_(std::move(names)), on_chunk_(on_chunk) {}
  void names(const std::vector<ColumnName>&) override {}
  void row(std::string_view cells) override {
    if (seen_++ < skip_) return;
    if (!chunk_) chunk_ = std::make_shared<Table>(names_);
    for (std::size_t begin = 0; begin < cells.size();) {
      const std::size_t end = cells.find(RowView::kCellEnd, begin);
      if (begin == end) {
        chunk_->add_missing();
      } else if (cells[begin] == RowView::kPooled) {
        const Cell cell = RowView::text_of(cells.data() + begin, cells.data() + end);
        chunk_->add_shared_cell(reinterpret_cast<std::uintptr_t>(cell->data()), *cell);
      } else {
        chunk_->add_cell(cells.substr(begin, end - begin));  // its stored bytes: a typed cell stays typed
      }
      begin = end + 1;
    }
    chunk_->end_row();
    if (chunk_->row_count() == n_) hand_on();
  }
  void restart() override {
    seen_ = 0;
    skip_ = h_ + handed_;
    chunk_.reset();
  }
  // Hands on the last rows.
  void finish() {
    if (chunk_) hand_on();
  }

 private:
  void hand_on() {
    RowSequence rows;
    rows.append(std::shared_ptr<const Table>(std::move(chunk_)));
    handed_ += rows.size();
    on_chunk_(rows);
  }
  std::size_t seen_ = 0;
  std::size_t skip_;
  std::size_t h_;
  std::size_t n_;
  std::size_t handed_ = 0;
  std::vector<ColumnName> names_;
  const std::function<void(const RowSequence&)>& on_chunk_;
  std::shared_ptr<Table> chunk_;
};

}  // namespace tessaline
