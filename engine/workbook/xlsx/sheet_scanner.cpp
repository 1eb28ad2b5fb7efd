// A dedicated scanner for worksheet and shared-strings XML. Expat reads a large sheet at well under the speed the
// zip inflates it; this scanner handles the plain XML that spreadsheet programs write (UTF-8,
// elements, attributes, the predefined and numeric entities, comments, processing instructions)
// and drives the same handler as the expat path. Anything else (a DOCTYPE, CDATA, another
// encoding, bytes that are no UTF-8, a truncated part) makes it give up, and the caller starts
// over with expat, which reads or rejects the part as it always would.
#include "engine/workbook/xlsx/sheet_scanner.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/base/utf8.h"

namespace tessaline {

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The runs between markup in a sheet are a few bytes long: a plain loop beats a call to memchr.
template <class Char>
Char* find_char(Char* p, Char* end, char c) {
  for (; p < end; ++p) {
    if (*p == c) return p;
  }
  return nullptr;
}

// The '<' that ends a run of text. Most runs are a few bytes long; a long one goes to memchr.
const char* find_text_end(const char* p, const char* end) {
  for (int i = 0; i < 16 && p < end; ++i, ++p) {
    if (*p == '<') return p;
  }
  return p < end ? static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p))) : nullptr;
}

// Where a run of text cut off by the end of the buffer may be passed on: before a UTF-8 sequence,
// an entity reference or a CR (of a CR LF) that the next block may complete. At most 20 bytes stay.
const char* text_cut(const char* p, const char* end) {
  const char* cut = end;
  const char* lead = end;
  while (lead > p && end - lead < 4 && (static_cast<unsigned char>(lead[-1]) & 0xC0) == 0x80) --lead;
  if (lead > p) {
    const auto c = static_cast<unsigned char>(lead[-1]);
    const std::ptrdiff_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (end - (lead - 1) < len) cut = lead - 1;
  }
  // The longest reference the scanner decodes, "&#x0010FFFF;", is 12 bytes.
  for (const char* a = cut; a > p && cut - a < 16;) {
    if (*--a == ';') break;
    if (*a == '&') {
      cut = a;
      break;
    }
  }
  if (cut > p && cut[-1] == '\r') --cut;
  return cut;
}

bool is_xml_char(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// True when s is valid UTF-8 holding only characters XML allows.
bool valid_xml_text(const char* s, std::size_t n) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  constexpr std::uint64_t kBlanks = 0x2020202020202020ull;
  std::size_t i = 0;
  while (i < n) {
    // Printable ASCII eight bytes at a time: no byte with its high bit set or below 0x20.
    for (std::uint64_t w; i + 8 <= n; i += 8) {
      std::memcpy(&w, s + i, 8);
      if (((w & kHigh) | ((w - kBlanks) & ~w & kHigh)) != 0) break;
    }
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || !is_xml_char(cp)) return false;
    i += len;
  }
  return true;
}

// True when s holds printable ASCII alone, without '&': valid text with nothing to decode, as most
// of a sheet's texts and attribute values are (numbers, cell references, style indexes).
bool plain_ascii(const char* s, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = kOnes * 0x80;
  std::size_t i = 0;
  for (std::uint64_t w; i + 8 <= n; i += 8) {
    std::memcpy(&w, s + i, 8);
    const std::uint64_t amp = w ^ (kOnes * '&');
    if (((w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | ((amp - kOnes) & ~amp & kHigh)) != 0) return false;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x80 || c == '&') return false;
  }
  return true;
}

// Appends the entity at s (just after '&', up to ';' excluded) decoded; false for any other entity.
bool decode_entity(std::string_view name, std::string& out) {
  if (name == "lt") out += '<';
  else if (name == "gt") out += '>';
  else if (name == "amp") out += '&';
  else if (name == "quot") out += '"';
  else if (name == "apos") out += '\'';
  else if (name.size() >= 2 && name[0] == '#') {
    char32_t cp = 0;
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return false;
    for (char c : digits) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return false;
      cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(d);
    }
    if (!is_xml_char(cp)) return false;
    append_utf8(out, cp);
  } else {
    return false;
  }
  return true;
}

