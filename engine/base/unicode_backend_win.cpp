// Windows implementation of the Unicode primitives, without ICU: the character properties come from
// the compact tables of unicode_tables.cpp, GBK and the other code pages from the system's own
// converters (MultiByteToWideChar).

#include "engine/base/unicode_backend.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

#include "engine/base/unicode_tables.h"

namespace tessaline::unicode_backend {

bool is_space(char32_t cp) { return unicode_tables::is_space(cp); }

int digit_value(char32_t cp) { return unicode_tables::digit_value(cp); }

char32_t fold(char32_t cp) { return unicode_tables::fold(cp); }

namespace {

// Every GBK double-byte sequence decoded once through code page 936, invalid ones rejected.
struct GbkTable {
  std::array<std::int32_t, 126 * 191> code{};  // lead 0x81-0xFE, trail 0x40-0xFE
  GbkTable() {
    code.fill(-1);
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        wchar_t out[4];
        const int n = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, in, 2, out, 4);
        std::int32_t cp = -1;
        if (n == 1 && !IS_HIGH_SURROGATE(out[0]) && !IS_LOW_SURROGATE(out[0])) {
          cp = out[0];
        } else if (n == 2 && IS_SURROGATE_PAIR(out[0], out[1])) {
          cp = 0x10000 + ((out[0] - 0xD800) << 10) + (out[1] - 0xDC00);
        }
        code[(lead - 0x81) * 191 + (trail - 0x40)] = cp;
      }
    }
  }
};

}  // namespace

std::int32_t gbk_pair(unsigned char lead, unsigned char trail) {
  static const GbkTable table;
  if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE) return -1;
  return table.code[(lead - 0x81) * 191 + (trail - 0x40)];
}

namespace {

// UTF-32LE, which the system converters leave to .NET: decoded here.
constexpr unsigned UTF32_LE = 12000;

// The number the system converters know a code page by: EUC-JP only as 20932.
unsigned system_code_page(unsigned number) { return number == 51932 ? 20932 : number; }

void decode_utf32le(std::string_view bytes, std::u16string& out) {
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t cp = 0xFFFD;  // also for a cut-off last unit
    if (i + 4 <= bytes.size()) {
      cp = 0;
      for (int k = 3; k >= 0; --k) cp = cp << 8 | static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    }
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
}

}  // namespace

CodePage::CodePage(unsigned number)
    : handle_(number == UTF32_LE || IsValidCodePage(system_code_page(number))
                  ? reinterpret_cast<void*>(static_cast<std::uintptr_t>(system_code_page(number)))
                  : nullptr),
      number_(system_code_page(number)) {}

CodePage::~CodePage() = default;

void CodePage::decode(std::string_view bytes, std::u16string& out) const {
  if (bytes.empty()) return;
  if (number_ == UTF32_LE) {
    decode_utf32le(bytes, out);
    return;
  }
  // Without MB_ERR_INVALID_CHARS, bytes the code page does not define become U+FFFD.
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(number_, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return;
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(n));
  MultiByteToWideChar(number_, 0, bytes.data(), size, reinterpret_cast<wchar_t*>(out.data() + start), n);
}

}  // namespace tessaline::unicode_backend
