// Compares the deflate libraries Debian has (zlib, ISA-L's igzip, libdeflate) on one file, such as
// the sheet XML of a bench workbook: inflate with CRC-32 (zlib and ISA-L streaming in 256 KB
// blocks as the workbook reader does, libdeflate whole-buffer), and deflate time and size per level.
// Build and run: bench/codecs.sh (needs libisal-dev and libdeflate-dev).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
using clk = std::chrono::steady_clock;
static double secs(clk::time_point a) { return std::chrono::duration<double>(clk::now() - a).count(); }
// Window bits of -15 give a raw deflate stream, with no zlib header or trailer. deflateBound sizes
// the output so that the single Z_FINISH call can complete, and total_out then trims it.
std::string zdeflate(const std::string& in, int level) {
  z_stream z{}; deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = (Bytef*)in.data(); z.avail_in = in.size(); z.next_out = (Bytef*)out.data(); z.avail_out = out.size();
  deflate(&z, Z_FINISH); out.resize(z.total_out); deflateEnd(&z); return out;
}
std::string isdeflate(const std::string& in, int level) {
  isal_zstream s; isal_deflate_stateless_init(&s);
  // Levels 1 to 3 need working memory from the caller, each its own size; level 0 gets an empty
  // buffer.
  std::vector<uint8_t> lvl(level == 1 ? ISAL_DEF_LVL1_DEFAULT : level == 2 ? ISAL_DEF_LVL2_DEFAULT : level == 3 ? ISAL_DEF_LVL3_DEFAULT : 0);
  // The level fields are set after this call because it resets them.
  isal_deflate_init(&s); s.level = level; s.level_buf = lvl.data(); s.level_buf_size = lvl.size();
  std::string out(in.size() + 65536, '\0');
  s.next_in = (uint8_t*)in.data(); s.avail_in = in.size(); s.next_out = (uint8_t*)out.data(); s.avail_out = out.size();
  // All the input is given at once and nothing loops, so the output has to fit in the input's size
  // plus 65536 bytes.
  s.end_of_stream = 1; s.flush = NO_FLUSH; isal_deflate(&s); out.resize(s.total_out); return out;
}
std::string ldeflate(const std::string& in, int level) {
  auto* c = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_deflate_compress_bound(c, in.size()), '\0');
  // The call returns the compressed length, which cuts the buffer down from the worst-case bound.
  out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size())); libdeflate_free_compressor(c); return out;
}
int main(int argc, char** argv) {
  std::ifstream f(argv[1], std::ios::binary); std::stringstream ss; ss << f.rdbuf(); std::string xml = ss.str();
  std::printf("xml %zu bytes\n", xml.size());
  // One raw zlib stream feeds all three decoders, so they do the same work.
  std::string z6 = zdeflate(xml, 6);
  // The whole-buffer decoder needs room for the full output; it is allocated here, outside the
  // timing.
  std::string buf(xml.size(), '\0');
  for (int round = 0; round < 2; ++round) {
  { auto t = clk::now(); z_stream z{}; inflateInit2(&z, -15); z.next_in = (Bytef*)z6.data(); z.avail_in = z6.size();
    // inflate in 256 KB outputs like the reader
    std::vector<char> o(1 << 18); uLong crc = crc32(0, 0, 0); int st;
    // Only the filled part of each block enters the CRC: 600,000 bytes come as 262,144, 262,144
    // and 75,712. Any status but Z_OK ends the loop, the normal end of the stream included.
    do { z.next_out = (Bytef*)o.data(); z.avail_out = o.size(); st = inflate(&z, Z_NO_FLUSH); crc = crc32(crc, (Bytef*)o.data(), o.size() - z.avail_out); } while (st == Z_OK);
    inflateEnd(&z); std::printf("zlib inflate+crc  %.2fs\n", secs(t)); }
  { auto t = clk::now(); inflate_state s; isal_inflate_init(&s); s.next_in = (uint8_t*)z6.data(); s.avail_in = z6.size(); s.crc_flag = ISAL_GZIP_NO_HDR;
    std::vector<char> o(1 << 18); int st;
    // ISA-L also returns ISAL_DECOMP_OK at the end of the stream, so the block state has to be
    // checked too. The CRC is kept by the decoder itself, as crc_flag asks.
    do { s.next_out = (uint8_t*)o.data(); s.avail_out = o.size(); st = isal_inflate(&s); } while (st == ISAL_DECOMP_OK && s.block_state != ISAL_BLOCK_FINISH);
    std::printf("isal inflate+crc  %.2fs crc ok %d\n", secs(t), s.crc == crc32(0, (Bytef*)xml.data(), xml.size())); }
  { auto t = clk::now(); auto* d = libdeflate_alloc_decompressor(); size_t n; libdeflate_deflate_decompress(d, z6.data(), z6.size(), buf.data(), buf.size(), &n); 
    uint32_t c = libdeflate_crc32(0, buf.data(), n); libdeflate_free_decompressor(d); std::printf("libdeflate inflate+crc (whole) %.2fs %u\n", secs(t), c); }
  }
  // Each library has its own scale of levels, so compare times between results of similar size,
  // not of equal level.
  for (int l : {1, 6}) { auto t = clk::now(); auto o = zdeflate(xml, l); std::printf("zlib deflate %d: %.2fs %zu bytes\n", l, secs(t), o.size()); }
  for (int l : {0, 1, 2, 3}) { auto t = clk::now(); auto o = isdeflate(xml, l); std::printf("isal deflate %d: %.2fs %zu bytes\n", l, secs(t), o.size()); }
  for (int l : {1, 2, 4, 6}) { auto t = clk::now(); auto o = ldeflate(xml, l); std::printf("libdeflate %d: %.2fs %zu bytes\n", l, secs(t), o.size()); }
}
