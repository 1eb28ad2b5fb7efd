#pragma once

// Little-endian integers of binary formats (compound files, BIFF records), read from a byte view.
// The caller checks that the bytes are there.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tessaline {

inline std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

inline std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}

inline double le_f64(std::string_view b, std::size_t at) {
  const std::uint64_t bits = static_cast<std::uint64_t>(le32(b, at)) | static_cast<std::uint64_t>(le32(b, at + 4))
                                                                           << 32;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace tessaline
