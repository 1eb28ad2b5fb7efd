/*
 * Lists the parts of a zip package once, in the constructor, and afterwards streams single parts
 * out of it. The listing runs from the end record at the tail of the file to the central directory
 * and into entries_, which later calls only search. A read goes from the entry to the part's local
 * header and on to its bytes, inflated where needed, in blocks that are counted and checksummed
 * before the caller gets them. Bytes are fetched through read_at alone, which moves the one shared
 * stream. A structural fault fails the constructor, while a fault of a part shows only when that
 * part is read.
 */
#include "engine/workbook/xlsx/xlsx_zip.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/workbook/bytes.h"
#include "engine/base/paths.h"
#include "engine/base/messages.h"
#include "engine/base/split_error.h"
#include "engine/split/split_hooks.h"
#include "engine/workbook/xlsx/inflate.h"

namespace tessaline {

namespace {

// The signatures are written as the little-endian numbers le32 returns: this one stands in the
// file as "PK" followed by the bytes 5 and 6.
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::size_t kEndOfDirectorySize = 22;
constexpr std::size_t kBlock = 256 * 1024;
constexpr std::uint16_t kDeflated = 8;  // the compression method of a deflated part

std::uint16_t le16(const char* p) { return tessaline::le16(std::string_view(p, 2), 0); }
std::uint32_t le32(const char* p) { return tessaline::le32(std::string_view(p, 4), 0); }
// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t le64(const char* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }

// Both the stored names and the names asked for pass through here, so they meet in one form:
// "\XL\Workbook.xml" becomes "xl/workbook.xml". Bytes outside ASCII stay as they are.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '\\') c = '/';
  }
  if (!out.empty() && out.front() == '/') out.erase(0, 1);
  return out;
}

// Thrown inside the constructor for every fault of the package's structure.
struct BadPackage {};

}  // namespace

ZipArchive::ZipArchive(const std::string& path, std::string file_name)
    : file_(fs_path(path), std::ios::binary), file_name_(std::move(file_name)) {
  try {
    if (!file_) throw BadPackage{};
    file_.seekg(0, std::ios::end);
    const auto end = file_.tellg();
    if (end < 0) throw BadPackage{};
    file_size_ = static_cast<std::uint64_t>(end);
    read_directory();
  } catch (const BadPackage&) {
    throw unreadable_workbook(file_name_, messages::not_a_zip_package());
  }
}

bool ZipArchive::read_at(std::uint64_t offset, char* out, std::size_t size) {
  // Compared by subtraction, because offset + size could wrap for the 64-bit offsets a package may
  // state.
  if (offset > file_size_ || size > file_size_ - offset) return false;
  // A read that met the end of the file leaves error bits set, and with them the next read would
  // fail.
  file_.clear();
  file_.seekg(static_cast<std::streamoff>(offset));
  file_.read(out, static_cast<std::streamsize>(size));
  return static_cast<std::size_t>(file_.gcount()) == size;
}

