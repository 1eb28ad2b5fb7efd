/*
 * Turns the cell elements of a worksheet part into positioned, typed values for a GridBuilder.
 * SheetXmlHandler gathers the attributes and text of one <c> from the parser's events and hands
 * them to SheetCellSink at its end tag; the sink works out row and column, converts the value by
 * the cell's type, and adds it to the grid. When the context has no shared strings, cells are held
 * instead, and replay() must follow once the table is loaded. The sink's done() travels back
 * through the handler's stop flag to end a read early. The small parsers at the top accept or
 * refuse a text without throwing; the sink decides which failures are errors.
 */
#include "engine/workbook/xlsx/xlsx_sheet.h"

#include <charconv>
#include <cmath>

#include "engine/base/messages.h"
#include "engine/base/split_error.h"
#include "engine/workbook/xlsx/xlsx_xml.h"

namespace tessaline {

namespace {

// Sheet limits as counts: positions here are 0-based, so a row or column equal to its limit is
// already outside.
constexpr std::uint32_t kMaxRows = 1048576;
constexpr std::uint32_t kMaxColumns = 16384;

std::string_view trim_xml_space(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The whole text must be one finite number, blanks around it aside. from_chars takes no leading
// "+", so that is dropped first, and it does accept "inf" and "nan", which the isfinite test turns
// away.
std::optional<double> parse_number(std::string_view s) {
  s = trim_xml_space(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Returns nothing for empty text, a sign, stray characters or a value too large for T. Text the
// quick loop can't finish, such as " 12", falls through to the slower path, which trims it and
// checks for overflow.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  // Most are a few plain digits: a shared-string index, a style.
  if (!s.empty() && s.size() <= 9) {
    // Nine digits give at most 999999999, which fits 32 bits, so this loop needs no overflow
    // check.
    std::uint32_t v = 0;
    std::size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
    static_assert(sizeof(T) >= sizeof v);
    if (i == s.size()) return static_cast<T>(v);
  }
  s = trim_xml_space(s);
  T v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Takes exactly n digits off the front of s. On failure s is unchanged, but out may already have
// been overwritten.
bool take_digits(std::string_view& s, std::size_t n, unsigned& out) {
  if (s.size() < n) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  s.remove_prefix(n);
  return true;
}

bool take_char(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// "HH:MM[:SS[.fff]]" as a fraction of a day; the rest of s (a zone) is left.
std::optional<double> parse_time_of_day(std::string_view& s) {
  unsigned h = 0, m = 0, sec = 0;
  if (!take_digits(s, 2, h) || !take_char(s, ':') || !take_digits(s, 2, m)) return std::nullopt;
  double seconds = 0;
  if (take_char(s, ':')) {
    if (!take_digits(s, 2, sec)) return std::nullopt;
    seconds = sec;
    if (take_char(s, '.')) {
      double scale = 0.1;
      while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
        // Each digit weighs a tenth of the one before: "30.25" gives 30 + 2 * 0.1 + 5 * 0.01.
        seconds += (s.front() - '0') * scale;
        scale /= 10;
        s.remove_prefix(1);
      }
    }
  }
  // Hour 24 passes, so "24:00" gives 1.0, the following midnight; seconds up to 60.999 leave room
  // for a leap second.
  if (h > 24 || m > 59 || seconds >= 61) return std::nullopt;
  return (h * 3600.0 + m * 60.0 + seconds) / 86400.0;
}

}  // namespace

// Letters count in base 26 with A as 1, not 0: "AB12" gives 1 * 26 + 2 = 28, so column 27, and row
// 11. row and column are written only on success. Sheet limits are not checked here; the caller
// does that.
bool parse_cell_reference(std::string_view ref, std::uint32_t& row, std::uint32_t& column) {
  std::size_t i = 0;
  std::uint64_t col = 0;
  // Eight letters at most keep col well inside 64 bits; a ninth letter then fails the digit loop
  // below.
  while (i < ref.size() && i < 8) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  std::uint64_t r = 0;
  std::size_t digits = 0;
  for (; i < ref.size(); ++i, ++digits) {
    if (ref[i] < '0' || ref[i] > '9' || digits >= 12) return false;
    r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
  }
  if (r == 0) return false;
  // Values past 32 bits are clamped rather than cut off, since a wrapped number could land on a
  // valid row and slip past the caller's limit check.
  row = r - 1 > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(r - 1);
  column = col - 1 > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(col - 1);
  return true;
}

std::optional<double> iso_date_serial(std::string_view text, bool date1904) {
  std::string_view s = trim_xml_space(text);
  unsigned y = 0, mo = 0, d = 0;
  // Works on a copy because a failed date attempt may already have consumed digits; the time-only
  // attempt starts again from s.
  std::string_view probe = s;
  // Four digits and a "-" commit the text to being a date: from here a bad part returns nothing
  // instead of trying a time. "2024-01-31T12:00" gives that day's serial plus 0.5. Anything after
  // the time, such as a zone, is ignored and shifts nothing.
  if (take_digits(probe, 4, y) && take_char(probe, '-')) {
    if (!take_digits(probe, 2, mo) || !take_char(probe, '-') || !take_digits(probe, 2, d)) return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
    double fraction = 0;
    if (take_char(probe, 'T') || take_char(probe, ' ')) {
      const auto t = parse_time_of_day(probe);
      if (!t) return std::nullopt;
      fraction = *t;
    }
    const double serial = date_serial(y, mo, d, date1904);
    return serial + fraction;
  }
  // A time of day alone.
  probe = s;
  if (!probe.empty() && probe.front() == 'T') probe.remove_prefix(1);
  return parse_time_of_day(probe);
}

// Both arguments are kept by reference and must outlive the sink.
SheetCellSink::SheetCellSink(const SheetContext& context, GridBuilder& grid) : context_(context), grid_(grid) {}

void SheetCellSink::fail_reference(std::string_view ref) const {
  throw unreadable_workbook(context_.file_name, messages::cell_reference_out_of_range(ref));
}

void SheetCellSink::out_of_range_string(std::size_t index, std::size_t count, std::uint32_t row,
                                        std::uint32_t column) const {
  const std::string ref = column_letters(column) + std::to_string(row + 1);
  throw unreadable_workbook(context_.file_name, messages::shared_string_missing(ref, index, count));
}

// A missing, unreadable or zero number means the row after the current one. The limit is tested
// before the cast to a signed type, so a huge number can't turn negative.
void SheetCellSink::row(std::string_view r) {
  if (done_) return;
  std::int64_t next = row_ + 1;
  if (!r.empty()) {
    const auto n = parse_unsigned<std::uint64_t>(r);
    if (n && *n >= 1) {
      if (*n > kMaxRows) fail_reference(r);
      next = static_cast<std::int64_t>(*n) - 1;
    }
  }
  if (next >= static_cast<std::int64_t>(kMaxRows)) fail_reference(std::to_string(next + 1));
  row_ = next;
  // The next cell without a reference then lands in column 0.
  column_ = -1;
}

void SheetCellSink::cell(const XmlCell& c) {
  if (done_) return;
  // Defaults for a cell without a usable reference: the current row, or row 0 before any <row>,
  // and the column after the last cell.
  std::uint32_t row = static_cast<std::uint32_t>(row_ < 0 ? 0 : row_);
  std::uint32_t column = static_cast<std::uint32_t>(column_ + 1);
  if (!c.ref.empty()) {
    std::uint32_t r = 0, col = 0;
    if (parse_cell_reference(c.ref, r, col)) {
      if (r >= kMaxRows || col >= kMaxColumns) fail_reference(c.ref);
      row = r;
      column = col;
      if (static_cast<std::int64_t>(row) != row_) {
        // A cell outside its <row> (or in a sheet without <row> numbers) sets the row.
        row_ = row;
      }
    }
  }
  if (column >= kMaxColumns) fail_reference(c.ref.empty() ? std::to_string(column + 1) : std::string(c.ref));
  // Set before the early returns below, so that an empty cell still takes up its place and the
  // cells after it don't shift left.
  column_ = column;
  // Past the rows wanted, a cell only tells whether the sheet goes on: the first value ends the read.
  const bool past = !grid_.wants_row(row);

  // out.text may be a view into scratch_, which must stay untouched until out is passed on.
  SheetCell out;
  // A text the cell holds itself (inline, or a formula's result), as the cell's text.
  const auto own_text = [&](std::string_view raw) {
    scratch_.clear();
    append_cell_text(scratch_, raw);
    out.kind = SheetCell::Kind::Text;
    out.text = scratch_;
  };
  const std::string_view t = c.type;
  if (t == "s") {
    if (!c.has_value) return;
    const auto index = parse_unsigned<std::size_t>(c.value);
    if (!index) {
      throw unreadable_workbook(context_.file_name, messages::shared_string_index_invalid(c.value));
    }
    // The index is not compared with the table size here, as the string itself is not needed.
    if (past) {
      // Counted as a value unread: an empty shared string is rare, and reading it would load the
      // shared strings up to its entry.
      grid_.value_past_limit();
      done_ = true;
      return;
    }
    out.shared = *index;
    // The index can't be checked without the table; replay() does that, and the largest index seen
    // tells how much of the table is needed.
    if (!context_.strings) {
      held_.hold(row, column, out);
      if (!max_shared_index_ || *max_shared_index_ < *index) max_shared_index_ = *index;
      return;
    }
    // SharedStrings::get() does no bounds check of its own, so this test has to come first.
    if (*index >= context_.strings->size()) out_of_range_string(*index, context_.strings->size(), row, column);
    out.kind = SheetCell::Kind::Text;
    out.text = context_.strings->get(*index);
  } else if (t == "inlineStr" || (c.has_inline && !c.has_value)) {
    if (!c.has_inline) return;
    own_text(c.inline_text);
  } else if (t == "str") {
    if (!c.has_value) return;
    own_text(c.value);
  } else if (t == "b") {
    if (!c.has_value) return;
    const std::string_view v = trim_xml_space(c.value);
    out.kind = SheetCell::Kind::Boolean;
    if (v == "true") out.number = 1;
    else if (v == "false") out.number = 0;
    else out.number = parse_number(v).value_or(0) != 0 ? 1 : 0;
  } else if (t == "e") {
    if (!c.has_value) return;
    scratch_.clear();
    append_cell_text(scratch_, trim_xml_space(c.value));
    out.kind = SheetCell::Kind::Error;
    out.text = scratch_;
  } else if (t == "d") {
    if (!c.has_value) return;
    if (const auto serial = iso_date_serial(c.value, context_.date1904)) {
      out.kind = SheetCell::Kind::Number;
      out.number = *serial;
      out.format = NumberKind::DateTime;
    } else {
      out.kind = SheetCell::Kind::Text;
      out.text = cell_text_prefix(c.value);
    }
  } else {
    if (!c.has_value) return;
    if (const auto v = parse_number(c.value)) {
      out.kind = SheetCell::Kind::Number;
      out.number = *v;
      if (!c.style.empty()) {
        const auto s = parse_unsigned<std::size_t>(c.style);
        // An unknown or unreadable style leaves the default format and keeps the number.
        if (s && *s < context_.style_kinds.size()) out.format = context_.style_kinds[*s];
      }
    } else {
      // Not a number after all: keep what is stored rather than lose it.
      out.kind = SheetCell::Kind::Text;
      out.text = cell_text_prefix(trim_xml_space(c.value));
    }
  }
  if (past) {
    if (holds_value(out)) grid_.value_past_limit();
    done_ = grid_.full();
    return;
  }
  if (!context_.strings) {
    held_.hold(row, column, out);
    return;
  }
  grid_.add(row, column, out);
}

// To be called after the last cell. Indexes are checked only now, which is why the held position
// is passed along for the error message.
void SheetCellSink::replay(const SharedStrings& strings) {
  held_.replay(grid_, [&](std::size_t index, std::uint32_t row, std::uint32_t column) {
    if (index >= strings.size()) out_of_range_string(index, strings.size(), row, column);
    return strings.get(index);
  });
}

namespace {

// Tracks its place with flags rather than an element stack, testing the innermost state first, so
// that a name counts only where it is expected.
class SheetXmlHandler : public XmlHandler {
 public:
  explicit SheetXmlHandler(SheetCellSink& sink) : sink_(sink) {}

  void start(std::string_view name, const XmlAttributes& attrs) override {
    if (!in_sheet_data_) {
      if (name == "sheetData") in_sheet_data_ = true;
      return;
    }
    if (in_cell_) {
      if (in_inline_) {
        // Phonetic runs carry their own <t>, which must not be mixed into the cell's text.
        if (name == "rPh") ++phonetic_depth_;
        else if (name == "t" && phonetic_depth_ == 0) in_text_ = true;
      } else if (name == "v") {
        in_value_ = true;
        has_value_ = true;
        value_.clear();
      } else if (name == "is") {
        in_inline_ = true;
        has_inline_ = true;
      }
      return;
    }
    if (name == "row") {
      const char* r = attrs.get("r");
      sink_.row(r ? std::string_view(r) : std::string_view());
      if (sink_.done()) stop = true;
    } else if (name == "c") {
      in_cell_ = true;
      ref_.clear();
      type_.clear();
      style_.clear();
      // One pass over the attributes; a repeated one counts at its first place, as XmlAttributes::get has it.
      bool seen_r = false, seen_t = false, seen_s = false;
      const auto take = [](bool& seen, std::string& field, std::string_view value) {
        if (!seen) field = value;
        seen = true;
      };
      attrs.for_each([&](std::string_view local, std::string_view value) {
        if (local == "r") take(seen_r, ref_, value);
        else if (local == "t") take(seen_t, type_, value);
        else if (local == "s") take(seen_s, style_, value);
      });
      has_value_ = has_inline_ = false;
      value_.clear();
      inline_.clear();
    }
  }

  void end(std::string_view name) override {
    if (!in_sheet_data_) return;
    if (in_cell_) {
      if (in_inline_) {
        if (name == "rPh") --phonetic_depth_;
        else if (name == "t") in_text_ = false;
        else if (name == "is") in_inline_ = false;
        return;
      }
      if (name == "v") {
        in_value_ = false;
      } else if (name == "c") {
        in_cell_ = false;
        XmlCell c;
        // These views point into the handler's own strings, which the next <c> clears.
        c.ref = ref_;
        c.type = type_;
        c.style = style_;
        c.has_value = has_value_;
        c.value = value_;
        c.has_inline = has_inline_;
        c.inline_text = inline_;
        sink_.cell(c);
        if (sink_.done()) stop = true;
      }
      return;
    }
    if (name == "sheetData") {
      // Nothing after it holds cells, but a sheet counts as read only once its checksum is checked.
      stop = true;
      check_rest = true;
    }
  }

  void text(std::string_view s) override {
    // Appends, because a parser may deliver one text in several pieces.
    if (in_value_) append_raw_cell_text(value_, s);
    else if (in_text_) append_raw_cell_text(inline_, s);
  }

 private:
  SheetCellSink& sink_;
  bool in_sheet_data_ = false;
  bool in_cell_ = false;
  bool in_value_ = false;
  bool in_inline_ = false;
  bool in_text_ = false;
  int phonetic_depth_ = 0;
  bool has_value_ = false;
  bool has_inline_ = false;
  std::string ref_, type_, style_, value_, inline_;
};

}  // namespace

std::unique_ptr<XmlHandler> make_sheet_handler(SheetCellSink& sink) { return std::make_unique<SheetXmlHandler>(sink); }

// A sink keeps its position and held cells, so reading a part again after a partial read needs a
// fresh one.
void parse_sheet_expat(ZipArchive& zip, std::string_view part, SheetCellSink& sink) {
  SheetXmlHandler handler(sink);
  parse_xml_part(zip, part, handler);
}

}  // namespace tessaline
