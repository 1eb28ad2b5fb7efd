#pragma once

// A zip package written front to back in one pass, for the workbooks the program writes: every
// part deflated as its bytes arrive, its CRC-32 and sizes in a data descriptor after it, the
// central directory at the end, and ZIP64 records wherever a part or the package passes 4 GiB.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/file_io.h"
#include "engine/base/temp_files.h"
#include "engine/workbook/xlsx/deflate.h"

namespace tessaline {

class ZipWriter {
 public:
  // Writes the package into a temporary file beside path; throws SplitError "无法写入文件 ..."
  // when it cannot be made there. Given up before finish(), nothing is left.
  explicit ZipWriter(const std::string& path);
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts the next part, named without a leading "/".
  void begin_part(std::string_view name);
  // Adds bytes to the part begun last.
  void write(const char* data, std::size_t size);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  // Ends the part begun last.
  void end_part();
  // A whole part at once.
  void add_part(std::string_view name, std::string_view bytes) {
    begin_part(name);
    write(bytes);
    end_part();
  }
  // Writes the central directory and leaves the complete package in its temporary place.
  StagedFile finish();

 private:
  struct Part {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
  };
  // Writes out the deflater's output until it needs input again.
  void drain();
  void emit(std::string_view bytes);

  OutputFile file_;
  Deflater deflater_;
  std::unique_ptr<char[]> out_;
  std::vector<Part> parts_;
  std::uint64_t written_ = 0;  // bytes of the package so far
};

}  // namespace tessaline
