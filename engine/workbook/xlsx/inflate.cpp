/*
 * Puts one of two inflate libraries, chosen at build time, behind the same members, reducing their
 * return codes to three statuses. The caller alternates input(), which only stores a pointer and a
 * size, with inflate() until that returns end or damaged. Nothing rewinds the state, so each
 * stream takes a new Inflater.
 */
#include "engine/workbook/xlsx/inflate.h"

#ifdef TESSALINE_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

#include <new>

namespace tessaline {

#ifdef TESSALINE_HAVE_ISAL

struct Inflater::State {
  inflate_state s;
};

Inflater::Inflater() : state_(std::make_unique<State>()) {
  isal_inflate_init(&state_->s);
  // Raw deflate: no gzip or zlib header is expected, and the checksum is left to crc32_update.
  state_->s.crc_flag = ISAL_DEFLATE;
}

Inflater::~Inflater() = default;

bool Inflater::needs_input() const { return state_->s.avail_in == 0; }

void Inflater::input(const char* data, std::size_t size) {
  state_->s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data));
  state_->s.avail_in = static_cast<std::uint32_t>(size);
}

Inflater::Status Inflater::inflate(char* out, std::size_t capacity, std::size_t& produced) {
  inflate_state& s = state_->s;
  s.next_out = reinterpret_cast<std::uint8_t*>(out);
  s.avail_out = static_cast<std::uint32_t>(capacity);
  const int status = isal_inflate(&s);
  // avail_out counts down as bytes are written: a capacity of 1000 with 200 left gives 800.
  produced = capacity - s.avail_out;
  // Only negative codes are errors; running out of input or output space is not.
  if (status < 0) return Status::damaged;
  return s.block_state == ISAL_BLOCK_FINISH ? Status::end : Status::more;
}

std::uint32_t crc32_update(std::uint32_t crc, const char* data, std::size_t size) {
  return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data), size);
}

#else

struct Inflater::State {
  // Zeroed because inflateInit2 reads the allocator fields, where null selects zlib's own.
  z_stream z{};
};

Inflater::Inflater() : state_(std::make_unique<State>()) {
  // The minus sign selects raw deflate; MAX_WBITS allows the largest window, 32 KB.
  if (inflateInit2(&state_->z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
}

Inflater::~Inflater() { inflateEnd(&state_->z); }

bool Inflater::needs_input() const { return state_->z.avail_in == 0; }

void Inflater::input(const char* data, std::size_t size) {
  state_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  state_->z.avail_in = static_cast<uInt>(size);
}

Inflater::Status Inflater::inflate(char* out, std::size_t capacity, std::size_t& produced) {
  z_stream& z = state_->z;
  z.next_out = reinterpret_cast<Bytef*>(out);
  z.avail_out = static_cast<uInt>(capacity);
  // Without the :: the name would find this member instead of zlib's function.
  const int status = ::inflate(&z, Z_NO_FLUSH);
  produced = capacity - z.avail_out;
  if (status == Z_STREAM_END) return Status::end;
  // Z_BUF_ERROR only says that no progress was possible: more input is needed.
  return status == Z_OK || status == Z_BUF_ERROR ? Status::more : Status::damaged;
}

std::uint32_t crc32_update(std::uint32_t crc, const char* data, std::size_t size) {
  return static_cast<std::uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

#endif

}  // namespace tessaline
