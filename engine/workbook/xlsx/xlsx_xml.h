#pragma once

// Parsing the XML parts of a workbook package with expat, namespace-aware: handlers see local
// names only, since the same element may come as <c> or <x:c>.

#include <string>
#include <string_view>

#include "engine/workbook/xlsx/xlsx_zip.h"

namespace tessaline {

// The local part of an element or attribute name as the namespace-aware parser reports it.
std::string_view local_name(std::string_view qualified);

// Attributes as expat gives them: name, value, name, value, ..., nullptr. A parser that knows
// their sizes passes them beside (local name's, value's, ...), and the names are then local.
class XmlAttributes {
 public:
  explicit XmlAttributes(const char** attrs, const std::size_t* sizes = nullptr) : attrs_(attrs), sizes_(sizes) {}
  // The value of the attribute with this local name (any namespace), or nullptr.
  const char* get(std::string_view local_name) const;
  // Calls f(local name, value) for each attribute in order.
  template <class F>
  void for_each(F&& f) const {
    if (sizes_) {
      for (std::size_t i = 0; attrs_[i]; i += 2)
        f(std::string_view(attrs_[i], sizes_[i]), std::string_view(attrs_[i + 1], sizes_[i + 1]));
      return;
    }
    for (const char** a = attrs_; a && *a; a += 2) f(local_name(a[0]), std::string_view(a[1]));
  }

 private:
  const char** attrs_;
  const std::size_t* sizes_;
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view name, const XmlAttributes& attrs) = 0;
  virtual void end(std::string_view name) = 0;
  // Character data, possibly in several pieces.
  virtual void text(std::string_view) {}
  // Set by a handler to end the parse early.
  bool stop = false;
  // Set with stop when the rest of the part holds nothing the handler needs but the part is read
  // whole all the same, unparsed, so that its checksum is checked.
  bool check_rest = false;
};

// Bounds on hostile parts: elements nested deeper than this, or one piece of markup (a tag, a
// comment, an instruction) longer than this, make a part damaged.
inline constexpr std::size_t kMaxXmlDepth = 256;
inline constexpr std::size_t kMaxXmlToken = 16u << 20;

// Streams a part of the package through handler. Malformed XML throws SplitError naming the part
// and the line; a part past the bounds above throws SplitError naming the bound.
void parse_xml_part(ZipArchive& zip, std::string_view part, XmlHandler& handler);

// Throws the error of a part that is damaged for reason.
[[noreturn]] void fail_damaged_part(const ZipArchive& zip, std::string_view part, const std::string& reason);
// The reasons for the bounds above.
std::string too_deep_reason();
std::string token_too_long_reason();

// Decodes the escapes of stored workbook texts: "_xHHHH_" is the UTF-16 code unit HHHH (pairs
// of surrogates joined), "_x005F_" thus escaping a literal underscore.
std::string decode_ooxml_escapes(std::string_view text);
// Appends the decoded text to out; cheap when the text has no "_x".
void append_decoded(std::string& out, std::string_view text);

// The most characters one cell holds. Stored texts are read up to this many characters, the most
// a written workbook keeps, so that one huge text costs bounded memory.
inline constexpr std::size_t kMaxCellChars = 32767;
// Appends a piece of a cell's text as the XML gives it (escapes not yet decoded) to raw, keeping
// no more than kMaxCellChars characters can take when every one is written as escapes.
void append_raw_cell_text(std::string& raw, std::string_view piece);
// Appends the decoded raw text to out, cut to its first kMaxCellChars characters.
void append_cell_text(std::string& out, std::string_view raw);
// The first kMaxCellChars characters of UTF-8 text.
std::string_view cell_text_prefix(std::string_view text);

}  // namespace tessaline
