#pragma once

// The worksheet part of a written workbook, produced row by row straight into one buffer that is
// deflated into the package whenever it fills: cell references and XML escaping done in bulk,
// with no allocation per cell. Rows and cells come in sheet order; a row without cells is left out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/workbook/xlsx/workbook_parts.h"
#include "engine/workbook/xlsx/zip_writer.h"

namespace tessaline {

class SheetXml {
 public:
  // Begins the sheet part of zip, for a sheet of column_count columns and row_count rows; these
  // give the sheet's dimension, which some readers take for the size of every row.
  SheetXml(ZipWriter& zip, std::size_t column_count, std::size_t row_count);
  SheetXml(const SheetXml&) = delete;
  SheetXml& operator=(const SheetXml&) = delete;

  // Starts row index (0 for the sheet's first row); ends the row before it.
  void begin_row(std::size_t index);
  // A text cell, whose text is at most 32,767 UTF-16 units and holds no character that a sheet
  // cannot store. An empty text is left out, or written as a blank cell when it has a style.
  void text(std::size_t column, std::string_view text, CellStyle style);
  // A number cell, with the digits "%.16G" gives (Sixteen: as the header row's typed names have
  // always been written) or with the fewest digits that read back as exactly the value (RoundTrip).
  enum class Digits { Sixteen, RoundTrip };
  void number(std::size_t column, double value, CellStyle style, Digits digits = Digits::Sixteen);
  void boolean(std::size_t column, bool value, CellStyle style);
  // An error cell holding value ("#N/A"), one of the error values a sheet knows.
  void error(std::size_t column, std::string_view value);
  void blank(std::size_t column, CellStyle style);
  // Ends the last row and the part.
  void finish();

 private:
  // Makes room for size more bytes, handing the buffer to the package when it is too full.
  char* reserve(std::size_t size);
  void flush();
  // Writes <c r="{ref}"{style}{type}>; the row's first cell writes the row's start before it.
  char* open_cell(char* p, std::size_t column, CellStyle style, std::string_view type);

  ZipWriter& zip_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  // Column letters, in fixed slots of four bytes, the last byte giving the length.
  std::vector<std::array<char, 4>> columns_;
  // The current row's number in decimal.
  std::array<char, 8> row_digits_{};
  std::size_t row_length_ = 0;
  bool row_open_ = false;  // the row's start is written
};

}  // namespace tessaline
