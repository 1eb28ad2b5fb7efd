#include "engine/base/unicode_backend.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/johab.h"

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

constexpr unsigned JOHAB = 1361;

// The names ICU may know a code page by: the Mac code pages and a few others by name, the rest
// as "windows-N", "cpN", "ibm-N" or "x-windows-N".
std::vector<std::string> icu_names(unsigned number) {
  switch (number) {
    case 10000:
      return {"macintosh"};
    case 10001:  // Mac Japanese: Shift-JIS with a few Apple additions
      return {"Shift_JIS"};
    case 10006:
      return {"x-mac-greek"};
    case 10007:
      return {"x-mac-cyrillic"};
    case 10008:  // Mac Simplified Chinese: GB 2312 as EUC-CN, which GBK extends
      return {"windows-936"};
    case 10029:
      return {"x-mac-centraleurroman"};
    case 10081:
      return {"x-mac-turkish"};
    case 12000:
      return {"UTF-32LE"};
    case JOHAB:  // Hangul decoded here, the other characters through EUC-KR
      return {"windows-949"};
    case 20932:  // EUC-JP with JIS X 0212
    case 51932:  // EUC-JP
      return {"EUC-JP"};
    case 28591:
      return {"ISO-8859-1"};
    case 50220:
      return {"ISO-2022-JP"};
    case 52936:
      return {"HZ"};
    default:
      break;
  }
  const std::string n = std::to_string(number);
  return {"windows-" + n, "cp" + n, "ibm-" + n, "x-windows-" + n};
}

UConverter* open_code_page(unsigned number) {
  for (const std::string& name : icu_names(number)) {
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

namespace {

// Johab, a pair at a time: Hangul by its bits, symbols and Hanja through conv (EUC-KR).
void decode_johab(UConverter* conv, std::string_view bytes, std::u16string& out) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    const auto trail = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    unsigned char euc[2];
    if (const std::int32_t cp = johab::hangul(lead, trail); cp >= 0) {
      out.push_back(static_cast<char16_t>(cp));
      i += 2;
    } else if (johab::to_euc_kr(lead, trail, euc)) {
      UErrorCode status = U_ZERO_ERROR;
      UChar units[4];
      ucnv_reset(conv);
      const int32_t n = ucnv_toUChars(conv, units, 4, reinterpret_cast<const char*>(euc), 2, &status);
      if (U_FAILURE(status) || n <= 0) out.push_back(0xFFFD);
      else out.append(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(n));
      i += 2;
    } else {
      out.push_back(0xFFFD);
      ++i;
    }
  }
}

}  // namespace

void CodePage::decode(std::string_view bytes, std::u16string& out) const {
  auto* conv = static_cast<UConverter*>(handle_);
  if (number_ == JOHAB) {
    decode_johab(conv, bytes, out);
    return;
  }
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
