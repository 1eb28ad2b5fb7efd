#include "engine/split/spill.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/delimited/csv_writer.h"

#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/temp_files.h"
#include "engine/base/messages.h"
#include "engine/base/split_error.h"

namespace tessaline {

namespace {

// Lines gathered before they go to their file.
constexpr std::size_t kWriteBlock = 1u << 20;

// Memory for the rows of every group: slabs of up to one large page each, handed out in pieces and
// taken back all at once. Fresh pages cost a fault each, which is dear on some systems; a slab
// costs one, and slabs taken back are handed out again without a fault.
class SlabArena {
 public:
  explicit SlabArena(std::size_t slab) : slab_(slab), used_(slab) {}
  // A piece of at least need and at most want bytes; a need larger than a slab gets a block of
  // its own, kept in big.
  char* take(std::size_t need, std::size_t want, std::size_t& got,
             std::unique_ptr<char[], Table::BlockDelete>& big) {
    if (need > slab_) {
      big = allocate_cell_block(need);
      held_ += need;
      got = need;
      return big.get();
    }
    if (slabs_.empty() || slab_ - used_ < need) {
      if (++current_ >= slabs_.size()) {
        slabs_.push_back(allocate_cell_block(slab_));
        current_ = slabs_.size() - 1;
      }
      used_ = 0;
      held_ += slab_;
    }
    got = std::min(want, slab_ - used_);
    char* piece = slabs_[current_].get() + used_;
    used_ += got;
    return piece;
  }
  // Takes every piece back; the slabs stay for the pieces to come.
  void reset() {
    current_ = static_cast<std::size_t>(-1);
    used_ = slab_;
    held_ = 0;
  }
  // Bytes of the slabs and blocks in use.
  std::size_t held() const { return held_; }

 private:
  std::size_t slab_;
  std::vector<std::unique_ptr<char[], Table::BlockDelete>> slabs_;
  std::size_t current_ = static_cast<std::size_t>(-1);
  std::size_t used_;
  std::size_t held_ = 0;
};

// Rows of one group in memory: a chain of pieces of the arena, each a few rows followed by
// RowView::kSlack readable bytes. Pieces grow by doubling, so a group of any size costs few of
// them and no row is ever copied to make room.
class RowBlocks {
 public:
  // Appends one row's cells and its row end.
  void add(std::string_view cells, SlabArena& arena) {
    const std::size_t need = cells.size() + 1;
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().size < need) grow(need, arena);
    Block& b = blocks_.back();
    std::memcpy(b.data + b.size, cells.data(), cells.size());
    b.data[b.size + cells.size()] = RowView::kRowEnd;
    b.size += need;
  }
  bool empty() const { return blocks_.empty(); }
  // Calls f with every row, in order.
  template <class F>
  void for_each(std::size_t columns, F&& f) const {
    for (const Block& b : blocks_)
      for (const char* row = b.data; row < b.data + b.size;) {
        f(RowView(row, columns));
        row = static_cast<const char*>(std::memchr(row, RowView::kRowEnd, b.size)) + 1;
      }
  }
  // Forgets the rows; their memory goes back with the arena's reset.
  void clear() { std::vector<Block>().swap(blocks_); }

  // A place between rows: a block and an offset in it.
  struct Place {
    std::size_t block = 0;
    std::size_t offset = 0;
  };
  // The row at place, moving place past it; place must not be at the end.
  RowView take(Place& place, std::size_t columns) const {
    if (place.offset == blocks_[place.block].size) place = {place.block + 1, 0};
    const char* row = blocks_[place.block].data + place.offset;
    const char* end = static_cast<const char*>(std::memchr(row, RowView::kRowEnd, SIZE_MAX >> 1));
    place.offset = static_cast<std::size_t>(end + 1 - blocks_[place.block].data);
    return RowView(row, columns);
  }

