#include "engine/workbook/xlsx/xlsx_writer.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/workbook/cell_format.h"
#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/messages.h"
#include "engine/base/split_error.h"

#ifndef _WIN32
// The library stamps each workbook it closes with the time from gmtime(), whose result the C library
// keeps in one buffer for the whole process, so two workbooks closed at once on two threads would
// write it together. This definition, which the dynamic linker prefers to the C library's, gives
// every thread a buffer of its own. (Windows keeps that buffer per thread already.)
extern "C" struct tm* gmtime(const time_t* timer) noexcept {
  thread_local struct tm result;
  return gmtime_r(timer, &result);
}
#endif

namespace tessaline {

namespace {

// The most characters one cell can hold.
constexpr std::size_t MAX_CELL_CHARS = 32767;
constexpr std::size_t MAX_ROWS = LXW_ROW_MAX;
constexpr std::size_t MAX_COLUMNS = LXW_COL_MAX;

// Turns a failed libxlsxwriter call into our error; every status the library returns passes here.
void check_lxw(lxw_error status, const std::string& path) {
  if (status != LXW_NO_ERROR) throw SplitError(messages::workbook_write_failed(path, lxw_strerror(status)));
}

std::string cell_name(std::size_t row, std::size_t column) {
  return column_letters(static_cast<std::uint32_t>(column)) + std::to_string(row + 1);
}

// Why the library (by Excel's rules) refuses a sheet name.
std::string sheet_name_problem(lxw_error status) {
  switch (status) {
    case LXW_ERROR_SHEETNAME_LENGTH_EXCEEDED:
      return "长度超过 31 个字符";
    case LXW_ERROR_INVALID_SHEETNAME_CHARACTER:
      return "不能含有 [ ] : * ? / \\ 这些字符";
    case LXW_ERROR_SHEETNAME_START_END_APOSTROPHE:
      return "不能以单引号开头或结尾";
    default:
      return lxw_strerror(status);
  }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True when text[i..] is "_xHHHH_" with either case of x, which some reader may decode as U+HHHH.
bool reads_as_escape_at(std::string_view text, std::size_t i) {
  return i + 7 <= text.size() && text[i] == '_' && (text[i + 1] == 'x' || text[i + 1] == 'X') && is_hex(text[i + 2]) &&
         is_hex(text[i + 3]) && is_hex(text[i + 4]) && is_hex(text[i + 5]) && text[i + 6] == '_';
}

// U+0000-U+0008, U+000B, U+000C and U+000E-U+001F: characters a worksheet cannot store.
bool is_forbidden_control(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// Byte length of the longest prefix of text that the library stores in at most budget
// characters: it counts the escaped text, so a literal "_xHHHH_" costs seven characters more
// (its "_" is escaped as "_x005F_"). An escape is complete when its closing "_" is reached.
std::size_t fitting_prefix(std::string_view text, std::size_t budget) {
  std::size_t cost = 0;
  std::size_t keep = 0;
  for (; keep < text.size(); ++keep) {
    const auto c = static_cast<unsigned char>(text[keep]);
    if ((c & 0xC0) == 0x80) continue;  // inside a character already counted
    const std::size_t add = (c == '_' && keep >= 6 && reads_as_escape_at(text, keep - 6)) ? 7 : 1;
    if (cost + add > budget) break;
    cost += add;
  }
  return keep;
}

// Prepares texts for the library: at most MAX_CELL_CHARS characters, a literal "_xHHHH_" kept
// literal by escaping its "_" as "_x005F_", a terminating NUL. Reuses one buffer for every cell.
class CellText {
 public:
  // Returns the C string to write, or null when the text holds a forbidden control character.
  const char* prepare(std::string_view text) {
    bool plain = text.size() <= MAX_CELL_CHARS;
    for (unsigned char c : text) {
      if (c <= '_') {
        if (is_forbidden_control(c)) {
          forbidden_ = c;
          return nullptr;
        }
        plain &= c != '_';
      }
    }
    // Most texts are short and hold no "_": nothing to cut or escape.
    if (plain) {
      buffer_.assign(text);
      return buffer_.c_str();
    }
    buffer_.clear();
    const std::string_view cut = text.substr(0, fitting_prefix(text, MAX_CELL_CHARS));
    for (std::size_t i = 0; i < cut.size(); ++i) {
      if (reads_as_escape_at(cut, i)) buffer_ += "_x005F";
      buffer_ += cut[i];
    }
    return buffer_.c_str();
  }
  // The control character that made prepare() refuse a text.
  unsigned char forbidden() const { return forbidden_; }

 private:
  std::string buffer_;
  unsigned char forbidden_ = 0;
};

// name cut to fit one cell, its ending kept whole.
std::string cut_before(std::string_view name, std::string_view ending) {
  const std::size_t budget = MAX_CELL_CHARS - ending.size();
  return std::string(name.substr(0, fitting_prefix(name, budget))) + std::string(ending);
}

// The header texts as written (empty for names that are not text). A name too long for a cell is
// cut before its ".n" ending, which made it unique; a cut name that another name already has
// gets the next free ".n", so the written names stay unique.
std::vector<std::string> written_header_texts(const std::vector<ColumnName>& names) {
  std::vector<std::string> out(names.size());
  std::unordered_set<std::string> taken;
  std::vector<std::size_t> too_long;
  for (std::size_t c = 0; c < names.size(); ++c) {
    if (!names[c].is_text() && names[c].kind != ColumnName::Kind::Time) continue;
    const std::string& text = names[c].text;
    if (fitting_prefix(text, MAX_CELL_CHARS) < text.size()) too_long.push_back(c);
    else taken.insert(out[c] = text);
  }
  for (const std::size_t c : too_long) {
    std::string_view base = names[c].text;
    std::string_view ending;
    const std::size_t dot = base.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < base.size() && dot + 12 > base.size() &&
        base.find_first_not_of("0123456789", dot + 1) == std::string_view::npos) {
      ending = base.substr(dot);
      base = base.substr(0, dot);
    }
    std::string candidate = cut_before(base, ending);
    for (long long n = 1; taken.count(candidate); ++n) {
      std::string numbered = std::to_string(n);
      numbered.insert(numbered.begin(), '.');
      candidate = cut_before(base, numbered);
    }
    taken.insert(out[c] = std::move(candidate));
  }
  return out;
}

// One workbook on its way to disk. The library writes a staging file beside the target, which
// save() hands over to be moved into place; this is the only place where the library opens a file.
class WorkbookFile {
 public:
  explicit WorkbookFile(const std::string& path) : path_(without_nul(path)), staging_(parent_of(path), path) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    book_ = workbook_new_opt(staging_.path().c_str(), &options);
    if (book_ == nullptr) check_lxw(LXW_ERROR_MEMORY_MALLOC_FAILED, path_);
  }
  WorkbookFile(const WorkbookFile&) = delete;
  WorkbookFile& operator=(const WorkbookFile&) = delete;
  ~WorkbookFile() {
    if (book_ != nullptr) lxw_workbook_free(book_);
  }

  lxw_workbook* get() const { return book_; }

  // Checks that the target can be written, before any work is done, and adds the one worksheet.
  lxw_worksheet* add_sheet(const std::string& name) {
    if (name.empty()) throw SplitError(messages::empty_sheet_name());
    const lxw_error valid = workbook_validate_sheet_name(book_, name.c_str());
    if (valid != LXW_NO_ERROR) throw SplitError(messages::invalid_sheet_name(name, sheet_name_problem(valid)));
    // The library opens its file only when the workbook is closed, and then reports no reason.
    { OutputFile probe(path_); }
    lxw_worksheet* sheet = workbook_add_worksheet(book_, name.c_str());
    if (sheet == nullptr) throw SplitError(messages::cannot_add_sheet(path_, name));
    return sheet;
  }

  // Closes the workbook into its staging file.
  StagedFile save() {
    // The library opens the staging file anew, which would make it again after the program's
    // closing removed it.
    const TempFileCreation creating(messages::cannot_write_file, path_);
    lxw_workbook* book = book_;
    book_ = nullptr;
    errno = 0;
    const lxw_error status = workbook_close(book);
    if (status != LXW_NO_ERROR) {
      // The library names only its own stage ("zip error"); the system's reason is more useful.
      const int reason = errno;
      staging_.remove();
      if (reason != 0) throw SplitError(messages::workbook_write_failed(path_, system_reason(reason)));
      check_lxw(status, path_);
    }
    return StagedFile(std::move(staging_), path_);
  }

 private:
  static const std::string& without_nul(const std::string& path) {
    refuse_nul_in_name(path, messages::cannot_write_file);
    return path;
  }
  std::string path_;
  TempFile staging_;
  lxw_workbook* book_ = nullptr;
};

lxw_format* header_format(lxw_workbook* book, const char* number_format) {
  lxw_format* f = workbook_add_format(book);
  format_set_bold(f);
  format_set_border(f, LXW_BORDER_THIN);
  format_set_align(f, LXW_ALIGN_CENTER);
  format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
  if (number_format != nullptr) format_set_num_format(f, number_format);
  return f;
}

// Fails naming the cell.
[[noreturn]] void fail_control_character(const std::string& path, std::size_t row, std::size_t column,
                                         unsigned char character) {
  char code[8];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(character));
  throw SplitError(messages::control_character_in_cell(path, cell_name(row, column), code));
}

// Writes the data cells that kept their type: numbers with every digit the library writes, dates,
// times and durations as numbers in a standard format that shows what their text form shows, truth
// values as truth values. The formats are added with the first cell that needs one, so a workbook
// without typed cells stays as it was.
class TypedCellWriter {
 public:
  TypedCellWriter(lxw_workbook* book, lxw_worksheet* ws, const std::string& path) : book_(book), ws_(ws), path_(path) {}