void ZipArchive::read_directory() {
  // The end record sits in the last 22 bytes plus a comment of up to 65,535 bytes.
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(file_size_, kEndOfDirectorySize + 0xFFFF));
  std::string tail(tail_size, '\0');
  const std::uint64_t tail_start = file_size_ - tail_size;
  if (tail_size < kEndOfDirectorySize || !read_at(tail_start, tail.data(), tail_size)) throw BadPackage{};
  // Starts one past the last place where a whole end record fits, as the loop counts down before
  // it looks. A tail of 100 bytes gives 79, so 78 is tried first, and the record nearest the end
  // of the file wins.
  std::size_t at = tail_size - kEndOfDirectorySize + 1;
  do {
    if (at-- == 0) throw BadPackage{};
  } while (le32(&tail[at]) != kEndOfDirectory);
  const char* eocd = &tail[at];
  std::uint64_t end_position = tail_start + at;
  std::uint64_t disk = le16(eocd + 4), directory_disk = le16(eocd + 6);
  std::uint64_t disk_entries = le16(eocd + 8), entries = le16(eocd + 10);
  std::uint64_t directory_size = le32(eocd + 12), directory_offset = le32(eocd + 16);

  // A ZIP64 locator just before the end record points at the 64-bit end record.
  char locator[20];
  char record[56];
  if (end_position >= sizeof locator && read_at(end_position - sizeof locator, locator, sizeof locator) &&
      le32(locator) == kZip64Locator && read_at(le64(locator + 8), record, sizeof record) &&
      le32(record) == kZip64EndOfDirectory) {
    // The directory ends where the 64-bit record begins, so that record replaces the short one as
    // the reference for the checks and for base.
    end_position = le64(locator + 8);
    disk = le32(record + 16);
    directory_disk = le32(record + 20);
    disk_entries = le64(record + 24);
    entries = le64(record + 32);
    directory_size = le64(record + 40);
    directory_offset = le64(record + 48);
  }
  if (disk != 0 || directory_disk != 0 || disk_entries != entries || directory_offset > end_position ||
      directory_size > end_position - directory_offset) {
    throw BadPackage{};
  }
  // Bytes before the package (a self-extracting stub) shift every offset.
  const std::uint64_t base = end_position - directory_offset - directory_size;

  // With the end record at 1,100, a directory of 100 bytes and a stated offset of 900, base is 100
  // and the directory is read from 1,000.
  std::uint64_t pos = base + directory_offset;
  const std::uint64_t directory_end = pos + directory_size;
  std::string variable;
  // A damaged entry ends the listing: the parts before it can still be read.
  for (std::uint64_t i = 0; i < entries; ++i) {
    char fixed[46];
    // The stated number of entries is only an upper limit; the loop also ends where the directory
    // does.
    if (pos + sizeof fixed > directory_end || !read_at(pos, fixed, sizeof fixed) || le32(fixed) != kDirectoryEntry)
      break;
    const std::size_t name_size = le16(fixed + 28), extra_size = le16(fixed + 30), comment_size = le16(fixed + 32);
    variable.resize(name_size + extra_size);
    if (!read_at(pos + sizeof fixed, variable.data(), variable.size())) break;
    // The entry's comment is stepped over without being read.
    pos += sizeof fixed + name_size + extra_size + comment_size;

    Entry e{le16(fixed + 8), le16(fixed + 10), le32(fixed + 16), le32(fixed + 20), le32(fixed + 24), le32(fixed + 42)};
    // The ZIP64 field holds, in this order, the sizes and the offset whose short fields are full.
    const char* extra = variable.data() + name_size;
    for (std::size_t x = 0; x + 4 <= extra_size;) {
      const std::size_t id = le16(extra + x), size = le16(extra + x + 2);
      const std::size_t data = x + 4;
      // Moved to the next field before any test, so that continue goes on with it.
      x = data + size;
      if (id != 1 || x > extra_size) continue;
      std::size_t field = data;
      for (std::uint64_t* value : {&e.size, &e.compressed_size, &e.local_header}) {
        // A value that fits its short field has no place in the ZIP64 field and takes no 8 bytes
        // from it. If only the size is marked, the first 8 bytes are the size and the other two
        // keep their short values.
        if (*value != 0xFFFFFFFFu || field + 8 > x) continue;
        *value = le64(extra + field);
        field += 8;
      }
    }
    // Tested before base is added, so the sum cannot wrap and stays within the file.
    if (e.local_header > file_size_ - base) break;
    e.local_header += base;
    // The first of two entries with one name wins, as in most readers.
    entries_.emplace(lower_ascii(std::string_view(variable.data(), name_size)), e);
  }
}

// The pointer stays valid for the archive's lifetime, as entries_ is filled only during
// construction.
const ZipArchive::Entry* ZipArchive::find(std::string_view part) const {
  const auto it = entries_.find(lower_ascii(part));
  return it == entries_.end() ? nullptr : &it->second;
}

bool ZipArchive::contains(std::string_view part) const { return find(part) != nullptr; }

void ZipArchive::fail_part(const std::string& reason) const { throw unreadable_workbook(file_name_, reason); }