 private:
  static constexpr std::size_t kFirstBlock = 256;
  struct Block {
    char* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;  // for rows; RowView::kSlack more bytes follow
    std::unique_ptr<char[], Table::BlockDelete> big;  // a row larger than a slab
  };
  void grow(std::size_t need, SlabArena& arena) {
    const std::size_t want = blocks_.empty() ? kFirstBlock : blocks_.back().capacity * 2;
    Block b;
    std::size_t got = 0;
    b.data = arena.take(need + RowView::kSlack, std::max(want, need) + RowView::kSlack, got, b.big);
    b.capacity = got - RowView::kSlack;
    std::memset(b.data + b.capacity, 0, RowView::kSlack);
    blocks_.push_back(std::move(b));
  }
  std::vector<Block> blocks_;
};

// Hands the stored rows of a file to f, one by one, each followed by RowView::kSlack readable bytes.
void replay_stored_rows(const std::string& path, std::size_t columns, const std::function<void(const RowView&)>& f) {
  InputFile in(path);
  std::string buffer;
  std::size_t begin = 0;
  std::size_t end = 0;
  for (;;) {
    for (const char* row_end;
         (row_end = static_cast<const char*>(std::memchr(buffer.data() + begin, RowView::kRowEnd, end - begin)));) {
      f(RowView(buffer.data() + begin, columns));
      begin = static_cast<std::size_t>(row_end + 1 - buffer.data());
    }
    buffer.erase(0, begin);
    end -= begin;
    begin = 0;
    if (buffer.size() < end + kWriteBlock + RowView::kSlack) buffer.resize(end + kWriteBlock + RowView::kSlack);
    const std::size_t got = in.read(buffer.data() + end, kWriteBlock);
    if (got == 0) return;
    end += got;
  }
}

// The rows of every group that came since the last spill, in the memory of one arena.
struct Batch {
  explicit Batch(std::size_t slab) : arena(slab) {}
  void clear() {
    for (auto& rows : groups) rows.clear();
    arena.reset();
  }
  SlabArena arena;
  std::vector<RowBlocks> groups;  // by group
};

class SpillingStore : public GroupStore {
 public:
  SpillingStore(std::string folder, const std::vector<ColumnName>& names, const PartLayout& layout, std::size_t budget,
                SpillForm form, std::shared_ptr<const void> texts)
      : texts_(std::move(texts)),
        folder_(std::move(folder)),
        lines_(form == SpillForm::CsvLines),
        columns_(names.size()),
        one_column_(names.size() == 1),
        layout_(layout),
        names_(names),
        half_budget_(budget / 2),
        // Each half of the budget holds at least sixteen slabs; large pages from a budget of 64 MB.
        batches_{Batch(std::clamp<std::size_t>(budget / 32, 64u << 10, LARGE_PAGE)),
                 Batch(std::clamp<std::size_t>(budget / 32, 64u << 10, LARGE_PAGE))} {
    if (!lines_) return;
    head_ = csv_head(names);
    layout_.header.for_each([&](const RowView& row) { csv_append_row(head_, row, one_column_); });
  }
  SpillingStore(const SpillingStore&) = delete;
  SpillingStore& operator=(const SpillingStore&) = delete;
  ~SpillingStore() override {
    abandon_ = true;
    end_thread();
    for (const auto& spilled : spilled_)
      for (const auto& path : spilled.parts)
        if (!path.empty()) remove_file(path);
    if (folder_held_ && folder_held_->created()) {
      std::error_code ec;
      std::filesystem::remove(fs_path(folder_), ec);  // only when empty
    }
  }

  void add(std::size_t group, std::string_view cells) override {
    Batch& batch = batches_[filling_];
    if (batch.groups.size() <= group) batch.groups.resize(group + 1);
    batch.groups[group].add(cells, batch.arena);
    // Lines spill early: a batch holds about 64 KB a group, so that each file a spill opens gets a
    // fair share of it, but at least 8 MB and at most half the budget. Smaller batches keep the two
    // threads busy together for longer and cost fewer fresh pages, which the reused slabs of a
    // batch do not. Stored rows would have to be read back, so they spill only past half the budget.
    const std::size_t most =
        lines_ ? std::min(half_budget_, std::max<std::size_t>(8u << 20, batch.groups.size() << 16)) : half_budget_;
    if (batch.arena.held() > most) hand_over();
  }

