#include "engine/split/spill.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "engine/base/files.h"
#include "engine/base/split_error.h"

namespace tessaline {

namespace {

constexpr std::size_t kReadBlock = 1u << 20;

// The rows of one spill file, read back in order.
class SpillReader {
 public:
  SpillReader(const std::string& path, std::size_t columns) : file_(path), columns_(columns) {}
  // The next row; false at the end of the file.
  bool next(RowView& row) {
    for (;;) {
      const char* end =
          size_ > pos_ ? static_cast<const char*>(std::memchr(buffer_.get() + pos_, RowView::kRowEnd, size_ - pos_))
                       : nullptr;
      if (end) {
        row = RowView(buffer_.get() + pos_, columns_);
        pos_ = static_cast<std::size_t>(end - buffer_.get()) + 1;
        return true;
      }
      if (!fill()) return false;
    }
  }

 private:
  // Keeps the unread rest, reads one more block behind it; false when nothing more came.
  bool fill() {
    const std::size_t rest = size_ - pos_;
    // Small files (most of them, with many values) get a buffer of their own size; a row longer
    // than a block doubles it. The slack keeps 16-byte scanners inside, and nothing is zero-filled.
    const long long file_size = file_.size();
    std::size_t want =
        file_size >= 0 ? std::min<std::size_t>(kReadBlock, static_cast<std::size_t>(file_size) + 1) : kReadBlock;
    want = std::max(want, rest);
    if (rest + want + RowView::kSlack > capacity_) {
      capacity_ = rest + want + RowView::kSlack;
      std::unique_ptr<char[]> bigger(new char[capacity_]);
      if (rest) std::memcpy(bigger.get(), buffer_.get() + pos_, rest);
      buffer_ = std::move(bigger);
    } else {
      std::memmove(buffer_.get(), buffer_.get() + pos_, rest);
    }
    pos_ = 0;
    size_ = rest;
    const std::size_t n = file_.read(buffer_.get() + size_, want);
    size_ += n;
    return n > 0;
  }

  InputFile file_;
  std::size_t columns_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t pos_ = 0;
  std::size_t size_ = 0;
};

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
  // The stored bytes, block by block.
  std::vector<std::string_view> pieces() const {
    std::vector<std::string_view> out;
    out.reserve(blocks_.size());
    for (const Block& b : blocks_) out.emplace_back(b.data, b.size);
    return out;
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

class SpillingStore : public GroupStore {
 public:
  SpillingStore(std::string folder, std::size_t columns, std::size_t budget)
      : folder_(std::move(folder)),
        columns_(columns),
        budget_(budget),
        // A budget holds at least sixteen slabs; large pages from a budget of 32 MB.
        arena_(std::clamp<std::size_t>(budget / 16, 64u << 10, LARGE_PAGE)) {}
  SpillingStore(const SpillingStore&) = delete;
  SpillingStore& operator=(const SpillingStore&) = delete;
  ~SpillingStore() override {
    reader_.reset();
    for (const auto& g : groups_)
      if (!g.spill.empty()) remove_file(g.spill);
    if (created_folder_) {
      std::error_code ec;
      std::filesystem::remove(fs_path(folder_), ec);  // only when empty
    }
  }

  void add(std::size_t group, std::string_view cells) override {
    if (groups_.size() <= group) groups_.resize(group + 1);
    groups_[group].rows.add(cells, arena_);
    if (arena_.held() > budget_) spill_all();
  }

  void append(std::size_t group, std::size_t first, std::size_t count, RowSequence& rows) override {
    Group& g = groups_[group];
    if (g.spill.empty()) {
      // Every row of the group is in memory: find the first one and hand them over directly.
      // The place where the previous part ended is found only when a next part asks for it.
      std::size_t skip = cursor_skip_;
      if (cursor_group_ != group || cursor_row_ != first) {
        cursor_group_ = group;
        cursor_place_ = {};
        skip = first;
      }
      for (; skip > 0; --skip) g.rows.take(cursor_place_, columns_);
      const RowBlocks::Place start = cursor_place_;
      cursor_row_ = first + count;
      cursor_skip_ = count;
      rows.append(count, [blocks = &g.rows, start, count, columns = columns_](
                             const std::function<void(const RowView&)>& f) {
        RowBlocks::Place place = start;
        for (std::size_t i = 0; i < count; ++i) f(blocks->take(place, columns));
      });
      return;
    }
    // Spilled rows come back from the file first, then the rows still in memory follow.
    spill(g);
    if (cursor_group_ != group || cursor_row_ != first) {
      reader_ = std::make_unique<SpillReader>(g.spill, columns_);
      cursor_group_ = group;
      cursor_row_ = 0;
      RowView skipped(nullptr, 0);
      for (; cursor_row_ < first; ++cursor_row_) reader_->next(skipped);
    }
    cursor_row_ = first + count;
    rows.append(count, [this, count](const std::function<void(const RowView&)>& f) {
      RowView row(nullptr, 0);
      for (std::size_t i = 0; i < count && reader_->next(row); ++i) f(row);
    });
  }

 private:
  struct Group {
    RowBlocks rows;
    // The temporary file, once the group has spilled. It bears the temporary-file name, so a later
    // run removes it if this process dies, but it is not registered for removal on a signal: the
    // registry holds a few files being written, not one per value of a split.
    std::string spill;
  };

  void spill_all() {
    for (auto& g : groups_) spill(g);
    arena_.reset();
  }

  // Moves a group's rows in memory to the end of its temporary file; one file is open at a time.
  void spill(Group& g) {
    if (g.rows.empty()) return;
    if (g.spill.empty()) {
      if (!created_folder_ && !is_folder(folder_)) {
        create_folders(folder_);
        created_folder_ = true;
      }
      g.spill = temp_path_in(folder_);
    }
    append_to_file(g.spill, g.rows.pieces());
    g.rows.clear();
  }

  std::string folder_;
  std::size_t columns_;
  std::size_t budget_;
  SlabArena arena_;
  bool created_folder_ = false;
  std::vector<Group> groups_;
  // Where the last part of a group ended, so the next part goes on from there.
  std::size_t cursor_group_ = static_cast<std::size_t>(-1);
  std::size_t cursor_row_ = 0;
  RowBlocks::Place cursor_place_;  // the place of row cursor_row_ - cursor_skip_, when in memory
  std::size_t cursor_skip_ = 0;
  std::unique_ptr<SpillReader> reader_;
};

}  // namespace

std::unique_ptr<GroupStore> spilling_store(const std::string& folder, const std::vector<ColumnName>& names,
                                           std::size_t budget) {
  return std::make_unique<SpillingStore>(folder, names.size(), budget);
}

}  // namespace tessaline
