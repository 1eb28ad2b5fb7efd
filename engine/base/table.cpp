/*
 * Builds and reads tables whose rows are marker-separated bytes in a list of growing blocks. Cells
 * are appended at a cursor, and end_row closes the row and records its start; a row that outgrows
 * its block is carried whole into the next, so each row stays contiguous and finished rows never
 * move. Typed values and references to pooled texts are packed into bytes that cannot be mistaken
 * for the cell and row markers. Blocks and pooled texts are checked against the memory limit
 * before they are added.
 */
#include "engine/base/table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "engine/base/messages.h"
#include "engine/base/split_error.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tessaline {

namespace {

// Blocks grow with the table, from 4 KiB (many small tables stay small) to 16 MiB.
constexpr std::size_t kFirstBlock = 4u << 10;
constexpr std::size_t kLargestBlock = 16u << 20;

// Identity of a name for the unique-name rule: texts by their characters, typed values by kind and value.
std::string name_key(const ColumnName& n) {
  if (n.kind == ColumnName::Kind::Text) return "T" + n.text;
  // The prefix keeps kinds apart: the text "1" gives "T1" and a number shown as 1 gives "11", so
  // they are not repeats of each other.
  return std::string(1, static_cast<char>('0' + static_cast<int>(n.kind))) + n.text;
}

}  // namespace

// Large blocks are aligned to large pages, which cut the page faults of a multi-gigabyte table by
// a factor of 512 where the system offers them.
std::unique_ptr<char[], Table::BlockDelete> allocate_cell_block(std::size_t size) {
  if (size < LARGE_PAGE) return std::unique_ptr<char[], Table::BlockDelete>(new char[size]);
#if defined(__linux__)
  // Straight from the system, and back to it when freed: the C library keeps the memory of freed
  // large blocks for later ones, so a split that frees tables as it goes would grow instead.
  const std::size_t mapped = (size + 4095) & ~std::size_t{4095};
  // One extra large page is mapped so that an aligned start exists somewhere inside; the parts
  // before and after the block are then given back.
  void* area = mmap(nullptr, mapped + LARGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<char*>(area);
  auto* aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + LARGE_PAGE - 1) &
                                          ~std::uintptr_t{LARGE_PAGE - 1});
  if (aligned > start) munmap(start, static_cast<std::size_t>(aligned - start));
  // Needs no test for zero: aligned lies less than LARGE_PAGE beyond start, so some tail is left
  // over.
  munmap(aligned + mapped, static_cast<std::size_t>(start + mapped + LARGE_PAGE - (aligned + mapped)));
#if defined(MADV_HUGEPAGE)
  // Only whole large pages are advised, 4 MiB of a 5 MiB block. The result is ignored because a
  // refusal merely leaves ordinary pages.
  madvise(aligned, size & ~(LARGE_PAGE - 1), MADV_HUGEPAGE);
#endif
  return std::unique_ptr<char[], Table::BlockDelete>(aligned, Table::BlockDelete{0, mapped});
#else
  auto* block = static_cast<char*>(::operator new[](size, std::align_val_t{LARGE_PAGE}));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  madvise(block, size & ~(LARGE_PAGE - 1), MADV_HUGEPAGE);
#endif
  return std::unique_ptr<char[], Table::BlockDelete>(block, Table::BlockDelete{LARGE_PAGE});
#endif
}

// Each way of allocating a block needs its own way of freeing it, so the deleter carries how the
// block was obtained.
void Table::BlockDelete::operator()(char* p) const {
#if defined(__linux__)
  if (mapped) {
    munmap(p, mapped);
    return;
  }
#endif
  if (align) ::operator delete[](p, std::align_val_t{align});
  else delete[] p;
}