  void settle_names(const std::vector<ColumnName>& names) override {
    end_thread();  // a failure of its last spill comes with the first part
    names_ = names;
    columns_ = names.size();
  }

  InputSplit::Stage part(std::size_t group, std::size_t first, std::size_t count) override {
    stop_spilling();
    // The first rows of the part may be in its file; the others are in memory, where the rows of
    // the group that came after its last spill begin.
    const Spilled none;
    const Spilled& spilled = group < spilled_.size() ? spilled_[group] : none;
    const std::size_t index = first / layout_.rows_per_part;
    const std::size_t memory_begin = std::max(first, spilled.rows);
    const std::size_t memory_count = first + count > memory_begin ? first + count - memory_begin : 0;
    const std::size_t memory_first = memory_count ? memory_begin - spilled.rows : 0;  // among the rows in memory
    const Batch& batch = batches_[filling_];
    static const RowBlocks kNoRows;
    const RowBlocks& rows = group < batch.groups.size() ? batch.groups[group] : kNoRows;

    // The place where the previous part ended is found only when a next part asks for it.
    std::size_t skip = cursor_skip_;
    if (cursor_group_ != group || cursor_row_ != memory_first) {
      cursor_group_ = group;
      cursor_place_ = {};
      skip = memory_first;
    }
    for (; skip > 0; --skip) rows.take(cursor_place_, columns_);
    const RowBlocks::Place start = cursor_place_;
    cursor_row_ = memory_first + memory_count;
    cursor_skip_ = memory_count;

    if (index < spilled.parts.size() && !lines_) {
      // The file has the first rows; the family writes them and the rest.
      RowSequence rows_of_part = layout_.header;
      rows_of_part.append(std::min(count, spilled.rows - first),
                          [path = spilled.parts[index], columns = columns_](
                              const std::function<void(const RowView&)>& f) { replay_stored_rows(path, columns, f); });
      append_memory_rows(rows_of_part, rows, start, memory_count);
      return [stage = layout_.family->stage, &names = names_, rows_of_part](const std::string& target) {
        return stage(names, rows_of_part, target);
      };
    }
    if (index < spilled.parts.size()) {
      // The file has the head and the first rows: the rest joins them, and the file is the output.
      return [this, group, index, &rows, start, memory_count](const std::string& target) {
        std::string& path = spilled_[group].parts[index];
        std::string text;
        RowBlocks::Place place = start;
        for (std::size_t i = 0; i < memory_count; ++i) {
          csv_append_row(text, rows.take(place, columns_), one_column_);
          if (text.size() >= kWriteBlock) flush(path, text);
        }
        flush(path, text);
        sync_file(path);
        return StagedFile(TempFile::adopt(std::exchange(path, std::string())), target);
      };
    }
    RowSequence lines = layout_.header;
    append_memory_rows(lines, rows, start, memory_count);
    return [stage = layout_.family->stage, &names = names_, lines](const std::string& target) {
      return stage(names, lines, target);
    };
  }

 private:
  // The part files of a group: part j holds the head and its rows before row `rows` of the group.
  struct Spilled {
    std::size_t rows = 0;
    // Their paths, emptied as they become outputs. The registry knows their folder, not each of
    // them, so that a split of many values costs it one entry.
    std::vector<std::string> parts;
  };

  void append_memory_rows(RowSequence& sequence, const RowBlocks& rows, RowBlocks::Place start,
                          std::size_t count) const {
    sequence.append(count, [&rows, start, count, columns = columns_](const std::function<void(const RowView&)>& f) {
      RowBlocks::Place place = start;
      for (std::size_t i = 0; i < count; ++i) f(rows.take(place, columns));
    });
  }

