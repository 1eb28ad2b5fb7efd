#pragma once

// Johab (code page 1361), the Korean encoding that builds each Hangul syllable from the bits of
// its letters and keeps the other characters of KS X 1001 at shifted places: decoded here for
// converters that lack it (ICU has no Johab).

#include <cstdint>

namespace tessaline::johab {

// The code point of the double-byte sequence lead, trail when it is Hangul: a syllable, or a
// letter alone as a conjoining jamo; -1 when the pair is no Hangul.
std::int32_t hangul(unsigned char lead, unsigned char trail);

// A symbol or Hanja pair as the two bytes of the same character in EUC-KR (code page 949); false
// when the pair is none.
bool to_euc_kr(unsigned char lead, unsigned char trail, unsigned char out[2]);

}  // namespace tessaline::johab
