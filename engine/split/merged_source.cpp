#include "engine/split/merged_source.h"

// The merged source: the columns of several inputs matched by name, their rows streamed in turn.

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>

#include "engine/base/file_io.h"
#include "engine/base/file_stamp.h"
#include "engine/base/messages.h"
#include "engine/base/naming.h"
#include "engine/base/paths.h"
#include "engine/base/utf8.h"
#include "engine/split/spill.h"
#include "engine/split/split_hooks.h"

namespace tessaline {

Family merged_family(const std::vector<std::string>& paths) {
  const bool all_text = std::all_of(paths.begin(), paths.end(),
                                    [](const std::string& p) { return family_of(p) == Family::DelimitedText; });
  return all_text ? Family::DelimitedText : Family::Workbook;
}

namespace {

// Puts the stored cells of one input's row at their merged places (to: the place of each of the
// input's columns; slots: scratch) into out, in stored form, a pooled text as its text and every
// other cell as stored; cells past `to` that hold a value are left out, and counted.
std::size_t remap_cells(std::string_view cells, const std::vector<std::size_t>& to, std::vector<std::string_view>& slots,
                        std::string& out) {
  std::size_t width = 0;
  std::size_t left_out = 0;
  std::size_t i = 0;
  for (std::size_t begin = 0; begin < cells.size(); ++i) {
    const std::size_t end = cells.find(RowView::kCellEnd, begin);
    std::string_view cell(cells.data() + begin, end - begin);
    begin = end + 1;
    if (cell.empty()) continue;
    if (cell.front() == RowView::kPooled) cell = *RowView::text_of(cell.data(), cell.data() + cell.size());
    if (i >= to.size()) {
      ++left_out;
      continue;
    }
    if (slots.size() <= to[i]) slots.resize(to[i] + 1);
    slots[to[i]] = cell;
    width = std::max(width, to[i] + 1);
  }
  out.clear();
  for (std::size_t j = 0; j < width; ++j) {
    out.append(slots[j]);
    out.push_back(RowView::kCellEnd);
    slots[j] = {};
  }
  return left_out;
}

// The same cells without the missing ones at the end, as Table::add_stored_cells takes them.
std::string_view without_missing_end(std::string_view cells) {
  while (cells.size() >= 2 && cells[cells.size() - 2] == RowView::kCellEnd) cells.remove_suffix(1);
  if (cells.size() == 1) return {};
  return cells;
}

}  // namespace

// What one read of the body tells its sink.
struct MergedReading {
  RowSink& outer;
  std::atomic<bool>& downstream;  // set when the outer sink failed
  bool named = false;
  std::size_t told = 0;  // merged names given to the outer sink
  // The first input a row of which had a cell beyond the input's known names.
  std::optional<std::size_t> overflow{};
};

// Passes one input's rows on in the merged column order. Rows the input gives again after a
// restart (a workbook read again from its start gives the same rows) are passed over.
class MergedSource::Remap : public RowSink {
 public:
  Remap(MergedSource& owner, std::size_t k, MergedReading& reading) : owner_(owner), k_(k), reading_(reading) {
    if (owner_.known_) set_map(*owner_.input_names_[k]);
  }
  void names(const std::vector<ColumnName>& names) override {
    last_names_ = names;
    if (!owner_.known_) set_map(names);
    if (!reading_.named) {
      give([&] { reading_.outer.names(owner_.merged_); });
      reading_.named = true;
      reading_.told = owner_.merged_.size();
    }
  }
  void row(std::string_view cells) override {
    if (seen_++ < skip_) return;
    ++given_;
    if (identity_ && cells.find(RowView::kPooled) == std::string_view::npos &&
        static_cast<std::size_t>(std::count(cells.begin(), cells.end(), RowView::kCellEnd)) <= to_.size()) {
      give([&] { reading_.outer.row(cells); });
      return;
    }
    // A cell whose name comes after the rows: the read is done again with every name known.
    if (remap_cells(cells, to_, slots_, out_) > 0 && !reading_.overflow) reading_.overflow = k_;
    give([&] { reading_.outer.row(out_); });
  }
  void restart() override {
    skip_ = given_;
    seen_ = 0;
  }
  const std::vector<ColumnName>& last_names() const { return last_names_; }

 private:
  void set_map(const std::vector<ColumnName>& names) {
    to_ = owner_.map_names(names);
    identity_ = true;
    for (std::size_t i = 0; i < to_.size(); ++i) identity_ = identity_ && to_[i] == i;
  }
  template <typename F>
  void give(F f) {
    try {
      f();
    } catch (...) {
      reading_.downstream = true;
      throw;
    }
  }

