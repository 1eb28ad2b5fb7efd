#pragma once

// The platform's Unicode library behind four primitives. text.cpp and encoding.cpp build every
// rule on these; each platform provides one implementation (ICU elsewhere, Win32 on Windows).

#include <cstdint>

namespace tessaline::unicode_backend {

// White_Space property.
bool is_space(char32_t cp);
// Value of a decimal digit (general category Nd) of any script, or -1.
int digit_value(char32_t cp);
// Simple case folding.
char32_t fold(char32_t cp);
// The code point of the GBK (code page 936) double-byte sequence lead, trail, or -1 when invalid.
std::int32_t gbk_pair(unsigned char lead, unsigned char trail);

}  // namespace tessaline::unicode_backend
