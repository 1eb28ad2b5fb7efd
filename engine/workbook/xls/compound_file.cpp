/*
 * Opens a compound file held in memory and gives out the streams directly under its root. The
 * constructor reads the allocation table first, because the directory and the mini allocation
 * table are found by following chains through it. A lookup then finds an entry by name, and the
 * entry's size decides whether its bytes come from ordinary sectors or from the mini stream. After
 * construction the tables are only read; each chain walk keeps its own record of visited sectors.
 */
#include "engine/workbook/xls/compound_file.h"

#include <algorithm>
#include <cstring>

#include "engine/workbook/bytes.h"
#include "engine/base/messages.h"
#include "engine/base/split_error.h"

namespace tessaline {

namespace {

constexpr std::uint32_t FREE_SECTOR = 0xFFFFFFFF;
constexpr std::uint32_t END_OF_CHAIN = 0xFFFFFFFE;
constexpr std::uint32_t NO_ENTRY = 0xFFFFFFFF;
constexpr std::size_t HEADER_SIZE = 512;
constexpr std::size_t HEADER_DIFAT_ENTRIES = 109;
constexpr std::size_t ENTRY_SIZE = 128;

constexpr unsigned char SIGNATURE[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

[[noreturn]] void fail(const std::string& reason) { throw SplitError(reason); }

[[noreturn]] void fail_out_of_range() { fail(messages::sector_out_of_range()); }
[[noreturn]] void fail_loop() { fail(messages::sector_chain_loop()); }
[[noreturn]] void fail_short_stream() { fail(messages::stream_shorter_than_recorded()); }
[[noreturn]] void fail_directory() { fail(messages::directory_invalid()); }

char16_t ascii_upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Lengths are compared first so that the loop can index both names. Bytes widen through unsigned
// char, so one above 0x7F isn't sign-extended into a different unit.
bool same_name(const std::u16string& entry_name, std::string_view name) {
  if (entry_name.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (ascii_upper(entry_name[i]) != ascii_upper(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

}  // namespace

bool CompoundFile::has_signature(std::string_view bytes) {
  return bytes.size() >= sizeof SIGNATURE && std::memcmp(bytes.data(), SIGNATURE, sizeof SIGNATURE) == 0;
}

CompoundFile::CompoundFile(std::string_view bytes) : bytes_(bytes) {
  if (!has_signature(bytes)) fail(messages::not_a_compound_file());
  if (bytes.size() < HEADER_SIZE) fail(messages::compound_header_incomplete());
  const std::uint16_t sector_shift = le16(bytes, 0x1E);
  const std::uint16_t mini_shift = le16(bytes, 0x20);
  // Only 512-byte (shift 9) and 4096-byte (shift 12) sectors are taken, and a mini sector has to
  // be smaller than a sector.
  if (le16(bytes, 0x1C) != 0xFFFE || (sector_shift != 9 && sector_shift != 12) || mini_shift == 0 ||
      mini_shift >= sector_shift)
    fail(messages::compound_header_invalid());
  sector_size_ = 1u << sector_shift;
  mini_sector_size_ = 1u << mini_shift;
  mini_cutoff_ = le32(bytes, 0x38);
  // The header fills the whole first sector; sector 0 follows it. A short last sector is kept.
  if (bytes.size() > sector_size_)
    sector_count_ = static_cast<std::uint32_t>(
        std::min<std::size_t>((bytes.size() - sector_size_ + sector_size_ - 1) / sector_size_, 0xFFFFFFF0u));
  read_fat();
  read_directory(le32(bytes, 0x30));

  const std::uint32_t mini_fat_start = le32(bytes, 0x3C);
  if (mini_fat_start != END_OF_CHAIN && mini_fat_start != FREE_SECTOR) {
    for (std::uint32_t s : chain(fat_, mini_fat_start, sector_count_)) {
      const std::string_view data = sector(s);
      for (std::size_t at = 0; at + 4 <= data.size(); at += 4) mini_fat_.push_back(le32(data, at));
    }
  }
}

// The header takes the place of one sector, hence the added 1: with 512-byte sectors, sector 3
// begins at byte 2048. The index check keeps the offset inside the file, and substr cuts the view
// where the file ends, so callers have to expect a short last sector.
std::string_view CompoundFile::sector(std::uint32_t index) const {
  if (index >= sector_count_) fail_out_of_range();
  const std::size_t offset = (static_cast<std::size_t>(index) + 1) * sector_size_;
  return bytes_.substr(offset, sector_size_);
}

void CompoundFile::read_fat() {
  // Every allocation sector is a sector of the file, so a larger count is a damaged header; the
  // cap keeps such a file from asking for an allocation table far larger than itself.
  const std::uint32_t fat_sectors = std::min(le32(bytes_, 0x2C), sector_count_);
  std::vector<std::uint32_t> fat_list;
  for (std::size_t i = 0; i < HEADER_DIFAT_ENTRIES && fat_list.size() < fat_sectors; ++i) {
    const std::uint32_t s = le32(bytes_, 0x4C + 4 * i);
    if (s == FREE_SECTOR || s == END_OF_CHAIN) break;
    fat_list.push_back(s);
  }
  // Past 109 allocation sectors the list goes on in DIFAT sectors, each ending in the next one's number.
  std::uint32_t difat = le32(bytes_, 0x44);
  std::vector<bool> seen(sector_count_, false);
  while (fat_list.size() < fat_sectors && difat != END_OF_CHAIN && difat != FREE_SECTOR) {
    if (difat >= sector_count_) fail_out_of_range();
    if (seen[difat]) fail_loop();
    seen[difat] = true;
    const std::string_view data = sector(difat);
    if (data.size() < sector_size_) fail_out_of_range();
    // The last four bytes are the link to the next DIFAT sector: 512 / 4 - 1 = 127 numbers, then
    // the link at byte 508.
    const std::size_t per_sector = sector_size_ / 4 - 1;
    for (std::size_t i = 0; i < per_sector && fat_list.size() < fat_sectors; ++i) {
      const std::uint32_t s = le32(data, 4 * i);
      if (s == FREE_SECTOR) continue;
      fat_list.push_back(s);
    }
    difat = le32(data, 4 * per_sector);
  }
  if (fat_list.empty()) fail(messages::compound_header_invalid());
  fat_.reserve(fat_list.size() * (sector_size_ / 4));
  for (std::uint32_t s : fat_list) {
    const std::string_view data = sector(s);
    // The position in fat_ is the number of the sector it describes, so a short allocation sector
    // would shift the entries after it.
    if (data.size() < sector_size_) fail_out_of_range();
    for (std::size_t at = 0; at < sector_size_; at += 4) fat_.push_back(le32(data, at));
  }
}

// Each table entry holds the number of the sector that follows, in the ordinary and the mini table
// alike. A chain longer than max_sectors is cut without an error and a shorter one comes back
// short, so callers that need a size compare the count.
std::vector<std::uint32_t> CompoundFile::chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                               std::size_t max_sectors) const {
  std::vector<std::uint32_t> out;
  std::vector<bool> seen(table.size(), false);
  std::uint32_t s = start;
  while (s != END_OF_CHAIN && out.size() < max_sectors) {
    if (s >= table.size()) fail_out_of_range();
    if (seen[s]) fail_loop();
    seen[s] = true;
    out.push_back(s);
    s = table[s];
  }
  return out;
}

std::vector<std::uint32_t> CompoundFile::stream_sectors(std::uint32_t start, std::uint64_t size) const {
  // Refusing sizes beyond the file first also keeps the rounding below from overflowing. A size of
  // 5000 with 512-byte sectors needs (5000 + 511) / 512 = 10 sectors.
  if (size > static_cast<std::uint64_t>(sector_count_) * sector_size_) fail_short_stream();
  const std::size_t needed = static_cast<std::size_t>((size + sector_size_ - 1) / sector_size_);
  std::vector<std::uint32_t> sectors = chain(fat_, start, needed);
  if (sectors.size() < needed) fail_short_stream();
  return sectors;
}

std::string CompoundFile::read_chain(std::uint32_t start, std::uint64_t size) const {
  const std::vector<std::uint32_t> sectors = stream_sectors(start, size);
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  for (std::uint32_t s : sectors) {
    const std::string_view data = sector(s);
    // The last sector is cut to the bytes still wanted: of 5000 bytes, nine sectors give 4608 and
    // the tenth gives 392.
    out.append(data.substr(0, std::min<std::size_t>(data.size(), static_cast<std::size_t>(size) - out.size())));
  }
  if (out.size() < size) fail_short_stream();
  return out;
}

// Small streams are packed in the mini stream, itself an ordinary chain recorded in the root entry
// and rebuilt in full on each call. Numbers from mini_fat_ index into it without the header offset
// that sector() adds, so mini sector 3 of 64 bytes begins at byte 192.
std::string CompoundFile::read_mini_chain(std::uint32_t start, std::uint64_t size) const {
  const Entry& root = entries_.front();
  const std::string mini_stream = read_chain(root.start, root.size);
  if (size > mini_stream.size()) fail_short_stream();
  const std::size_t needed = static_cast<std::size_t>((size + mini_sector_size_ - 1) / mini_sector_size_);
  const std::vector<std::uint32_t> sectors = chain(mini_fat_, start, needed);
  if (sectors.size() < needed) fail_short_stream();
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  for (std::uint32_t s : sectors) {
    const std::size_t offset = static_cast<std::size_t>(s) * mini_sector_size_;
    if (offset >= mini_stream.size()) fail_out_of_range();
    const std::size_t take = std::min<std::size_t>(
        {mini_sector_size_, mini_stream.size() - offset, static_cast<std::size_t>(size) - out.size()});
    out.append(mini_stream, offset, take);
  }
  if (out.size() < size) fail_short_stream();
  return out;
}

void CompoundFile::read_directory(std::uint32_t first_sector) {
  for (std::uint32_t s : chain(fat_, first_sector, sector_count_)) {
    const std::string_view data = sector(s);
    for (std::size_t at = 0; at + ENTRY_SIZE <= data.size(); at += ENTRY_SIZE) {
      const std::string_view e = data.substr(at, ENTRY_SIZE);
      Entry entry;
      // The recorded length is in bytes and is capped at the 64-byte name field, so a damaged
      // length can't run into the fields behind it.
      const std::size_t name_bytes = std::min<std::size_t>(le16(e, 0x40), 64);
      for (std::size_t i = 0; i + 1 < name_bytes; i += 2) {
        const char16_t c = le16(e, i);
        if (c == 0) break;
        entry.name.push_back(c);
      }
      entry.type = static_cast<std::uint8_t>(e[0x42]);
      entry.left = le32(e, 0x44);
      entry.right = le32(e, 0x48);
      entry.child = le32(e, 0x4C);
      entry.start = le32(e, 0x74);
      entry.size = le32(e, 0x78);
      // Files with 512-byte sectors may leave garbage in the high half of the size.
      if (sector_size_ != 512) entry.size |= static_cast<std::uint64_t>(le32(e, 0x7C)) << 32;
      entries_.push_back(std::move(entry));
    }
  }
  // Entry 0 has to be the root: lookups start at its child link, and read_mini_chain takes the
  // mini stream from it.
  if (entries_.empty() || entries_.front().type != 5) fail_directory();
}

std::optional<std::string> CompoundFile::read_root_stream(std::string_view name) const {
  std::string storage;
  const std::optional<std::string_view> view = root_stream(name, storage);
  if (!view) return std::nullopt;
  if (view->data() == storage.data()) return storage;
  return std::string(*view);
}

// Searches the whole tree and doesn't rely on the names being in order. Child links other than the
// root's are not followed, so a stream inside a nested storage is not found.
const CompoundFile::Entry* CompoundFile::find_root_stream(std::string_view name) const {
  // The children of a storage form a tree through their left and right links.
  std::vector<std::uint32_t> pending{entries_.front().child};
  std::vector<bool> seen(entries_.size(), false);
  while (!pending.empty()) {
    const std::uint32_t id = pending.back();
    pending.pop_back();
    if (id == NO_ENTRY) continue;
    // An entry reached twice, or the root itself, means that the links loop or share a branch;
    // failing here bounds the walk by the number of entries.
    if (id >= entries_.size() || id == 0 || seen[id]) fail_directory();
    seen[id] = true;
    const Entry& e = entries_[id];
    if (e.type == 2 && same_name(e.name, name)) return &e;
    pending.push_back(e.left);
    pending.push_back(e.right);
  }
  return nullptr;
}

bool CompoundFile::has_root_stream(std::string_view name) const { return find_root_stream(name) != nullptr; }

std::optional<std::string_view> CompoundFile::root_stream(std::string_view name, std::string& storage) const {
  const Entry* found = find_root_stream(name);
  if (!found) return std::nullopt;
  const Entry& e = *found;
  // Returned before the start sector is looked at. Past this point the size is at least 1, so
  // sectors below has the first element that front() needs.
  if (e.size == 0) return std::string_view();
  if (e.size < mini_cutoff_) {
    storage = read_mini_chain(e.start, e.size);
    return std::string_view(storage);
  }
  const std::vector<std::uint32_t> sectors = stream_sectors(e.start, e.size);
  bool consecutive = true;
  for (std::size_t i = 1; i < sectors.size() && consecutive; ++i) consecutive = sectors[i] == sectors[i - 1] + 1;
  const std::size_t offset = (static_cast<std::size_t>(sectors.front()) + 1) * sector_size_;
  // Even with consecutive sectors the last one may be cut off by the end of the file; read_chain
  // below then reports the short stream.
  if (consecutive && offset + e.size <= bytes_.size()) return bytes_.substr(offset, static_cast<std::size_t>(e.size));
  storage = read_chain(e.start, e.size);
  return std::string_view(storage);
}

}  // namespace tessaline