  // False for a value no number cell holds (not finite): the caller writes its text form.
  bool write(lxw_row_t row, lxw_col_t col, const TypedValue& v) {
    using K = TypedValue::Kind;
    if (!std::isfinite(v.number)) return false;
    switch (v.kind) {
      case K::Number:
        check_lxw(worksheet_write_number(ws_, row, col, v.number, nullptr), path_);
        break;
      case K::Boolean:
        check_lxw(worksheet_write_boolean(ws_, row, col, v.number != 0, nullptr), path_);
        break;
      case K::DateTime:
        // The library writes the 1900 system; 1904-01-01 is its day 1462.
        check_lxw(worksheet_write_number(ws_, row, col, v.number + (v.date1904 ? 1462 : 0),
                                         format(date_, "yyyy-mm-dd hh:mm:ss")),
                  path_);
        break;
      case K::Time:
        check_lxw(worksheet_write_number(ws_, row, col, v.number, format(time_, "hh:mm:ss")), path_);
        break;
      case K::Duration:
        check_lxw(worksheet_write_number(ws_, row, col, v.number, format(duration_, "[h]:mm:ss")), path_);
        break;
    }
    return true;
  }

 private:
  lxw_format* format(lxw_format*& made, const char* code) {
    if (made == nullptr) {
      made = workbook_add_format(book_);
      if (made == nullptr) check_lxw(LXW_ERROR_MEMORY_MALLOC_FAILED, path_);
      format_set_num_format(made, code);
    }
    return made;
  }
  lxw_workbook* book_;
  lxw_worksheet* ws_;
  const std::string& path_;
  lxw_format* date_ = nullptr;
  lxw_format* time_ = nullptr;
  lxw_format* duration_ = nullptr;
};

// Writes the header row and the data rows; throws at a cell that cannot be written.
void write_cells(lxw_workbook* book, lxw_worksheet* ws, const std::vector<ColumnName>& names, const RowSequence& rows,
                 const std::string& path) {
  lxw_format* plain = header_format(book, nullptr);
  lxw_format* date = header_format(book, "YYYY-MM-DD HH:MM:SS");
  lxw_format* duration = header_format(book, "0");
  CellText text;
  const std::vector<std::string> header_texts = written_header_texts(names);

  for (std::size_t c = 0; c < names.size(); ++c) {
    const ColumnName& name = names[c];
    const auto col = static_cast<lxw_col_t>(c);
    switch (name.kind) {
      case ColumnName::Kind::Number:
        check_lxw(worksheet_write_number(ws, 0, col, name.number, plain), path);
        break;
      case ColumnName::Kind::Boolean:
        check_lxw(worksheet_write_boolean(ws, 0, col, name.number != 0, plain), path);
        break;
      case ColumnName::Kind::DateTime:
        // The library writes the 1900 system; 1904-01-01 is its day 1462.
        check_lxw(worksheet_write_number(ws, 0, col, name.number + (name.date1904 ? 1462 : 0), date), path);
        break;
      case ColumnName::Kind::Duration:
        check_lxw(worksheet_write_number(ws, 0, col, name.number, duration), path);
        break;
      case ColumnName::Kind::None:
        check_lxw(worksheet_write_blank(ws, 0, col, plain), path);
        break;
      case ColumnName::Kind::Text:
      case ColumnName::Kind::Time:
        if (name.text.empty()) {
          check_lxw(worksheet_write_blank(ws, 0, col, plain), path);
        } else {
          const char* s = text.prepare(header_texts[c]);
          if (s == nullptr) fail_control_character(path, 0, c, text.forbidden());
          check_lxw(worksheet_write_string(ws, 0, col, s, plain), path);
        }
        break;
    }
  }

  TypedCellWriter typed_cells(book, ws, path);
  std::size_t row = 1;
  rows.for_each([&](const RowView& r) {
    lxw_col_t col = 0;
    r.for_each_typed([&](Cell cell, const TypedValue* typed) {
      if (typed && typed_cells.write(static_cast<lxw_row_t>(row), col, *typed)) {
        ++col;
        return;
      }
      if (cell) {
        const char* s = text.prepare(*cell);
        if (s == nullptr) fail_control_character(path, row, col, text.forbidden());
        check_lxw(worksheet_write_string(ws, static_cast<lxw_row_t>(row), col, s, nullptr), path);
      }
      ++col;
    });
    ++row;
  });
}

}  // namespace

void excel_write(const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path,
                 const SheetSelector& sheet) {
  excel_stage(names, rows, path, sheet).place();
}

StagedFile excel_stage(const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path,
                       const SheetSelector& sheet) {
  if (names.size() > MAX_COLUMNS) throw SplitError(messages::workbook_too_wide(path, names.size(), MAX_COLUMNS));
  if (rows.size() + 1 > MAX_ROWS) throw SplitError(messages::workbook_too_long(path, rows.size() + 1, MAX_ROWS));

  WorkbookFile book(path);
  lxw_worksheet* ws = book.add_sheet(sheet.output_sheet_name());
  // A workbook given up half way is never saved: its staging file goes with it.
  write_cells(book.get(), ws, names, rows, path);
  return book.save();
}

void excel_write(const Table& table, const std::string& path, const SheetSelector& sheet) {
  RowSequence rows;
  rows.append(table);
  excel_write(table.column_names(), rows, path, sheet);
}

}  // namespace tessaline
