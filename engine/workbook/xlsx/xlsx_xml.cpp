/*
 * Streams an XML part from the zip package through expat into an XmlHandler, and decodes the
 * "_xHHHH_" escapes of cell texts into UTF-8. The expat callbacks share one ParseState per parse;
 * a handler's error, its stop flag and too deep nesting all halt expat, so parse_xml_part reads
 * the state to tell them from malformed XML. Cell text has its own path: pieces are gathered
 * undecoded by append_raw_cell_text, since an escape may be split between two of them, and
 * append_cell_text then decodes and cuts the whole.
 */
#include "engine/workbook/xlsx/xlsx_xml.h"

#include <expat.h>

#include <cstdint>
#include <cstring>
#include <exception>

#include "engine/base/messages.h"
#include "engine/base/split_error.h"
#include "engine/base/utf8.h"

namespace tessaline {

namespace {

// XML 1.0 forbids this character in a document, so it cannot be part of a namespace or a name, and
// the last one found marks where the local name starts.
constexpr char kNamespaceSeparator = '\x01';

// An error of a handler must not unwind through expat, which would leak the parser's inner
// allocations: it is kept here, the parser is stopped, and parse_xml_part throws it afterwards.
struct ParseState {
  XML_Parser parser;
  XmlHandler* handler;
  std::exception_ptr error;
  std::size_t depth = 0;
  bool too_deep = false;
};

template <class F>
void guarded(ParseState* state, F&& f) {
  // Expat may still make a callback after XML_StopParser, such as the end of an empty element; the
  // handler is not called again and the first error is kept.
  if (state->error) return;
  try {
    f();
  } catch (...) {
    state->error = std::current_exception();
    XML_StopParser(state->parser, XML_FALSE);
    return;
  }
  if (state->handler->stop) XML_StopParser(state->parser, XML_FALSE);
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* state = static_cast<ParseState*>(data);
  // The root has depth 1, so 256 nested elements pass and the 257th stops the parse before the
  // handler sees it.
  if (++state->depth > kMaxXmlDepth) {
    state->too_deep = true;
    XML_StopParser(state->parser, XML_FALSE);
    return;
  }
  // The name and the attributes point into expat's memory and last only for this call, so a
  // handler copies what it keeps.
  guarded(state, [&] { state->handler->start(local_name(name), XmlAttributes(attrs)); });
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* state = static_cast<ParseState*>(data);
  --state->depth;
  guarded(state, [&] { state->handler->end(local_name(name)); });
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto* state = static_cast<ParseState*>(data);
  guarded(state, [&] { state->handler->text(std::string_view(s, static_cast<std::size_t>(len))); });
}

// Owns the expat parser, so that it is freed on each way out of parse_xml_part, exceptions
// included. A copy would free it twice.
class Parser {
 public:
  Parser() : parser_(XML_ParserCreateNS(nullptr, kNamespaceSeparator)) {
    if (!parser_) throw SplitError(messages::out_of_memory_parsing());
  }
  ~Parser() { XML_ParserFree(parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  XML_Parser get() const { return parser_; }

 private:
  XML_Parser parser_;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 code unit of an escape "_xHHHH_" (lower-case x only) at text[pos], or -1.
long escape_unit_at(std::string_view text, std::size_t pos) {
  // The length is tested first, which keeps all the indexing below inside text. For "_x0041_" the
  // loop makes v 0, 0, 4 and 65.
  if (pos + 7 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_') return -1;
  long v = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int h = hex_value(text[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

// When attributes of different namespaces share a local name, the first in the array wins.
const char* XmlAttributes::get(std::string_view local) const {
  for (const char** a = attrs_; a && *a; a += 2) {
    if (local_name(a[0]) == local) return a[1];
  }
  return nullptr;
}

std::string_view local_name(std::string_view qualified) {
  const auto sep = qualified.rfind(kNamespaceSeparator);
  return sep == std::string_view::npos ? qualified : qualified.substr(sep + 1);
}

std::string too_deep_reason() { return messages::xml_too_deep(kMaxXmlDepth); }

std::string token_too_long_reason() { return messages::xml_token_too_long(kMaxXmlToken >> 20); }

void fail_damaged_part(const ZipArchive& zip, std::string_view part, const std::string& reason) {
  throw unreadable_workbook(zip.file_name(), messages::part_damaged(part, reason));
}

void parse_xml_part(ZipArchive& zip, std::string_view part, XmlHandler& handler) {
  Parser parser;
  ParseState state{parser.get(), &handler, nullptr};
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);

  auto fail = [&]() {
    throw unreadable_workbook(zip.file_name(),
                              messages::part_invalid_xml(part, XML_GetCurrentLineNumber(parser.get()),
                                                         XML_ErrorString(XML_GetErrorCode(parser.get()))));
  };
  bool stopped = false;
  // Byte counts modulo 2^32: expat's index is 32 bits wide on some systems, and what is measured,
  // the unfinished markup, is checked after every block and so never comes near 4 GiB.
  std::uint32_t fed = 0;
  zip.read(part, [&](const char* data, std::size_t size) {
    // Blocks after a stop pass unparsed, so that ZipArchive::read gets to its checksum comparison.
    if (stopped) return true;
    if (XML_Parse(parser.get(), data, static_cast<int>(size), XML_FALSE) == XML_STATUS_ERROR) {
      // A stopped parser also reports XML_STATUS_ERROR, so the causes kept in state and handler
      // are asked first; what remains is malformed XML.
      if (state.error) std::rethrow_exception(state.error);
      if (state.too_deep) fail_damaged_part(zip, part, too_deep_reason());
      if (handler.stop) {
        stopped = true;
        return handler.check_rest;
      }
      fail();
    }
    // Expat holds an unfinished piece of markup and reads it again from its start with every
    // block: it starts at the current byte index (text is passed on as it comes).
    fed += static_cast<std::uint32_t>(size);
    const XML_Index index = XML_GetCurrentByteIndex(parser.get());
    // The unsigned difference holds across a wrap: with fed at 10 and an index of 4,294,967,206 it
    // is 100. An index of -1 means expat has no position to give.
    if (index != -1 && fed - static_cast<std::uint32_t>(index) > kMaxXmlToken) {
      fail_damaged_part(zip, part, token_too_long_reason());
    }
    return true;
  });
  if (stopped || handler.stop) return;
  // The empty last block tells expat that the document is complete, which is when an unclosed
  // element or an empty part shows. Callbacks may still run here, so the same causes are checked
  // again.
  const bool failed = XML_Parse(parser.get(), "", 0, XML_TRUE) == XML_STATUS_ERROR;
  if (state.error) std::rethrow_exception(state.error);
  if (state.too_deep) fail_damaged_part(zip, part, too_deep_reason());
  if (failed && !handler.stop) fail();
}

void append_decoded(std::string& out, std::string_view text) {
  std::size_t pos = text.find("_x");
  if (pos == std::string_view::npos) {
    out.append(text);
    return;
  }
  // Everything before done is already in out. In "a_x0041_b" the escape is at 1: "a" and then "A"
  // are appended, done becomes 8, and the last append adds "b".
  std::size_t done = 0;
  while (pos != std::string_view::npos) {
    long unit = escape_unit_at(text, pos);
    if (unit < 0) {
      pos = text.find("_x", pos + 1);
      continue;
    }
    out.append(text.substr(done, pos - done));
    std::size_t next = pos + 7;
    char32_t cp = static_cast<char32_t>(unit);
    if (is_high_surrogate(cp)) {
      // A pair must stand side by side: "_xD83D__xDE00_" becomes U+1F600 and takes 14 bytes. If
      // another escape follows the high half, next stays before it and it is decoded by itself.
      const long low = escape_unit_at(text, next);
      if (low >= 0 && is_low_surrogate(static_cast<char32_t>(low))) {
        cp = join_surrogates(cp, static_cast<char32_t>(low));
        next += 7;
      } else {
        cp = 0xFFFD;
      }
    } else if (is_low_surrogate(cp)) {
      // Half a pair has no UTF-8 form, so the replacement character takes its place.
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
    done = next;
    // The search goes on behind the escape, so decoded output is not decoded again:
    // "_x005F_x0041_" gives "_x0041_".
    pos = text.find("_x", next);
  }
  out.append(text.substr(done));
}

void append_raw_cell_text(std::string& raw, std::string_view piece) {
  // An escape "_xHHHH_" is 7 bytes for one UTF-16 unit, so no character takes more than 14.
  constexpr std::size_t kMaxRaw = 14 * (kMaxCellChars + 1);
  // The spare character in kMaxRaw puts the cut, which may split an escape or a UTF-8 sequence,
  // behind the first 32,767 characters.
  if (raw.size() < kMaxRaw) raw.append(piece.substr(0, kMaxRaw - raw.size()));
}

std::string_view cell_text_prefix(std::string_view text) {
  if (text.size() <= kMaxCellChars) return text;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, all others start one. The cut falls before
    // the byte that starts character 32,768, so no sequence is split.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == kMaxCellChars) return text.substr(0, i);
  }
  return text;
}

void append_cell_text(std::string& out, std::string_view raw) {
  const std::size_t start = out.size();
  append_decoded(out, raw);
  // Only the text appended here is measured, and after decoding, because an escape is seven bytes
  // long but may stand for a single character.
  out.resize(start + cell_text_prefix(std::string_view(out).substr(start)).size());
}

std::string decode_ooxml_escapes(std::string_view text) {
  std::string out;
  append_decoded(out, text);
  return out;
}

}  // namespace tessaline
