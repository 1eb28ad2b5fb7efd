#pragma once

// Unicode rules the engine relies on: white space, decimal digits of any script,
// case folding, and walking UTF-8. The one place that talks to the Unicode library.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline {

// True for characters with the Unicode White_Space property (space, tab, U+3000, U+00A0, ...).
bool is_unicode_space(char32_t cp);

// The value 0-9 of a decimal digit of any script (general category Nd), or -1.
int decimal_digit_value(char32_t cp);

// Simple case folding of one code point, so that "ABC" and "abc" compare equal.
char32_t fold_case(char32_t cp);

// Decodes the code point at text[pos] and advances pos. Meant for valid UTF-8; a sequence cut off by
// the end of the text gives U+FFFD and never reads past it.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of cp.
void append_utf8(std::string& out, char32_t cp);

inline bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// The code point of a surrogate pair.
inline char32_t join_surrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Appends UTF-16 code units as UTF-8; a surrogate without its partner becomes U+FFFD.
void append_utf16(std::string& out, std::u16string_view units);

// The text without Unicode white space at both ends.
std::string_view trim_unicode_space(std::string_view text);
// The six ASCII blanks: space, tab, line feed, carriage return, vertical tab, form feed.
inline bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The text with every code point case-folded; used to compare file names as a case-insensitive
// file system would.
std::string fold_case(std::string_view text);

}  // namespace tessaline