  // Gives the filled batch to the spilling thread and goes on with the other one, once the thread
  // is done with that; without a thread the batch is spilled here.
  void hand_over() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return queued_ == nullptr; });
    if (failure_) std::rethrow_exception(failure_);
    Batch* full = &batches_[filling_];
    filling_ ^= 1;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        lock.unlock();
        spill(*full);
        full->clear();
        return;
      }
    }
    queued_ = full;
    lock.unlock();
    work_.notify_one();
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return closing_ || queued_ != nullptr; });
      if (queued_ == nullptr) return;
      Batch* batch = queued_;
      lock.unlock();
      std::exception_ptr failure;
      try {
        spill(*batch);
      } catch (...) {
        failure = std::current_exception();
      }
      batch->clear();
      lock.lock();
      if (failure) failure_ = failure;
      queued_ = nullptr;
      done_.notify_all();
    }
  }

  // Waits for the batch being spilled and ends the thread; throws its failure.
  void stop_spilling() {
    end_thread();
    if (failure_) std::rethrow_exception(failure_);
  }
  void end_thread() noexcept {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    work_.notify_one();
    thread_.join();
    // A batch handed over later starts a thread that stays until the next end.
    closing_ = false;
  }

  // Appends every group's rows of the batch to the group's part files, one file open at a time.
  void spill(const Batch& batch) {
    for (std::size_t group = 0; group < batch.groups.size() && !abandon_; ++group) {
      if (batch.groups[group].empty()) continue;
      if (spilled_.size() <= group) spilled_.resize(group + 1);
      Spilled& spilled = spilled_[group];
      std::string text;
      batch.groups[group].for_each(columns_, [&](const RowView& row) {
        if (spilled.rows / layout_.rows_per_part == spilled.parts.size()) {
          if (!spilled.parts.empty()) flush(spilled.parts.back(), text);
          spilled.parts.push_back(new_file());
          text = head_;
        }
        if (lines_) csv_append_row(text, row, one_column_);
        else text.append(row.cells()).push_back(RowView::kRowEnd);
        ++spilled.rows;
        if (text.size() >= kWriteBlock) flush(spilled.parts.back(), text);
      });
      flush(spilled.parts.back(), text);
    }
  }

  std::string new_file() {
    if (!folder_held_) folder_held_.emplace(folder_, /*create=*/true);
    return folder_held_->new_file(messages::temp_write_failed);
  }

  static void flush(const std::string& path, std::string& text) {
    if (text.empty()) return;
    append_to_file(path, {text});
    text.clear();
  }

  std::shared_ptr<const void> texts_;  // first, so the texts outlive every row that refers to them
  std::string folder_;
  bool lines_;
  std::size_t columns_;
  bool one_column_;
  PartLayout layout_;
  std::vector<ColumnName> names_;
  std::string head_;  // the bytes of a CSV output before its rows
  std::size_t half_budget_;

  // One batch fills while the thread spills the other.
  Batch batches_[2];
  int filling_ = 0;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  Batch* queued_ = nullptr;  // the batch the thread is to spill or spilling
  bool closing_ = false;
  std::exception_ptr failure_;
  std::atomic<bool> abandon_{false};
  std::thread thread_;
  // The thread's while it runs.
  std::optional<TempFolder> folder_held_;  // once the first file is made
  std::vector<Spilled> spilled_;

  // Where the last part of a group ended, so the next part goes on from there.
  std::size_t cursor_group_ = static_cast<std::size_t>(-1);
  std::size_t cursor_row_ = 0;
  RowBlocks::Place cursor_place_;  // the place of row cursor_row_ - cursor_skip_ in memory
  std::size_t cursor_skip_ = 0;
};

}  // namespace

std::unique_ptr<GroupStore> spilling_store(const std::string& folder, const std::vector<ColumnName>& names,
                                           const PartLayout& layout, std::size_t budget, SpillForm form,
                                           std::shared_ptr<const void> texts) {
  return std::make_unique<SpillingStore>(folder, names, layout, budget, form, std::move(texts));
}

}  // namespace tessaline