// The bytes an XML name may hold: ASCII letters, digits and ". - _ :", and any non-ASCII byte.
constexpr auto kNameBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == ':';
  }
  return t;
}();

// An XML name of kNameBytes, not starting with a digit, ".", "-" or ":"; colon is set to the
// position of its first ':' (the end of its prefix), or npos.
bool valid_name(std::string_view name, std::size_t& colon) {
  colon = std::string_view::npos;
  if (name.empty()) return false;
  const auto first = static_cast<unsigned char>(name[0]);
  if ((first >= '0' && first <= '9') || first == '.' || first == '-' || first == ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (!kNameBytes[c]) return false;
    if (c == ':' && colon == std::string_view::npos) colon = i;
  }
  return true;
}

// a == b for the short names of tags, without a call to memcmp.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

bool needs_decoding(std::string_view raw, bool attribute) {
  if (!attribute) {
    return std::memchr(raw.data(), '&', raw.size()) != nullptr || std::memchr(raw.data(), '\r', raw.size()) != nullptr;
  }
  for (char c : raw) {
    if (c == '&' || c == '\r' || (attribute && (c == '\n' || c == '\t'))) return true;
  }
  return false;
}

// Decodes entities and, in text, line ends as XML prescribes; in attribute values white space
// becomes blanks. False when the text holds something only expat should judge.
bool decode_xml(std::string_view raw, bool attribute, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '&') {
      const std::size_t semi = raw.find(';', i + 1);
      if (semi == std::string_view::npos || !decode_entity(raw.substr(i + 1, semi - i - 1), out)) return false;
      i = semi;
    } else if (c == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out += attribute ? ' ' : '\n';
    } else if (attribute && (c == '\n' || c == '\t')) {
      out += ' ';
    } else if (c == '<') {
      return false;
    } else {
      out += c;
    }
  }
  return true;
}

}  // namespace

bool SheetScanner::feed(const char* data, std::size_t size) {
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  buffer_.append(data, size);
  return process(false);
}

bool SheetScanner::feed(std::string& block) {
  if (pos_ < buffer_.size()) return feed(block.data(), block.size());
  buffer_.swap(block);
  pos_ = 0;
  return process(false);
}

bool SheetScanner::finish() {
  if (!gave_up_ && !handler_.stop) process(true);
  if (gave_up_) return false;
  if (handler_.stop) return true;
  return depth_ == 0 && seen_root_;
}

bool SheetScanner::process(bool at_end) {
  for (;;) {
    const Step s = step(at_end);
    if (s == Step::GiveUp) {
      gave_up_ = true;
      return false;
    }
    if (handler_.stop) return false;
    if (s == Step::NeedMore) {
      // Text is passed on as it comes, so what waits here is a piece of markup.
      if (buffer_.size() - pos_ > kMaxXmlToken) refuse(token_too_long_reason());
      if (gave_up_) return false;
      if (at_end && pos_ < buffer_.size()) gave_up_ = true;
      return !gave_up_;
    }
  }
}

