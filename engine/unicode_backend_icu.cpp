/*
 * Answers the four Unicode primitives through ICU. Three are direct lookups per code point; the
 * GBK one reads a table that the first gbk_pair call fills by converting the candidate byte pairs,
 * so later calls only compute an index.
 */
#include "engine/unicode_backend.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <array>
#include <mutex>

namespace tessaline::unicode_backend {

bool is_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

int digit_value(char32_t cp) {
  if (u_charType(static_cast<UChar32>(cp)) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(static_cast<UChar32>(cp));
}

char32_t fold(char32_t cp) { return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT)); }

namespace {

// Every GBK double-byte sequence decoded once through ICU's converter with a stop callback.
struct GbkTable {
  std::array<std::int32_t, 126 * 191> code{};  // lead 0x81-0xFE, trail 0x40-0xFE
  GbkTable() {
    code.fill(-1);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("GBK", &status);
    // Without a GBK converter the table stays at -1 and gbk_pair reports every pair as invalid.
    if (U_FAILURE(status)) return;
    // ICU's default callback would substitute U+FFFD for a bad pair without an error, and the
    // table would hold it as a real character.
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        UChar out[4];
        status = U_ZERO_ERROR;
        ucnv_reset(conv);
        const int32_t n = ucnv_toUChars(conv, out, 4, in, 2, &status);
        if (U_FAILURE(status) || n < 1) continue;
        UChar32 cp = out[0];
        if (U16_IS_LEAD(out[0]) && n >= 2) cp = U16_GET_SUPPLEMENTARY(out[0], out[1]);
        else if (n != 1) continue;
        code[(lead - 0x81) * 191 + (trail - 0x40)] = cp;
      }
    }
    ucnv_close(conv);
  }
};

}  // namespace

std::int32_t gbk_pair(unsigned char lead, unsigned char trail) {
  static const GbkTable table;
  // Out-of-range bytes would hit another pair's slot or leave the array: 0x82 0x3F gives index
  // 190, the slot of 0x81 0xFE.
  if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE) return -1;
  return table.code[(lead - 0x81) * 191 + (trail - 0x40)];
}

}  // namespace tessaline::unicode_backend