// For example "a", "", "a", "a.1" becomes "a", "Unnamed: 1", "a.2", "a.1": the repeat skips "a.1"
// because a later column already has it.
std::vector<ColumnName> make_unique_names(std::vector<ColumnName> names) {
  std::vector<std::size_t> order;
  std::vector<std::size_t> empty_positions;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].is_text() && names[i].text.empty()) {
      names[i].text = "Unnamed: " + std::to_string(i);
      empty_positions.push_back(i);
    } else {
      order.push_back(i);
    }
  }
  // Going last, a filled-in name gives way to a real one: "Unnamed: 1" followed by an empty name
  // yields "Unnamed: 1" and "Unnamed: 1.1".
  order.insert(order.end(), empty_positions.begin(), empty_positions.end());

  std::unordered_map<std::string, std::size_t> texts_in_row;  // text names now in the row, with counts
  for (const auto& n : names)
    if (n.is_text()) ++texts_in_row[n.text];
  std::unordered_set<std::string> settled;
  std::unordered_map<std::string, long long> counters;

  for (const std::size_t p : order) {
    ColumnName& name = names[p];
    // Names of kind None stay as they are, even when several columns have one.
    if (name.kind == ColumnName::Kind::None) continue;
    const std::string key = name_key(name);
    if (settled.insert(key).second) continue;
    // The counter lasts across repeats of the same name, so the third "a" continues after the
    // suffix given to the second.
    long long& counter = counters.try_emplace(key, 1).first->second;
    std::string candidate;
    for (;; ++counter) {
      candidate = name.text + "." + std::to_string(counter);
      auto it = texts_in_row.find(candidate);
      if (it == texts_in_row.end() || it->second == 0) break;
    }
    ++counter;
    if (name.is_text()) --texts_in_row[name.text];
    ++texts_in_row[candidate];
    name = ColumnName::of_text(candidate);
    settled.insert(name_key(name));
  }
  return names;
}

std::vector<ColumnName> make_unique_names(const std::vector<std::string>& raw) {
  std::vector<ColumnName> names;
  names.reserve(raw.size());
  for (const auto& t : raw) names.push_back(ColumnName::of_text(t));
  return make_unique_names(std::move(names));
}

// Walks the row from its start, so the cost grows with column; for_each suits a whole row better.
Cell RowView::operator[](std::size_t column) const {
  if (column >= columns_) return {};
  const char* p = data_;
  for (std::size_t c = 0; c < column; ++c) {
    // Without this test, a column among the unstored missing cells would send memchr on into the
    // bytes after the row.
    if (*p == kRowEnd) return {};
    p = static_cast<const char*>(std::memchr(p, kCellEnd, SIZE_MAX >> 1)) + 1;
  }
  if (*p == kRowEnd) return {};
  return text_of(p, static_cast<const char*>(std::memchr(p, kCellEnd, SIZE_MAX >> 1)));
}

std::string RowView::typed_cell(const TypedValue& value, std::string_view text) {
  std::string stored(kTypedHead, '\0');
  stored[0] = kTyped;
  stored[1] = static_cast<char>(0x80 | static_cast<unsigned>(value.kind) | (value.date1904 ? 0x20 : 0));
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value.number, sizeof bits);
  // Fills from the last byte back, lowest six bits last. Eleven bytes hold 66 bits, so the first
  // carries only the top four bits of the value.
  for (std::size_t i = kTypedHead - 1; i >= 2; --i, bits >>= 6) stored[i] = static_cast<char>(0x80 | (bits & 0x3F));
  stored.append(text);
  return stored;
}

TypedValue RowView::decode_typed(const char* begin) {
  const auto kind = static_cast<unsigned char>(begin[1]);
  std::uint64_t bits = 0;
  for (std::size_t i = 2; i < kTypedHead; ++i) bits = bits << 6 | (static_cast<unsigned char>(begin[i]) & 0x3F);
  TypedValue value;
  value.kind = static_cast<TypedValue::Kind>(kind & 0x0F);
  value.date1904 = (kind & 0x20) != 0;
  std::memcpy(&value.number, &bits, sizeof bits);
  return value;
}

void Table::check_limit(std::size_t more) const {
  // Subtracting after the first test avoids an overflowing sum. Reaching the limit exactly is
  // allowed: with 60 of 100 bytes held, 40 more pass and 41 throw.
  if (more > limit_ || stored_bytes() > limit_ - more) throw SplitError(limit_message_);
}

void Table::set_memory_limit(std::size_t limit, std::string message) {
  limit_ = limit;
  limit_message_ = std::move(message);
  // A table already over the new limit throws at once.
  check_limit(0);
}