SheetScanner::Step SheetScanner::step(bool at_end) {
  char* const begin = buffer_.data();
  char* const end = begin + buffer_.size();
  char* p = begin + pos_;
  if (!started_) {
    if (buffer_.size() - pos_ < 4 && !at_end) return Step::NeedMore;
    const auto b0 = static_cast<unsigned char>(p[0]);
    if (p + 3 <= end && b0 == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
        static_cast<unsigned char>(p[2]) == 0xBF) {
      pos_ += 3;
      p += 3;
    } else if (p < end && (b0 == 0xFE || b0 == 0xFF || b0 == 0 || (p + 1 < end && p[1] == 0))) {
      return Step::GiveUp;  // UTF-16
    }
    started_ = true;
  }
  if (p >= end) return Step::NeedMore;

  if (*p != '<') {
    const char* lt = find_text_end(p, end);
    if (!lt && at_end) {
      for (const char* q = p; q < end; ++q) {
        if (!is_xml_space(*q)) return Step::GiveUp;
      }
      pos_ = buffer_.size();
      return Step::NeedMore;
    }
    // A long run of text goes on in pieces, so that every byte is looked at a bounded number of times.
    if (!lt) lt = text_cut(p, end);
    if (lt == p) return Step::NeedMore;
    const std::size_t n = static_cast<std::size_t>(lt - p);
    const bool plain = plain_ascii(p, n);
    if (!plain && !valid_xml_text(p, n)) return Step::GiveUp;
    if (depth_ == 0) {
      for (const char* q = p; q < lt; ++q) {
        if (!is_xml_space(*q)) return Step::GiveUp;
      }
    } else {
      const std::string_view raw(p, n);
      if (plain || !needs_decoding(raw, false)) {
        handler_.text(raw);
      } else {
        if (!decode_xml(raw, false, scratch_)) return Step::GiveUp;
        handler_.text(scratch_);
      }
    }
    pos_ += n;
    return Step::Done;
  }

  if (end - p < 2) return Step::NeedMore;
  if (p[1] == '/') {
    char* gt = find_char(p, end, '>');
    if (!gt) return Step::NeedMore;
    std::string_view name(p + 2, static_cast<std::size_t>(gt - p - 2));
    while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
    // Tags must match, as expat requires; a mismatch is left to expat to report.
    if (depth_ == 0 || !same_name(std::string_view(open_names_).substr(open_starts_.back()), name)) {
      return Step::GiveUp;
    }
    open_names_.resize(open_starts_.back());
    open_starts_.pop_back();
    --depth_;
    pos_ = static_cast<std::size_t>(gt + 1 - begin);
    handler_.end(local(name));
    return Step::Done;
  }
  if (p[1] == '?') {
    const char* close = find(p + 2, end, "?>");
    if (!close) return Step::NeedMore;
    const std::string_view pi(p + 2, static_cast<std::size_t>(close - p - 2));
    std::size_t target_end = 0;
    while (target_end < pi.size() && !is_xml_space(pi[target_end])) ++target_end;
    std::size_t colon = 0;
    if (!valid_name(pi.substr(0, target_end), colon) || !valid_xml_text(pi.data(), pi.size())) return Step::GiveUp;
    if (pi.substr(0, 3) == "xml" && (pi.size() == 3 || is_xml_space(pi[3]))) {
      if (!declaration_is_utf8(pi)) return Step::GiveUp;
    }
    pos_ = static_cast<std::size_t>(close + 2 - begin);
    return Step::Done;
  }
  if (p[1] == '!') {
    if (end - p < 4) return Step::NeedMore;
    if (p[2] != '-' || p[3] != '-') return Step::GiveUp;  // DOCTYPE, CDATA
    const char* close = find(p + 4, end, "-->");
    if (!close) return Step::NeedMore;
    pos_ = static_cast<std::size_t>(close + 3 - begin);
    return Step::Done;
  }

  // A start tag; '>' may stand inside a quoted attribute value.
  char* q = p + 1;
  while (q < end && *q != '>') {
    if (*q == '"' || *q == '\'') {
      char* close = find_char(q + 1, end, *q);
      if (!close) return Step::NeedMore;
      q = close + 1;
    } else {
      ++q;
    }
  }
  if (q >= end) return Step::NeedMore;
  char* tag_end = q;
  const bool empty_element = tag_end[-1] == '/' && tag_end - 1 > p + 1;
  char* content_end = empty_element ? tag_end - 1 : tag_end;
  char* n = p + 1;
  while (n < content_end && !is_xml_space(*n)) ++n;
  const std::string_view name(p + 1, static_cast<std::size_t>(n - p - 1));
  std::size_t colon = 0;
  if (!valid_name(name, colon)) return Step::GiveUp;
  if (!parse_attributes(n, content_end)) return Step::GiveUp;
  if (colon != std::string_view::npos && !prefix_declared(name.substr(0, colon))) return Step::GiveUp;
  if (depth_ >= kMaxXmlDepth) {
    refuse(too_deep_reason());
    return Step::GiveUp;
  }
  pos_ = static_cast<std::size_t>(tag_end + 1 - begin);
  if (depth_ == 0 && seen_root_) return Step::GiveUp;  // a second root element
  seen_root_ = true;
  const std::string_view local_part = colon == std::string_view::npos ? name : name.substr(colon + 1);
  handler_.start(local_part, XmlAttributes(attrs_.data(), attr_sizes_.data()));
  if (empty_element) {
    if (!handler_.stop) handler_.end(local_part);
  } else {
    open_starts_.push_back(open_names_.size());
    open_names_.append(name);
    ++depth_;
  }
  return Step::Done;
}

