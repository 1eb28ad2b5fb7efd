/*
 * Writes a zip package strictly front to back, deflating each part while its data come in. The
 * calls go begin_part, any number of writes, end_part for one part after another, and finish once
 * at the end; the open part is the last of parts_, so parts cannot overlap. What is unknown when a
 * part's header goes out, its CRC-32 and sizes, is gathered in parts_, written behind the part and
 * repeated by finish in the central directory. Offsets are taken from written_, so every byte has
 * to go through emit.
 */
#include "engine/workbook/xlsx/zip_writer.h"

#include <algorithm>

#include "engine/base/messages.h"
#include "engine/workbook/xlsx/inflate.h"

namespace tessaline {

namespace {

// Only the size of one output step: drain repeats until the input is used up, so it limits no
// part.
constexpr std::size_t OUT_CAPACITY = 256 * 1024;
constexpr std::uint32_t LOCAL_HEADER = 0x04034b50;
constexpr std::uint32_t DATA_DESCRIPTOR = 0x08074b50;
constexpr std::uint32_t CENTRAL_HEADER = 0x02014b50;
constexpr std::uint32_t END_OF_DIRECTORY = 0x06054b50;
constexpr std::uint32_t ZIP64_END_OF_DIRECTORY = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR = 0x07064b50;
constexpr std::uint16_t ZIP64_EXTRA = 0x0001;
// The sizes and CRC-32 follow the part in a data descriptor.
constexpr std::uint16_t FLAG_DESCRIPTOR = 0x0008;
// The part names are UTF-8.
constexpr std::uint16_t FLAG_UTF8 = 0x0800;
constexpr std::uint16_t METHOD_DEFLATE = 8;
constexpr std::uint16_t VERSION_DEFAULT = 20;
constexpr std::uint16_t VERSION_ZIP64 = 45;
// 1980-01-01 00:00, the earliest time the format holds: the packages carry no time of their own.
constexpr std::uint16_t DOS_TIME = 0;
// The day is in the low 5 bits, the month in the next 4 and the years since 1980 above them, so 33
// is 1 January 1980.
constexpr std::uint16_t DOS_DATE = (1 << 5) | 1;
// The largest 32-bit value is itself the ZIP64 mark, which is why the tests use >= and a size of
// exactly 4,294,967,295 goes into the extra field.
constexpr std::uint64_t SHORT_MAX = 0xFFFFFFFFu;

// Low byte first, as zip stores all its numbers; put32 and put64 build on this order.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & SHORT_MAX));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}
// A field of 32 bits, or its all-ones mark when the value lives in the ZIP64 extra field.
std::uint32_t short_or_mark(std::uint64_t v) { return v >= SHORT_MAX ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

}  // namespace

ZipWriter::ZipWriter(const std::string& path)
    : file_(path, messages::workbook_write_failed), out_(new char[OUT_CAPACITY]) {}

void ZipWriter::emit(std::string_view bytes) {
  file_.write(bytes);
  written_ += bytes.size();
}

void ZipWriter::begin_part(std::string_view name) {
  Part part;
  part.name = std::string(name);
  // Taken before the header is emitted, so it is the position of the header itself, which the
  // directory has to state.
  part.offset = written_;
  std::string header;
  put32(header, LOCAL_HEADER);
  put16(header, VERSION_DEFAULT);
  put16(header, FLAG_DESCRIPTOR | FLAG_UTF8);
  put16(header, METHOD_DEFLATE);
  put16(header, DOS_TIME);
  put16(header, DOS_DATE);
  put32(header, 0);  // CRC-32 and sizes: in the data descriptor
  put32(header, 0);
  put32(header, 0);
  // The field has 16 bits, so a name can have at most 65,535 bytes.
  put16(header, static_cast<std::uint16_t>(name.size()));
  put16(header, 0);
  header += name;
  emit(header);
  parts_.push_back(std::move(part));
  // One deflater serves all parts; the reset starts a new stream, so that each part can be
  // inflated by itself.
  deflater_.reset();
}

void ZipWriter::drain() {
  // Deflates at least once, because end_part passes no bytes and still needs the end of the stream
  // written.
  do {
    std::size_t produced = 0;
    deflater_.deflate(out_.get(), OUT_CAPACITY, produced);
    parts_.back().compressed += produced;
    emit(std::string_view(out_.get(), produced));
  } while (!deflater_.needs_input());
}

void ZipWriter::write(const char* data, std::size_t size) {
  if (size == 0) return;
  Part& part = parts_.back();
  part.crc = crc32_update(part.crc, data, size);
  part.size += size;
  // The deflaters take at most 4 GiB at a time.
  constexpr std::size_t STEP = std::size_t{1} << 30;
  for (std::size_t done = 0; done < size; done += STEP) {
    deflater_.input(data + done, std::min(STEP, size - done), false);
    // Each step is used up before the next input is given: 2.5 GiB go in as 1, 1 and 0.5 GiB.
    drain();
  }
}

void ZipWriter::end_part() {
  // Marks the end of the stream. A part without any write gets a complete, empty stream this way.
  deflater_.input(nullptr, 0, true);
  drain();
  const Part& part = parts_.back();
  std::string descriptor;
  put32(descriptor, DATA_DESCRIPTOR);
  put32(descriptor, part.crc);
  // A part past 4 GiB has 64-bit sizes here, as its ZIP64 field in the central directory says.
  if (part.compressed >= SHORT_MAX || part.size >= SHORT_MAX) {
    put64(descriptor, part.compressed);
    put64(descriptor, part.size);
  } else {
    put32(descriptor, static_cast<std::uint32_t>(part.compressed));
    put32(descriptor, static_cast<std::uint32_t>(part.size));
  }
  // The descriptor is not counted in the part's compressed size, but it moves written_, so the
  // next part's offset includes it.
  emit(descriptor);
}

StagedFile ZipWriter::finish() {
  const std::uint64_t directory_offset = written_;
  std::string directory;
  for (const Part& part : parts_) {
    std::string extra;
    // A value is stored here exactly when short_or_mark marks its short field, and in this fixed
    // order, the size before the compressed size. A part of 5 GiB deflated to 1 GiB at offset 0
    // stores only its size.
    if (part.size >= SHORT_MAX) put64(extra, part.size);
    if (part.compressed >= SHORT_MAX) put64(extra, part.compressed);
    if (part.offset >= SHORT_MAX) put64(extra, part.offset);
    if (!extra.empty()) {
      std::string field;
      put16(field, ZIP64_EXTRA);
      // Measured before the id and the length are put in front, as the length leaves out those 4
      // bytes.
      put16(field, static_cast<std::uint16_t>(extra.size()));
      extra.insert(0, field);
    }
    const std::uint16_t version = extra.empty() ? VERSION_DEFAULT : VERSION_ZIP64;
    put32(directory, CENTRAL_HEADER);
    put16(directory, version);  // made by: MS-DOS
    put16(directory, version);
    // Flags and method repeat those of the local header, as readers may compare the two.
    put16(directory, FLAG_DESCRIPTOR | FLAG_UTF8);
    put16(directory, METHOD_DEFLATE);
    put16(directory, DOS_TIME);
    put16(directory, DOS_DATE);
    put32(directory, part.crc);
    put32(directory, short_or_mark(part.compressed));
    put32(directory, short_or_mark(part.size));
    put16(directory, static_cast<std::uint16_t>(part.name.size()));
    put16(directory, static_cast<std::uint16_t>(extra.size()));
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, short_or_mark(part.offset));
    directory += part.name;
    directory += extra;
  }
  emit(directory);
  const std::uint64_t directory_size = directory.size();
  const std::uint64_t count = parts_.size();
  std::string end;
  if (directory_offset >= SHORT_MAX || directory_size >= SHORT_MAX || count >= 0xFFFF) {
    // Nothing of end is emitted yet, so written_ is still the place where this record will start;
    // the locator points there.
    const std::uint64_t record_offset = written_;
    put32(end, ZIP64_END_OF_DIRECTORY);
    // Two versions of 2 bytes, two disk numbers of 4 and four values of 8 make 44.
    put64(end, 44);  // the size of the rest of the record
    put16(end, VERSION_ZIP64);
    put16(end, VERSION_ZIP64);
    put32(end, 0);  // this disk
    put32(end, 0);  // the directory's disk
    put64(end, count);
    put64(end, count);
    put64(end, directory_size);
    put64(end, directory_offset);
    put32(end, ZIP64_LOCATOR);
    put32(end, 0);
    put64(end, record_offset);
    put32(end, 1);  // disks
  }
  // Written in every case, since readers look for this record first and find the ZIP64 locator
  // just before it.
  put32(end, END_OF_DIRECTORY);
  put16(end, 0);
  put16(end, 0);
  // The entries on this disk, then in total. For 70,000 parts both fields hold 0xFFFF and the
  // ZIP64 record has the true count.
  put16(end, static_cast<std::uint16_t>(count >= 0xFFFF ? 0xFFFF : count));
  put16(end, static_cast<std::uint16_t>(count >= 0xFFFF ? 0xFFFF : count));
  put32(end, short_or_mark(directory_size));
  put32(end, short_or_mark(directory_offset));
  put16(end, 0);  // comment
  emit(end);
  return file_.finish();
}

}  // namespace tessaline
