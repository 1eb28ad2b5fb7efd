#include "engine/encoding.h"

#include <cstring>

#include "engine/text.h"
#include "engine/unicode_backend.h"

namespace tessaline {

namespace {

inline bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

DecodeStep validate_utf8(std::string_view input, bool last_block) {
  const auto* s = reinterpret_cast<const unsigned char*>(input.data());
  const std::size_t n = input.size();
  std::size_t i = 0;
  while (i < n) {
    // Skip ASCII eight bytes at a time, landing right on the next byte of a multi-byte sequence.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      const std::uint64_t high = w & 0x8080808080808080ull;
      if (high) {
        i += static_cast<std::size_t>(__builtin_ctzll(high)) >> 3;
        break;
      }
      i += 8;
    }
    if (i == n) break;
    const unsigned char b = s[i];
    if (b < 0x80) { ++i; continue; }
    // The common three-byte form (most CJK text) checked in one go.
    if (b >= 0xE1 && b <= 0xEC && i + 2 < n && is_cont(s[i + 1]) && is_cont(s[i + 2])) {
      i += 3;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) { len = 3; lo = 0xA0; }
    else if (b >= 0xE1 && b <= 0xEC) len = 3;
    else if (b == 0xED) { len = 3; hi = 0x9F; }
    else if (b >= 0xEE && b <= 0xEF) len = 3;
    else if (b == 0xF0) { len = 4; lo = 0x90; }
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) { len = 4; hi = 0x8F; }
    else return {i, true};
    // Check what is there; a sequence cut off by the block end is left for the next block.
    std::size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      const unsigned char c = s[i + k];
      if (k == 1 ? (c < lo || c > hi) : !is_cont(c)) return {i, true};
    }
    if (k < len) return {i, last_block};
    i += len;
  }
  return {i, false};
}

DecodeStep decode_gbk(std::string_view input, bool last_block, std::string& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(input.data());
  const std::size_t n = input.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run_start = i;
    while (i < n && s[i] < 0x80) ++i;
    out.append(input.data() + run_start, i - run_start);
    if (i == n) break;
    const unsigned char lead = s[i];
    if (lead == 0x80 || lead == 0xFF) return {i, true};
    if (i + 1 == n) return {i, last_block};
    const std::int32_t cp = unicode_backend::gbk_pair(lead, s[i + 1]);
    if (cp < 0) return {i, true};
    append_utf8(out, static_cast<char32_t>(cp));
    i += 2;
  }
  return {i, false};
}

}  // namespace tessaline
