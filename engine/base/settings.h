#pragma once

// The vocabulary of a split: the five settings of a run, the sheet choice, the log callback,
// the mode identifiers and the two input families.

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaline {

// The three ways to split a file.
enum class SplitMode { Column, Rows, ColumnThenRows };

// The modes as the program's edges write them (tessaline-cli's --mode, the window's mode buttons).
inline constexpr std::string_view MODE_COL = "col";
inline constexpr std::string_view MODE_ROWS = "rows";
inline constexpr std::string_view MODE_COL_THEN_ROWS = "col_then_rows";

// The mode a text names; none for any other text.
std::optional<SplitMode> split_mode_from_text(std::string_view text);
std::string_view split_mode_text(SplitMode mode);
// Whether a mode groups by a column's values, and whether it cuts into parts of a row count.
inline bool uses_column(SplitMode mode) { return mode != SplitMode::Rows; }
inline bool uses_rows(SplitMode mode) { return mode != SplitMode::Column; }

// Takes one line of text, without a line end; called once per written file.
using LogSink = std::function<void(const std::string&)>;

// A worksheet chosen by position (0 first, negative from the end) or by exact name.
class SheetSelector {
 public:
  SheetSelector() = default;
  static SheetSelector position(long long p) {
    SheetSelector s;
    s.value_ = p;
    return s;
  }
  static SheetSelector name(std::string n) {
    SheetSelector s;
    s.value_ = std::move(n);
    return s;
  }

  bool is_name() const { return std::holds_alternative<std::string>(value_); }
  long long as_position() const { return std::get<long long>(value_); }
  const std::string& as_name() const { return std::get<std::string>(value_); }
  // As messages show it: a position in decimal digits, a name unchanged.
  std::string to_string() const;
  // The sheet name of a workbook output: the name when chosen by name, otherwise "Sheet1".
  std::string output_sheet_name() const;

  bool operator==(const SheetSelector&) const = default;

 private:
  std::variant<long long, std::string> value_ = 0LL;
};

inline constexpr long long DEFAULT_MEMORY_MB = 256;
// The largest memory budget whose bytes the machine can address (a size_t holds them).
inline constexpr long long MAX_MEMORY_MB = static_cast<long long>(
    std::min<unsigned long long>(std::numeric_limits<std::size_t>::max() >> 20, std::numeric_limits<long long>::max()));

// What the outputs are: by the input's family (delimited text gives CSV, a workbook .xlsx), or
// always CSV, or always .xlsx.
enum class OutputFormat { ByInput, Csv, Xlsx };

// The values of one run: the five of the split, in the order the dispatcher takes them, the
// memory budget, then the output options. Every option at its default gives the outputs of the
// five values alone.
struct SplitSettings {
  std::string mode = std::string(MODE_COL);
  std::string col_input;
  long long rows_per_file = 1000;
  long long header_rows = 1;
  SheetSelector sheet;
  // The memory the grouped rows of a delimited-text column split may hold before they move to
  // temporary files, in MiB (from 1 to MAX_MEMORY_MB; the engine takes any other value as the
  // nearest of the two).
  long long memory_mb = DEFAULT_MEMORY_MB;

  // Further split columns after col_input (each a name or a 0-based position, as col_input): the
  // column modes then give one output per combination of values. None by default.
  std::vector<std::string> more_columns{};
  // The folder the outputs go into, each input's {stem}_split inside it; empty: beside each input.
  std::string output_dir{};
  // Whether every input of the batch feeds one split, whose outputs are named after merge_name.
  bool merge = false;
  std::string merge_name = "合并";
  // Whether workbook cells that were numbers, dates, times or booleans stay so in .xlsx outputs.
  bool keep_types = false;
  OutputFormat format = OutputFormat::ByInput;
};

// Whether any output option is off its default.
bool has_output_options(const SplitSettings& s);

// The six accepted extensions, lower case with their dot.
inline constexpr std::array<std::string_view, 6> SUPPORTED_EXTS = {".csv", ".tsv", ".txt", ".xls", ".xlsm", ".xlsx"};

enum class Family { DelimitedText, Workbook };

// Delimited text for ".csv", ".tsv" and ".txt" (any letter case); the workbook family otherwise.
Family family_of(std::string_view path);
// True exactly for ".xlsx", ".xlsm" and ".xls" (any letter case).
bool is_excel(std::string_view path);
// True when the lower-cased extension is one of SUPPORTED_EXTS.
bool is_supported(std::string_view path);

// A whole-number text: blanks at both ends ignored, an optional sign, decimal digits of any script,
// single underscores between digits. Values beyond the 64-bit range are clamped (still out of any
// real range). Anything else gives none.
std::optional<long long> parse_whole_number(std::string_view text);

// The sheet box rule: a whole-number text is a position, other non-empty text (trimmed) a name,
// an empty or blank text position 0.
SheetSelector sheet_selector_from_text(std::string_view text);

}  // namespace tessaline
