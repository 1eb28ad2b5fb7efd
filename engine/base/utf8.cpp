/*
 * Classifies and folds single code points, and walks, builds and trims UTF-8 text on top of that.
 * ASCII is answered here by plain range checks, and code points from 0x80 up go to
 * unicode_backend. The string functions share one loop shape: next_code_point decodes at a
 * position and moves it on, the result is tested or folded, and append_utf8 encodes what is kept.
 */
#include "engine/base/utf8.h"

#include "engine/base/unicode_backend.h"

namespace tessaline {

bool is_unicode_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return unicode_backend::is_space(cp);
}

int decimal_digit_value(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') ? static_cast<int>(cp - '0') : -1;
  return unicode_backend::digit_value(cp);
}

char32_t fold_case(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return unicode_backend::fold(cp);
}

// The caller keeps pos below text.size(), since the lead byte is read before any check. That byte
// alone sets the length: 0xE3 means three bytes. Continuation bytes are masked to their low six
// bits, not verified.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  auto cont = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i]) & 0x3F); };
  char32_t cp;
  std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (pos + len > text.size()) {  // a sequence cut off at the end counts as one replacement character
    pos = text.size();
    return 0xFFFD;
  }
  if (b0 < 0x80) {
    cp = b0;
    len = 1;
  } else if (b0 < 0xE0) {
    cp = ((b0 & 0x1Fu) << 6) | cont(1);
    len = 2;
  } else if (b0 < 0xF0) {
    cp = ((b0 & 0x0Fu) << 12) | (cont(1) << 6) | cont(2);
    len = 3;
  } else {
    cp = ((b0 & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    len = 4;
  }
  pos += len;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_utf16(std::string& out, std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t c = units[i];
    if (is_high_surrogate(c) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      // The increment consumes the low half too: D83D DE00 joins to U+1F600 and is written as four
      // bytes.
      append_utf8(out, join_surrogates(c, units[++i]));
    } else {
      append_utf8(out, is_high_surrogate(c) || is_low_surrogate(c) ? 0xFFFD : c);
    }
  }
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, so the last character is
    // decoded whole. For "a" plus U+3000, end goes from 4 to 1.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    if (!is_unicode_space(next_code_point(text, pos))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string fold_case(std::string_view text) {
  std::string out;
  // Just an estimate, as folding can change the byte length.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) append_utf8(out, fold_case(next_code_point(text, pos)));
  return out;
}

}  // namespace tessaline
