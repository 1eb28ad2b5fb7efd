#include "engine/workbook/xlsx/deflate.h"

#ifdef TESSALINE_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

#include <new>
#include <vector>

namespace tessaline {

#ifdef TESSALINE_HAVE_ISAL

// On the sheet XML the writer makes, level 2 is as fast as level 1 and a little smaller, more
// than ten times as fast as zlib's level 6 (libxlsxwriter's) and 14 % larger; level 3 takes five
// times as long for 4 % less.
constexpr int LEVEL = 2;

struct Deflater::State {
  isal_zstream s;
  std::vector<std::uint8_t> level_buffer = std::vector<std::uint8_t>(ISAL_DEF_LVL2_DEFAULT);
  bool last = false;
};

Deflater::Deflater() : state_(std::make_unique<State>()) { reset(); }

Deflater::~Deflater() = default;

void Deflater::reset() {
  isal_zstream& s = state_->s;
  isal_deflate_init(&s);
  s.level = LEVEL;
  s.level_buf = state_->level_buffer.data();
  s.level_buf_size = static_cast<std::uint32_t>(state_->level_buffer.size());
  s.gzip_flag = IGZIP_DEFLATE;
  s.flush = NO_FLUSH;
  state_->last = false;
}

void Deflater::input(const char* data, std::size_t size, bool last) {
  isal_zstream& s = state_->s;
  s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data));
  s.avail_in = static_cast<std::uint32_t>(size);
  s.end_of_stream = last ? 1 : 0;
  state_->last = last;
}

bool Deflater::needs_input() const {
  const isal_zstream& s = state_->s;
  return s.avail_in == 0 && (!state_->last || s.internal_state.state == ZSTATE_END);
}

bool Deflater::deflate(char* out, std::size_t capacity, std::size_t& produced) {
  isal_zstream& s = state_->s;
  s.next_out = reinterpret_cast<std::uint8_t*>(out);
  s.avail_out = static_cast<std::uint32_t>(capacity);
  // The state and its buffers are set up by reset(), so the call cannot fail.
  isal_deflate(&s);
  produced = capacity - s.avail_out;
  return s.internal_state.state == ZSTATE_END;
}

#else

// zlib's level 1: three times as fast as its level 6 on the sheet XML, and 20 % larger.
struct Deflater::State {
  z_stream z{};
  bool last = false;
  bool ended = false;
};

Deflater::Deflater() : state_(std::make_unique<State>()) {
  if (deflateInit2(&state_->z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
}

Deflater::~Deflater() { deflateEnd(&state_->z); }

void Deflater::reset() {
  deflateReset(&state_->z);
  state_->last = false;
  state_->ended = false;
}

void Deflater::input(const char* data, std::size_t size, bool last) {
  state_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  state_->z.avail_in = static_cast<uInt>(size);
  state_->last = last;
}

bool Deflater::needs_input() const { return state_->z.avail_in == 0 && (!state_->last || state_->ended); }

bool Deflater::deflate(char* out, std::size_t capacity, std::size_t& produced) {
  z_stream& z = state_->z;
  z.next_out = reinterpret_cast<Bytef*>(out);
  z.avail_out = static_cast<uInt>(capacity);
  // With a valid state and room to write, deflate() makes progress or reports Z_BUF_ERROR when
  // there is nothing to do; neither is a failure.
  state_->ended = ::deflate(&z, state_->last ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_END;
  produced = capacity - z.avail_out;
  return state_->ended;
}

#endif

}  // namespace tessaline
