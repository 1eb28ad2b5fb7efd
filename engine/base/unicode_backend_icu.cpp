#include "engine/base/unicode_backend.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <mutex>
#include <string>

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
    if (U_FAILURE(status)) return;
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
  if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE) return -1;
  return table.code[(lead - 0x81) * 191 + (trail - 0x40)];
}

namespace {

// Bytes a code page does not define become U+FFFD (ICU's own substitute is U+001A for some).
void replace_with_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;
  const UChar replacement = 0xFFFD;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

UConverter* open_code_page(unsigned number) {
  // ICU knows the Mac code pages by name, the others as "windows-N", "cpN" or "ibm-N".
  std::string names[3];
  switch (number) {
    case 10000:
      names[0] = "macintosh";
      break;
    case 10006:
      names[0] = "x-mac-greek";
      break;
    case 10007:
      names[0] = "x-mac-cyrillic";
      break;
    case 10029:
      names[0] = "x-mac-centraleurroman";
      break;
    case 10081:
      names[0] = "x-mac-turkish";
      break;
    default:
      names[0] = "windows-" + std::to_string(number);
      names[1] = "cp" + std::to_string(number);
      names[2] = "ibm-" + std::to_string(number);
  }
  for (const std::string& name : names) {
    if (name.empty()) continue;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status)) continue;
    ucnv_setToUCallBack(conv, replace_with_fffd, nullptr, nullptr, nullptr, &status);
    return conv;
  }
  return nullptr;
}

}  // namespace

CodePage::CodePage(unsigned number) : handle_(open_code_page(number)), number_(number) {}

CodePage::~CodePage() {
  if (handle_) ucnv_close(static_cast<UConverter*>(handle_));
}

void CodePage::decode(std::string_view bytes, std::u16string& out) const {
  auto* conv = static_cast<UConverter*>(handle_);
  ucnv_reset(conv);
  const std::size_t start = out.size();
  out.resize(start + bytes.size() * 2 + 4);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n =
      ucnv_toUChars(conv, reinterpret_cast<UChar*>(out.data() + start), static_cast<int32_t>(out.size() - start),
                    bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  out.resize(U_FAILURE(status) ? start : start + static_cast<std::size_t>(n));
}

}  // namespace tessaline::unicode_backend
