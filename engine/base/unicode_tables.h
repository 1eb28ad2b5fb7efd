#pragma once

// The White_Space, decimal digit and case folding rules as compact tables, for the builds without
// ICU (Windows). For every code point they answer as the ICU build of unicode_backend does.

namespace tessaline::unicode_tables {

// White_Space property.
bool is_space(char32_t cp);
// Value of a decimal digit (general category Nd) of any script, or -1.
int digit_value(char32_t cp);
// Simple case folding.
char32_t fold(char32_t cp);

}  // namespace tessaline::unicode_tables
