#pragma once

// Strict decoding of the two encodings delimited text may come in.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaline {

enum class TextEncoding { Utf8, Gbk };

// The result of decoding one block: how many input bytes were consumed, and whether decoding
// stopped at an invalid byte. A sequence cut off by the end of a block that is not the last is
// left unconsumed, to be decoded with the next block.
struct DecodeStep {
  std::size_t consumed = 0;
  bool invalid = false;  // true: input[consumed] starts an invalid sequence
};

// Length of the leading run of valid UTF-8 in input. With last_block false, a sequence cut off at
// the end is not an error; with true it is.
DecodeStep validate_utf8(std::string_view input, bool last_block);

// Decodes GBK (Windows code page 936) to UTF-8, appending to out.
DecodeStep decode_gbk(std::string_view input, bool last_block, std::string& out);

}  // namespace tessaline
