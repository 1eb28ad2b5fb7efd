#include "engine/base/encoding.h"

#include <cstring>

#include "engine/base/utf8.h"
#include "engine/base/unicode_backend.h"

namespace tessaline {

namespace {

inline bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

DecodeStep validate_utf8_scalar(std::string_view input, bool last_block) {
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
    if (b < 0x80) {
      ++i;
      continue;
    }
    // The common three-byte form (most CJK text) checked in one go.
    if (b >= 0xE1 && b <= 0xEC && i + 2 < n && is_cont(s[i + 1]) && is_cont(s[i + 2])) {
      i += 3;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) {
      len = 3;
      lo = 0xA0;
    } else if (b >= 0xE1 && b <= 0xEC) len = 3;
    else if (b == 0xED) {
      len = 3;
      hi = 0x9F;
    } else if (b >= 0xEE && b <= 0xEF) len = 3;
    else if (b == 0xF0) {
      len = 4;
      lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) {
      len = 4;
      hi = 0x8F;
    } else return {i, true};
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

#if defined(__x86_64__) || defined(__i386__)
#define TESSALINE_SIMD_UTF8 1
#include <immintrin.h>

namespace {

// Whole-block UTF-8 validation, sixteen bytes at a time, by the lookup method of Keiser and Lemire
// ("Validating UTF-8 in less than one instruction per byte"): three table lookups on the high and
// low nibbles of each byte and its predecessor flag every invalid two-byte pattern, and a check on
// the bytes two and three back flags missing or surplus continuation bytes. Returns whether the
// first n bytes (a multiple of 16) are valid apart from a sequence cut off at their end.
__attribute__((target("ssse3"))) bool valid_utf8_blocks(const unsigned char* s, std::size_t n) {
  constexpr std::uint8_t TOO_SHORT = 1 << 0, TOO_LONG = 1 << 1, OVERLONG_3 = 1 << 2, TOO_LARGE = 1 << 3,
                         SURROGATE = 1 << 4, OVERLONG_2 = 1 << 5, TOO_LARGE_1000 = 1 << 6, OVERLONG_4 = 1 << 6,
                         TWO_CONTS = 1 << 7, CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;
  const __m128i byte_1_high_table = _mm_setr_epi8(
      TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TWO_CONTS, TWO_CONTS, TWO_CONTS,
      TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT, TOO_SHORT | OVERLONG_3 | SURROGATE,
      static_cast<char>(TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4));
  const __m128i byte_1_low_table = _mm_setr_epi8(
      static_cast<char>(CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4), static_cast<char>(CARRY | OVERLONG_2),
      static_cast<char>(CARRY), static_cast<char>(CARRY), static_cast<char>(CARRY | TOO_LARGE),
      static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000), static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000),
      static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000), static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000),
      static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000), static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000),
      static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000), static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000),
      static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE),
      static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000), static_cast<char>(CARRY | TOO_LARGE | TOO_LARGE_1000));
  const __m128i byte_2_high_table =
      _mm_setr_epi8(TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
                    static_cast<char>(TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4),
                    static_cast<char>(TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE),
                    static_cast<char>(TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE),
                    static_cast<char>(TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE), TOO_SHORT, TOO_SHORT,
                    TOO_SHORT, TOO_SHORT);
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  const __m128i high_bit = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i prev_input = _mm_setzero_si128();
  __m128i error = _mm_setzero_si128();
  for (std::size_t i = 0; i < n; i += 16) {
    const __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (_mm_movemask_epi8(input) == 0 && _mm_movemask_epi8(prev_input) == 0) {
      prev_input = input;
      continue;
    }
    const __m128i prev1 = _mm_alignr_epi8(input, prev_input, 15);
    const __m128i prev2 = _mm_alignr_epi8(input, prev_input, 14);
    const __m128i prev3 = _mm_alignr_epi8(input, prev_input, 13);
    const __m128i byte_1_high =
        _mm_shuffle_epi8(byte_1_high_table, _mm_and_si128(_mm_srli_epi16(prev1, 4), low_nibble));
    const __m128i byte_1_low = _mm_shuffle_epi8(byte_1_low_table, _mm_and_si128(prev1, low_nibble));
    const __m128i byte_2_high =
        _mm_shuffle_epi8(byte_2_high_table, _mm_and_si128(_mm_srli_epi16(input, 4), low_nibble));
    const __m128i special = _mm_and_si128(_mm_and_si128(byte_1_high, byte_1_low), byte_2_high);
    const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m128i must_continue = _mm_and_si128(_mm_or_si128(third, fourth), high_bit);
    error = _mm_or_si128(error, _mm_xor_si128(must_continue, special));
    prev_input = input;
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace
#endif

DecodeStep validate_utf8(std::string_view input, bool last_block) {
#ifdef TESSALINE_SIMD_UTF8
  static const bool simd = __builtin_cpu_supports("ssse3");
  const std::size_t whole = input.size() & ~std::size_t{15};
  if (simd && whole >= 64) {
    const auto* s = reinterpret_cast<const unsigned char*>(input.data());
    if (valid_utf8_blocks(s, whole)) {
      // Everything before the character that straddles the block end is valid; the scalar check
      // takes over from its first byte.
      std::size_t restart = whole;
      for (std::size_t back = 1; back <= 3; ++back) {
        const unsigned char b = s[whole - back];
        if (b < 0x80) break;
        if (b >= 0xC0) {
          const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
          if (len > back) restart = whole - back;
          break;
        }
      }
      DecodeStep tail = validate_utf8_scalar(input.substr(restart), last_block);
      tail.consumed += restart;
      return tail;
    }
  }
#endif
  return validate_utf8_scalar(input, last_block);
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
