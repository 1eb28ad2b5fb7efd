#pragma once

// The platform's Unicode library behind a few primitives. text.cpp and encoding.cpp build every
// rule on these; each platform provides one implementation (ICU elsewhere, Win32 on Windows).

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaline::unicode_backend {

// White_Space property.
bool is_space(char32_t cp);
// Value of a decimal digit (general category Nd) of any script, or -1.
int digit_value(char32_t cp);
// Simple case folding.
char32_t fold(char32_t cp);
// The code point of the GBK (code page 936) double-byte sequence lead, trail, or -1 when invalid.
std::int32_t gbk_pair(unsigned char lead, unsigned char trail);

// A converter from the byte strings of one Windows code page (1252, 936, 10000 Mac Roman, ...) to
// UTF-16; bytes the code page does not define become U+FFFD.
class CodePage {
 public:
  explicit CodePage(unsigned number);
  ~CodePage();
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;
  // False when the platform has no converter for this code page.
  bool available() const { return handle_ != nullptr; }
  // Appends the decoded bytes to out; only when available().
  void decode(std::string_view bytes, std::u16string& out) const;

 private:
  void* handle_ = nullptr;  // the platform's converter (ICU), or the code page number (Windows)
  unsigned number_;
};

}  // namespace tessaline::unicode_backend