void Table::reserve_space(std::size_t n) {
  if (static_cast<std::size_t>(block_end_ - cursor_) >= n) return;
  const std::size_t partial = row_begin_ ? static_cast<std::size_t>(cursor_ - row_begin_) : 0;
  // Blocks run 4, 4, 8, 16 KiB and so on, matching what is already held, unless the unfinished row
  // needs more.
  const std::size_t size = std::max(std::clamp(stored_, kFirstBlock, kLargestBlock), partial + n + 1);
  // Checked before allocating, so a throw leaves the rows and the cursor as they were.
  check_limit(size);
  auto block = allocate_cell_block(size + RowView::kSlack);  // not zero-filled
  // The unfinished row moves to the new block, since readers scan a row as one run of bytes. Its
  // old copy stays behind unused.
  if (partial) std::memcpy(block.get(), row_begin_, partial);
  row_begin_ = block.get();
  cursor_ = block.get() + partial;
  block_end_ = block.get() + size;
  stored_ += size;
  blocks_.push_back(std::move(block));
}

void Table::end_row() {
  reserve_space(1);
  if (!row_begin_) row_begin_ = cursor_;
  *cursor_++ = RowView::kRowEnd;
  // RowSequence picks rows by 32-bit numbers, so the row count must fit them.
  if (rows_.size() >= UINT32_MAX) throw SplitError(messages::too_many_rows());
  rows_.push_back(row_begin_);
  row_begin_ = cursor_;
  // Trailing missing cells are dropped here: "a", missing, "b", missing is stored as a FF FF b FF
  // FE.
  pending_missing_ = 0;
}

// Views of earlier rows become invalid. The pool stays, and still counts in stored_bytes.
void Table::drop_rows() {
  blocks_.clear();
  rows_.clear();
  row_begin_ = cursor_ = block_end_ = nullptr;
  stored_ = 0;
  pending_missing_ = 0;
}

void Table::discard_row() {
  if (row_begin_) cursor_ = row_begin_;
  pending_missing_ = 0;
}

void Table::add_shared_cell(std::size_t id, std::string_view text) {
  if (text.size() < kPooledFrom) {
    add_cell(text);
    return;
  }
  // For an id already pooled, text is not looked at again, so an id must keep one text throughout.
  auto found = pool_.find(id);
  if (found == pool_.end()) {
    // The text, its string and a map node.
    const std::size_t cost = text.size() + sizeof(std::string) + 4 * sizeof(void*);
    check_limit(cost);
    found = pool_.try_emplace(id, text).first;
    pooled_ += cost;
  }
  char reference[1 + RowView::kAddressBytes];
  reference[0] = RowView::kPooled;
  // The address is that of the string object in the map node, not of its characters.
  auto address = reinterpret_cast<std::uintptr_t>(&found->second);
  for (std::size_t i = RowView::kAddressBytes; i >= 1; --i, address >>= 6)
    reference[i] = static_cast<char>(0x80 | (address & 0x3F));
  add_cell(std::string_view(reference, sizeof reference));
}

void Table::add_row(const std::vector<Cell>& cells) {
  for (const auto& c : cells) add_cell(c ? *c : std::string_view());
  end_row();
}

// Counts whole blocks, including their unused ends, and one pointer per row.
std::size_t Table::stored_bytes() const { return stored_ + rows_.size() * sizeof(const char*) + pooled_; }

bool is_missing_marker(std::string_view t) {
  // Grouped by length, so a new marker must go under the case of its own byte count or it will not
  // match.
  switch (t.size()) {
    case 0:
      return true;
    case 2:
      return t == "NA";
    case 3:
      return t == "#NA" || t == "N/A" || t == "NaN" || t == "n/a" || t == "nan";
    case 4:
      return t == "#N/A" || t == "-NaN" || t == "-nan" || t == "<NA>" || t == "NULL" || t == "None" || t == "null";
    case 6:
      return t == "1.#IND";
    case 7:
      return t == "-1.#IND" || t == "1.#QNAN";
    case 8:
      return t == "#N/A N/A" || t == "-1.#QNAN";
    default:
      return false;
  }
}

}  // namespace tessaline