  MergedSource& owner_;
  std::size_t k_;
  MergedReading& reading_;
  std::vector<std::size_t> to_;  // the merged position of each of the input's columns
  bool identity_ = false;
  std::vector<ColumnName> last_names_;
  std::vector<std::string_view> slots_;
  std::string out_;
  std::size_t seen_ = 0;
  std::size_t skip_ = 0;
  std::size_t given_ = 0;
};

MergedSource::MergedSource(std::vector<std::string> paths, SheetSelector sheet, long long memory_mb, std::string folder,
                           std::function<void(std::size_t)> reached, CellTypes types)
    : paths_(std::move(paths)),
      sheet_(std::move(sheet)),
      memory_mb_(memory_mb),
      types_(types),
      folder_(std::move(folder)),
      reached_(std::move(reached)),
      all_text_(merged_family(paths_) == Family::DelimitedText),
      input_names_(paths_.size()),
      counts_(paths_.size()),
      kept_(paths_.size()) {
  double total = 0;
  std::vector<double> sizes;
  for (const std::string& path : paths_) {
    const std::optional<FileStamp> stamp = stamp_of(path);
    sizes.push_back(stamp ? static_cast<double>(stamp->size) : 0.0);
    total += sizes.back();
  }
  double from = 0;
  for (const double size : sizes) {
    const double to = total > 0 ? from + size / total : 1.0;
    spans_.emplace_back(from, to);
    from = to;
  }
}

MergedSource::~MergedSource() = default;

std::string MergedSource::where() const { return "合并的 " + std::to_string(paths_.size()) + " 个文件中"; }

template <typename Work>
auto MergedSource::on_input(std::size_t k, Work work) {
  // Set by work when its failure came from the split's own work on the rows, not from the input.
  std::atomic<bool> not_the_input{false};
  try {
    return work(not_the_input);
  } catch (const SplitStopped&) {
    throw;
  } catch (const MergedInputError&) {
    throw;
  } catch (const std::bad_alloc&) {
    if (not_the_input) throw;
    throw MergedInputError(file_name_of(paths_[k]), messages::out_of_memory_for(file_name_of(paths_[k]), "拆分"));
  } catch (const std::exception& e) {
    if (not_the_input) throw;
    throw MergedInputError(file_name_of(paths_[k]), e.what());
  }
}

RowSource& MergedSource::source(std::size_t k, std::unique_ptr<RowSource>& fresh) {
  if (kept_[k]) return *kept_[k];
  require_regular_file(paths_[k]);
  fresh = open_source(paths_[k], sheet_, memory_mb_, types_);
  return *fresh;
}

std::vector<std::size_t> MergedSource::map_names(const std::vector<ColumnName>& names) {
  std::vector<std::size_t> to;
  to.reserve(names.size());
  for (const ColumnName& name : names) {
    const auto [it, added] = index_.try_emplace(name.text, merged_.size());
    if (added) merged_.push_back(name);
    to.push_back(it->second);
  }
  return to;
}

void MergedSource::reach(std::size_t k) {
  check_stop();
  if (k < reached_count_) return;
  reached_count_ = k + 1;
  if (reached_) reached_(k);
}

void MergedSource::learn_names(std::size_t h) {
  if (known_ && counted_h_ == h) return;
  for (std::size_t k = 0; k < paths_.size(); ++k) {
    // Delimited text gives its names from its first records alone: its reading's progress comes later.
    const bool whole = family_of(paths_[k]) == Family::Workbook;
    const ReadingSpan span(whole ? spans_[k].first : 0, whole ? spans_[k].second : 0);
    on_input(k, [&](std::atomic<bool>&) {
      check_stop();
      std::unique_ptr<RowSource> fresh;
      RowSource& src = source(k, fresh);
      RowSequence head;
      input_names_[k] = src.header_block(h, head);
      // A workbook's count comes with reading it whole; delimited text is counted apart.
      counts_[k].reset();
      if (family_of(paths_[k]) == Family::Workbook) counts_[k] = src.count_body(h);
      if (fresh && (k == 0 || family_of(paths_[k]) == Family::DelimitedText)) kept_[k] = std::move(fresh);
    });
  }
  counted_h_ = h;
  merged_.clear();
  index_.clear();
  for (const auto& names : input_names_) map_names(*names);
  known_ = true;
  if (head_) head_->set_column_names(merged_);
}

void MergedSource::take_head(RowSource& first, std::size_t h, RowSequence& rows, bool names_known) {
  RowSequence first_rows;
  if (names_known) first.header_block(h, first_rows);
  else first.first_rows(h, first_rows);
  // The first input's columns are the first merged ones, in their order: its cells keep their
  // places, and the rows grow as wide as the merged names.
  head_ = std::make_shared<Table>(merged_);
  std::vector<std::size_t> same;
  std::vector<std::string_view> slots;
  std::string cells;
  first_rows.for_each([&](const RowView& row) {
    for (std::size_t c = same.size(); c < row.size(); ++c) same.push_back(c);
    remap_cells(row.cells(), same, slots, cells);
    head_->add_stored_cells(without_missing_end(cells));
    head_->end_row();
  });
  rows.append(*head_);
}

const std::vector<ColumnName>& MergedSource::header_block(std::size_t h, RowSequence& rows) {
  learn_names(h);
  on_input(0, [&](std::atomic<bool>&) { take_head(*kept_[0], h, rows, true); });
  return merged_;
}

void MergedSource::first_rows(std::size_t h, RowSequence& rows) {
  if (paths_.empty()) return;
  on_input(0, [&](std::atomic<bool>&) {
    std::unique_ptr<RowSource> fresh;
    RowSource& src = source(0, fresh);
    if (fresh) kept_[0] = std::move(fresh);
    take_head(src, h, rows, false);
  });
}

std::size_t MergedSource::count_body(std::size_t h) {
  std::size_t total = 0;
  for (std::size_t k = 0; k < paths_.size(); ++k) {
    if (counts_[k] && counted_h_ == h) {
      total += *counts_[k];
      continue;
    }
    // Possibly on a thread of its own while the rows are read: the kept sources count apart, and
    // nothing of this source changes.
    total += on_input(k, [&](std::atomic<bool>&) {
      std::unique_ptr<RowSource> fresh;
      if (!kept_[k]) {
        require_regular_file(paths_[k]);
        fresh = open_source(paths_[k], sheet_, memory_mb_, types_);
      }
      return (kept_[k] ? *kept_[k] : *fresh).count_body(h);
    });
  }
  return total;
}

bool MergedSource::counts_apart() const { return all_text_; }

void MergedSource::read_body(std::size_t h, RowSink& sink) {
  // Delimited text tells its names from its first records: learning them first costs little, and
  // lets the outputs' CSV lines be written as the rows come.
  if (!known_ && all_text_) learn_names(h);
  for (int pass = 0;; ++pass) {
    std::atomic<bool> downstream{false};
    MergedReading reading{sink, downstream};
    if (known_) {
      sink.names(merged_);
      reading.named = true;
      reading.told = merged_.size();
    }
    for (std::size_t k = 0; k < paths_.size(); ++k) {
      reach(k);
      const ReadingSpan span(spans_[k].first, spans_[k].second);
      on_input(k, [&](std::atomic<bool>& failed_after) {
        std::unique_ptr<RowSource> fresh;
        // A workbook kept for the header block is not streamed again: its texts would stay.
        RowSource& src = family_of(paths_[k]) == Family::DelimitedText || !kept_[k]
                             ? source(k, fresh)
                             : *(fresh = open_source(paths_[k], sheet_, memory_mb_, types_));
        // A legacy sheet may be read again in another order: it is read whole first.
        if (lower_extension_of(paths_[k]) == ".xls") src.count_body(h);
        Remap remap(*this, k, reading);
        try {
          src.read_body(h, remap);
        } catch (...) {
          failed_after = downstream.load();
          throw;
        }
        if (!known_) input_names_[k] = remap.last_names();
      });
    }
    if (!reading.named) {
      sink.names(merged_);
      reading.told = merged_.size();
    }
    if (!known_) {
      known_ = true;
      counted_h_ = h;
    }
    if (head_) head_->set_column_names(merged_);
    if (!reading.overflow) {
      if (merged_.size() > reading.told) sink.names(merged_);
      return;
    }
    if (pass > 0) {
      // Every name was known: the input is not what it was.
      const std::string name = file_name_of(paths_[*reading.overflow]);
      throw MergedInputError(name, messages::file_changed_during_split(name));
    }
    // Some input named columns only after rows that had them: read again with every name known.
    merged_.clear();
    index_.clear();
    for (const auto& names : input_names_) map_names(*names);
    sink.restart();
  }
}

void MergedSource::read_chunks(std::size_t h, std::size_t n, const std::function<void(const RowSequence&)>& on_chunk) {
  learn_names(h);
  auto chunk = std::make_shared<Table>(merged_);
  std::vector<std::string_view> slots;
  std::string cells;
  std::atomic<bool> downstream{false};
  const auto hand_on = [&] {
    RowSequence rows;
    rows.append(std::shared_ptr<const Table>(std::move(chunk)));
    chunk = std::make_shared<Table>(merged_);
    try {
      on_chunk(rows);
    } catch (...) {
      downstream = true;
      throw;
    }
  };
  for (std::size_t k = 0; k < paths_.size(); ++k) {
    reach(k);
    const ReadingSpan span(spans_[k].first, spans_[k].second);
    on_input(k, [&](std::atomic<bool>& failed_after) {
      std::unique_ptr<RowSource> fresh;
      RowSource& src = source(k, fresh);
      const std::vector<std::size_t> to = map_names(*input_names_[k]);
      try {
        src.read_chunks(h, n, [&](const RowSequence& rows) {
          rows.for_each([&](const RowView& row) {
            // Every name is known: no cell is left out.
            remap_cells(row.cells(), to, slots, cells);
            chunk->add_stored_cells(without_missing_end(cells));
            chunk->end_row();
            if (chunk->row_count() == n) hand_on();
          });
        });
      } catch (...) {
        failed_after = downstream.load();
        throw;
      }
    });
  }
  if (chunk->row_count() > 0) hand_on();
}

std::unique_ptr<GroupStore> MergedSource::group_store(std::size_t, const std::vector<ColumnName>& names,
                                                      const PartLayout& layout) {
  const bool lines = known_ && layout.family->ext == "csv";
  rows_stay_ = !lines;
  return spilling_store(folder_, names, layout, memory_budget(memory_mb_),
                        lines ? SpillForm::CsvLines : SpillForm::StoredRows);
}

}  // namespace tessaline
