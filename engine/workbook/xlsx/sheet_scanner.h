#pragma once

// The dedicated scanner for the plain XML that spreadsheet programs write: the blocks of a
// worksheet or shared-strings part go in, the handler calls that expat would make come out.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/workbook/xlsx/xlsx_xml.h"

namespace tessaline {

// Scans one part, fed block by block, and drives handler as the expat path does; it gives up on
// anything it leaves to expat, and then handler has seen part of the part and must start afresh.
class SheetScanner {
 public:
  explicit SheetScanner(XmlHandler& handler) : handler_(handler) {}

  // Takes the next block; false once the scan is over (the handler stopped it or it gave up).
  bool feed(const char* data, std::size_t size);
  // The same, taking over block's storage when nothing of the last block waits; block is then
  // left with a spent buffer for the caller to fill again.
  bool feed(std::string& block);
  // At the end of the part; false when the scanner gave up.
  bool finish();
  bool gave_up() const { return gave_up_; }
  // Why the part is damaged, when the scanner found it so (empty otherwise); expat would agree.
  const std::string& refusal() const { return refusal_; }

 private:
  enum class Step { Done, NeedMore, GiveUp };

  bool process(bool at_end);
  Step step(bool at_end);
  void refuse(std::string reason);

  // Attributes between p and end, made NUL-terminated in place; xmlns declarations left out.
  bool parse_attributes(char* p, char* end);

  // Prefixes must be declared, as expat requires. Declarations are remembered for the whole
  // part rather than per element: looser than expat, never stricter.
  void declare_prefix(std::string_view prefix);
  bool prefix_declared(std::string_view prefix) const;

  static std::string_view local(std::string_view qname);
  static const char* find(const char* from, const char* end, std::string_view what);
  static bool declaration_is_utf8(std::string_view pi);

  XmlHandler& handler_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool started_ = false;
  bool gave_up_ = false;
  bool seen_root_ = false;
  std::size_t depth_ = 0;
  std::vector<std::string> prefixes_;
  std::string open_names_;  // qualified names of the open elements, one after another
  std::vector<std::size_t> open_starts_;
  std::vector<const char*> attrs_;
  std::vector<std::size_t> attr_sizes_;  // beside attrs_: each local name's and value's size
  std::string scratch_;
  std::string refusal_;
};

}  // namespace tessaline
