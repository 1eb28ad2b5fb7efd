#include "engine/delimited/csv_writer.h"

#include "engine/base/file_io.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaline {

namespace {

enum : unsigned char { kPlain = 0, kQuoteNeeded = 1, kCellEnd = 2, kRowEnd = 3 };

struct ByteClasses {
  unsigned char table[256] = {};
  constexpr ByteClasses() {
    table[static_cast<unsigned char>(',')] = kQuoteNeeded;
    table[static_cast<unsigned char>('"')] = kQuoteNeeded;
    table[static_cast<unsigned char>('\r')] = kQuoteNeeded;
    table[static_cast<unsigned char>('\n')] = kQuoteNeeded;
    table[0xFF] = kCellEnd;
    table[0xFE] = kRowEnd;
  }
};
constexpr ByteClasses kClasses;

// Where the text goes: an OutputFile, or a string through StringOut.
struct StringOut {
  std::string& text;
  void write(std::string_view bytes) { text.append(bytes); }
  void put(char c) { text.push_back(c); }
};

template <class Out>
void put_quoted(Out& out, std::string_view text) {
  out.put('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      out.write(text.substr(start, i + 1 - start));
      out.put('"');
      start = i + 1;
    }
  }
  out.write(text.substr(start));
  out.put('"');
}

template <class Out>
void put_field(Out& out, std::string_view text) {
  for (const char c : text) {
    if (kClasses.table[static_cast<unsigned char>(c)] == kQuoteNeeded) {
      put_quoted(out, text);
      return;
    }
  }
  out.write(text);
}

// Whether text alone on a line would read back as a blank line, which readers skip.
bool blank_line(std::string_view text) {
  return !text.empty() && text.find_first_not_of(" \t") == std::string_view::npos;
}

// Skips bytes that need no attention, sixteen at a time. Every row ends with its row-end byte and
// table blocks carry RowView::kSlack readable bytes past their end, so the loads stay inside.
inline const char* skip_plain(const char* p) {
#if defined(__SSE2__)
  const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
  const __m128i fe = _mm_set1_epi8(static_cast<char>(0xFE));
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (;;) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, ff), _mm_cmpeq_epi8(v, fe)),
                                                   _mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote))),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    const int mask = _mm_movemask_epi8(hits);
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#else
  return p;
#endif
}

// Writes one stored row: a single pass over its bytes finds each cell's end and whether it needs quotes.
template <class Out>
void put_row(Out& out, const RowView& row, bool one_column) {
  const char* p = row.data();
  std::size_t cells = 0;
  bool any = false;
  while (*p != RowView::kRowEnd && cells < row.size()) {
    if (RowView::is_indirect(*p)) {  // a pooled text, or a typed cell's text form (an error value's text)
      const char* end = p;
      while (*end != RowView::kCellEnd) ++end;
      if (cells) out.put(',');
      const std::string_view text = *RowView::written_text_of(p, end);
      one_column && blank_line(text) ? put_quoted(out, text) : put_field(out, text);
      any = true;
      p = end + 1;
      ++cells;
      continue;
    }
    const char* start = p;
    bool quote = false;
    unsigned char cls;
    p = skip_plain(p);
    while ((cls = kClasses.table[static_cast<unsigned char>(*p)]) < kCellEnd) {
      quote |= cls == kQuoteNeeded;
      ++p;
    }
    if (cells) out.put(',');
    const std::string_view text(start, static_cast<std::size_t>(p - start));
    if (!text.empty()) {
      any = true;
      quote || (one_column && blank_line(text)) ? put_quoted(out, text) : out.write(text);
    }
    ++p;  // past the cell end
    ++cells;
  }
  for (; cells < row.size(); ++cells)
    if (cells) out.put(',');
  // A line that would be empty reads back as a blank line; two quotes keep it a row.
  if (!any && one_column) out.write("\"\"");
  out.write("\r\n");
}

}  // namespace

void csv_write(const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path) {
  csv_stage(names, rows, path).place();
}

StagedFile csv_stage(const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path) {
  OutputFile out(path);
  out.write(csv_head(names));
  const bool one_column = names.size() == 1;
  rows.for_each([&](const RowView& row) { put_row(out, row, one_column); });
  return out.finish();
}

std::string csv_head(const std::vector<ColumnName>& names) {
  std::string head = "\xEF\xBB\xBF";
  StringOut out{head};
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out.put(',');
    names.size() == 1 && blank_line(names[i].text) ? put_quoted(out, names[i].text) : put_field(out, names[i].text);
  }
  if (names.size() == 1 && names[0].text.empty()) out.write("\"\"");
  out.write("\r\n");
  return head;
}

void csv_append_row(std::string& out, const RowView& row, bool one_column) {
  StringOut text{out};
  put_row(text, row, one_column);
}

void csv_write(const Table& table, const std::string& path) {
  RowSequence rows;
  rows.append(table);
  csv_write(table.column_names(), rows, path);
}

}  // namespace tessaline
