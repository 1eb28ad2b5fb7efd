#include "engine/base/johab.h"

namespace tessaline::johab {

namespace {

// The 5-bit letter codes of a syllable as indices in Unicode's order; -1 for the fill code and
// codes no letter has. Johab leaves gaps between the vowels and in the finals.
int initial_index(unsigned code) { return code >= 2 && code <= 20 ? static_cast<int>(code) - 2 : -1; }

int medial_index(unsigned code) {
  if (code >= 3 && code <= 7) return static_cast<int>(code) - 3;
  if (code >= 10 && code <= 15) return static_cast<int>(code) - 5;
  if (code >= 18 && code <= 23) return static_cast<int>(code) - 7;
  if (code >= 26 && code <= 29) return static_cast<int>(code) - 9;
  return -1;
}

// 1 to 27 for a final consonant.
int final_index(unsigned code) {
  if (code >= 2 && code <= 17) return static_cast<int>(code) - 1;
  if (code >= 19 && code <= 29) return static_cast<int>(code) - 2;
  return -1;
}

constexpr unsigned FILL_INITIAL = 1, FILL_MEDIAL = 2, FILL_FINAL = 1;

}  // namespace

std::int32_t hangul(unsigned char lead, unsigned char trail) {
  if (lead < 0x84 || lead > 0xD3) return -1;
  if (!((trail >= 0x41 && trail <= 0x7E) || (trail >= 0x81 && trail <= 0xFE))) return -1;
  const unsigned bits = static_cast<unsigned>(lead) << 8 | trail;
  const unsigned i = (bits >> 10) & 0x1F, m = (bits >> 5) & 0x1F, f = bits & 0x1F;
  const int l = initial_index(i), v = medial_index(m), t = final_index(f);
  if (f != FILL_FINAL && t < 0) return -1;
  if (l >= 0 && v >= 0) return 0xAC00 + (l * 21 + v) * 28 + (t < 0 ? 0 : t);
  // A letter alone, the other places filled.
  if (l >= 0 && m == FILL_MEDIAL && f == FILL_FINAL) return 0x1100 + l;
  if (i == FILL_INITIAL && v >= 0 && f == FILL_FINAL) return 0x1161 + v;
  if (i == FILL_INITIAL && m == FILL_MEDIAL && t > 0) return 0x11A7 + t;
  return -1;
}

bool to_euc_kr(unsigned char lead, unsigned char trail, unsigned char out[2]) {
  if (!((lead >= 0xD9 && lead <= 0xDE) || (lead >= 0xE0 && lead <= 0xF9))) return false;
  if (!((trail >= 0x31 && trail <= 0x7E) || (trail >= 0x91 && trail <= 0xFE))) return false;
  // KS X 1001's letters of Hangul have their places among the syllables instead.
  if (lead == 0xDA && trail >= 0xA1 && trail <= 0xD3) return false;
  // Each lead byte holds two rows of 94 characters; the Hanja rows start at lead 0xE0.
  const unsigned row_pair = lead < 0xE0 ? 2u * (lead - 0xD9u) : 2u * (lead - 0xE0u) + 0x29u;
  const unsigned column = trail < 0x91 ? trail - 0x31u : trail - 0x43u;
  const unsigned second = column < 94 ? 0 : 1;
  out[0] = static_cast<unsigned char>(0xA1 + row_pair + second);
  out[1] = static_cast<unsigned char>(0xA1 + column - 94 * second);
  return true;
}

}  // namespace tessaline::johab