void ZipArchive::read(std::string_view part, const std::function<bool(const char*, std::size_t)>& on_block,
                      bool watched) {
  const Entry* entry = find(part);
  const std::string part_text(part);
  if (!entry) throw unreadable_workbook(file_name_, messages::missing_part(part_text));
  if (entry->flags & 1u) fail_part(messages::part_encrypted(part_text));
  char local[30];
  if ((entry->method != 0 && entry->method != kDeflated) || !read_at(entry->local_header, local, sizeof local) ||
      le32(local) != kLocalHeader) {
    fail_part(messages::part_unsupported_compression(part_text));
  }
  // The lengths of name and extra field come from the local header, whose extra field may differ
  // from the directory's.
  std::uint64_t in_pos = entry->local_header + sizeof local + le16(local + 26) + le16(local + 28);
  // The sizes and the CRC-32 are the directory's: a local header may hold zeros there when a data
  // descriptor follows the part.
  std::uint64_t compressed_left = entry->compressed_size;

  const std::unique_ptr<char[]> in(new char[kBlock]);
  const std::unique_ptr<char[]> out(new char[kBlock]);
  // The next block of stored bytes, or 0 when they are used up or cut off by the end of the file.
  const auto next_input = [&]() -> std::size_t {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(compressed_left, kBlock));
    if (n == 0 || !read_at(in_pos, in.get(), n)) return 0;
    in_pos += n;
    compressed_left -= n;
    return n;
  };
  std::uint32_t crc = 0;
  std::uint64_t produced = 0;
  // Checks a block against the declared size (which bounds a lying package) and passes it on;
  // between blocks a stop is honoured and a watched read reports its share.
  const auto deliver = [&](const char* data, std::size_t n) {
    // Called before produced grows, so the share reported covers the blocks already passed on.
    if (watched) watch_reading(static_cast<long long>(produced), static_cast<long long>(entry->size));
    else check_stop();
    produced += n;
    // Tested before on_block, so a caller never gets more bytes than the entry declares.
    if (produced > entry->size) fail_part(messages::part_checksum_mismatch(part_text));
    crc = crc32_update(crc, data, n);
    return on_block(data, n);
  };

  if (entry->method == 0) {
    while (compressed_left > 0) {
      const std::size_t n = next_input();
      // Bytes are still due inside this loop, so 0 can only mean that the file ends too early.
      if (n == 0) fail_part(messages::part_inflate_failed(part_text));
      // An early stop returns without the checksum test, which a partly read part could not pass.
      if (!deliver(in.get(), n)) return;
    }
  } else {
    std::unique_ptr<Inflater> inflater;
    try {
      inflater = std::make_unique<Inflater>();
    } catch (const std::bad_alloc&) {
      throw SplitError(messages::out_of_memory_inflating(file_name_));
    }
    for (Inflater::Status status = Inflater::Status::more; status != Inflater::Status::end;) {
      // The block is refilled only on request, so input the inflater has not used yet is not
      // overwritten.
      if (inflater->needs_input()) {
        const std::size_t n = next_input();
        if (n == 0) fail_part(messages::part_inflate_failed(part_text));
        inflater->input(in.get(), n);
      }
      std::size_t n = 0;
      status = inflater->inflate(out.get(), kBlock, n);
      if (status == Inflater::Status::damaged) fail_part(messages::part_inflate_failed(part_text));
      // A round may take input and produce nothing. The bytes that come with the end status are
      // still delivered before the loop ends.
      if (n > 0 && !deliver(out.get(), n)) return;
    }
  }
  // The caller has had all the data by now, so what it made of them must be dropped if this
  // throws. An empty stored part gets here with a CRC of 0.
  if (crc != entry->crc) fail_part(messages::part_checksum_mismatch(part_text));
}

// The text grows with the blocks that arrive; no memory is set aside from the size the package
// declares.
std::string ZipArchive::read_all(std::string_view part) {
  std::string out;
  read(part, [&](const char* data, std::size_t size) {
    out.append(data, size);
    return true;
  });
  return out;
}

}  // namespace tessaline
