#pragma once

// Parsing the XML parts of a workbook package with expat, namespace-aware: handlers see local
// names only, since the same element may come as <c> or <x:c>.

#include <string>
#include <string_view>

#include "engine/xlsx_zip.h"

namespace tessaline {

// Attributes as expat gives them: name, value, name, value, ..., nullptr.
class XmlAttributes {
 public:
  explicit XmlAttributes(const char** attrs) : attrs_(attrs) {}
  // The value of the attribute with this local name (any namespace), or nullptr.
  const char* get(std::string_view local_name) const;

 private:
  const char** attrs_;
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
};

// Streams a part of the package through handler. Malformed XML throws SplitError naming the part
// and the line.
void parse_xml_part(ZipArchive& zip, std::string_view part, XmlHandler& handler);

// The local part of an element or attribute name as the namespace-aware parser reports it.
std::string_view local_name(std::string_view qualified);

// Decodes the escapes of stored workbook texts: "_xHHHH_" is the UTF-16 code unit HHHH (pairs
// of surrogates joined), "_x005F_" thus escaping a literal underscore.
std::string decode_ooxml_escapes(std::string_view text);
// Appends the decoded text to out; cheap when the text has no "_x".
void append_decoded(std::string& out, std::string_view text);

}  // namespace tessaline