void SheetScanner::refuse(std::string reason) {
  refusal_ = std::move(reason);
  gave_up_ = true;
}

bool SheetScanner::parse_attributes(char* p, char* end) {
  attrs_.clear();
  attr_sizes_.clear();
  for (;;) {
    while (p < end && is_xml_space(*p)) ++p;
    if (p >= end) break;
    char* name = p;
    while (p < end && *p != '=' && !is_xml_space(*p)) ++p;
    char* name_end = p;
    while (p < end && is_xml_space(*p)) ++p;
    if (p >= end || *p != '=' || name_end == name) return false;
    ++p;
    while (p < end && is_xml_space(*p)) ++p;
    if (p >= end || (*p != '"' && *p != '\'')) return false;
    const char quote = *p++;
    char* value = p;
    while (p < end && *p != quote) ++p;
    if (p >= end) return false;
    char* value_end = p++;
    if (p < end && !is_xml_space(*p)) return false;
    const std::size_t value_size = static_cast<std::size_t>(value_end - value);
    const bool plain = plain_ascii(value, value_size);
    if (!plain && !valid_xml_text(value, value_size)) return false;
    *name_end = '\0';
    *value_end = '\0';
    const std::string_view qname(name, static_cast<std::size_t>(name_end - name));
    std::size_t colon = 0;
    if (!valid_name(qname, colon)) return false;
    if (qname.substr(0, 6) == "xmlns:") {
      declare_prefix(qname.substr(6));
      continue;
    }
    if (qname == "xmlns") continue;
    if (colon != std::string_view::npos && !prefix_declared(qname.substr(0, colon))) return false;
    const std::string_view raw(value, value_size);
    std::size_t decoded_size = value_size;
    if (!plain && needs_decoding(raw, true)) {
      if (!decode_xml(raw, true, scratch_)) return false;
      // The decoded value is never longer than the raw one: it fits in place.
      std::memcpy(value, scratch_.data(), scratch_.size());
      value[scratch_.size()] = '\0';
      decoded_size = scratch_.size();
    }
    const std::size_t local_start = colon == std::string_view::npos ? 0 : colon + 1;
    attrs_.push_back(name + local_start);
    attrs_.push_back(value);
    attr_sizes_.push_back(qname.size() - local_start);
    attr_sizes_.push_back(decoded_size);
  }
  attrs_.push_back(nullptr);
  return true;
}

void SheetScanner::declare_prefix(std::string_view prefix) {
  for (const auto& p : prefixes_) {
    if (p == prefix) return;
  }
  prefixes_.emplace_back(prefix);
}

bool SheetScanner::prefix_declared(std::string_view prefix) const {
  if (prefix == "xml") return true;
  for (const auto& p : prefixes_) {
    if (p == prefix) return true;
  }
  return false;
}

std::string_view SheetScanner::local(std::string_view qname) {
  for (std::size_t i = 0; i < qname.size(); ++i) {
    if (qname[i] == ':') return qname.substr(i + 1);
  }
  return qname;
}

const char* SheetScanner::find(const char* from, const char* end, std::string_view what) {
  const std::string_view hay(from, static_cast<std::size_t>(end - from));
  const auto at = hay.find(what);
  return at == std::string_view::npos ? nullptr : from + at;
}

bool SheetScanner::declaration_is_utf8(std::string_view pi) {
  const auto at = pi.find("encoding");
  if (at == std::string_view::npos) return true;
  std::size_t i = at + 8;
  while (i < pi.size() && (is_xml_space(pi[i]) || pi[i] == '=')) ++i;
  if (i >= pi.size() || (pi[i] != '"' && pi[i] != '\'')) return false;
  const std::size_t close = pi.find(pi[i], i + 1);
  if (close == std::string_view::npos) return false;
  std::string enc(pi.substr(i + 1, close - i - 1));
  for (char& c : enc) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return enc == "UTF-8";
}

}  // namespace tessaline
