// tessaline-cli: the split engine for scripted batches. It runs a batch exactly as the desktop
// program does: one "处理：" line per file, the engine's lines, an error line for a failed file,
// and a summary line at the end.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/split/batch.h"
#include "engine/split/dispatch.h"
#include "engine/split/merged_source.h"
#include "engine/base/encoding.h"
#include "engine/base/file_identity.h"
#include "engine/base/heap.h"
#include "engine/base/log_texts.h"
#include "engine/base/paths.h"
#include "engine/base/naming.h"
#include "engine/base/settings.h"
#include "engine/base/utf8.h"
#include "tessaline_version.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace tessaline;

// Defaults and limits are spelled out here as plain text, so a change to an option in
// parse_arguments or to a default in the settings has to be repeated in it.
constexpr const char* kUsage =
    "用法：tessaline-cli [--mode col|rows|col_then_rows] [--column 列名或索引]... [--rows N]\n"
    "                    [--header-rows H] [--sheet 工作表] [--output-dir 文件夹] [--format csv|xlsx]\n"
    "                    [--memory-mb M] [--keep-types] [--merge 名称] [--estimate] 文件...\n"
    "\n"
    "把 CSV/TSV/TXT 与 XLSX/XLSM/XLS 表格拆分成多个小文件，输出到每个文件旁的“{文件名}_split”文件夹。\n"
    "\n"
    "  --mode col            按列值拆分（默认）：每个不同的值一个文件\n"
    "  --mode rows           按行数拆分：每份至多 N 行，每份重复表头块\n"
    "  --mode col_then_rows  先按列值、再按行数拆分\n"
    "  --column TEXT         拆分列：列名，或从 0 开始的列序号（按列的两种模式必填）；可重复，\n"
    "                        按几列的值的组合拆分，每种组合一个文件（{文件名}__{值1}_{值2}）\n"
    "  --rows N              每份行数，默认 1000（至少 1）\n"
    "  --header-rows H       表头行数：列名行之外每份重复的数据行数，默认 1（至少 0）\n"
    "  --sheet TEXT          Excel 工作表：位置（0 为第一个，-1 为最后一个）或名称，默认 0\n"
    "  --output-dir DIR      输出到这个文件夹（不存在时创建）：每个文件的“{文件名}_split”放在其中；\n"
    "                        来自不同文件夹的同名文件各用“{文件名} ({所在文件夹名})_split”\n"
    "  --format csv|xlsx     输出格式：csv（UTF-8 带 BOM）或 xlsx；默认随输入（文本表格输出 csv，工作簿输出 xlsx）\n"
    "  --memory-mb M         按列拆分时分组数据占用的内存上限（MB），超出部分暂存到输出文件夹的临时文件，默认 "
    "256（至少 1）\n"
    "  --keep-types          Excel 输入中的数字、日期、时间与布尔值在 .xlsx 输出中保持原类型（默认全部写成文本）\n"
    "  --merge NAME          合并拆分：所有文件的行合在一起拆分一次（列按列名对应），输出文件以 NAME 命名，\n"
    "                        放在输出文件夹（未指定时为第一个文件所在的文件夹）的“NAME_split”中\n"
    "  --estimate            只估算输出文件数，不写任何文件\n"
    "  --version             显示版本号\n"
    "\n"
    "退出状态：0 全部成功，1 有文件失败，2 用法错误。\n";

// The line on standard error for a file listed again, which is split once.
std::string repeated_file_line(const RepeatedFile& repeated) {
  return "tessaline-cli：" + repeated.path + " 与 " + repeated.first + " 是同一个文件，只处理一次";
}

// What the command line comes to: settings go to the engine, estimate selects the branch in run(),
// and files holds the inputs in the order given, without repeats once parse_arguments returns.
struct Options {
  SplitSettings settings;
  bool estimate = false;
  std::vector<std::string> files;
};

// The outlet for every result line, also handed to the batch as its line callback. Usage errors
// and notes on repeated files go to standard error instead.
void say(const std::string& line) { stdout_sink(line); }

// Exits with status 2. The parser relies on its not returning: it dereferences optionals right
// after a failed check would have ended here.
[[noreturn]] void usage_error(const std::string& problem) {
  std::fprintf(stderr, "tessaline-cli：%s\n\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

bool is_utf8(std::string_view text) { return !validate_utf8(text, /*last_block=*/true).invalid; }

// The rule of a number option: an optional sign and ASCII digits, nothing else (no blanks, no
// decimals), within the 64-bit range. Stricter than the window's boxes on purpose: a script's
// option is a typed number, never a pasted cell.
std::optional<long long> option_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // A sign alone is not a number.
  if (i == text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const int digit = text[i] - '0';
    // Tests before multiplying, since signed overflow is undefined. With 922337203685477580 read
    // so far, a final 7 still fits, while an 8 lowers the bound to ...579 and is refused.
    if (value > (std::numeric_limits<long long>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return text[0] == '-' ? -value : value;
}

// Reads all arguments first, then checks what depends on the whole set, such as a column needed by
// the mode, so options may come in any order. Errors end the program through usage_error rather
// than being returned.
Options parse_arguments(const std::vector<std::string>& args) {
  Options o;
  std::string sheet_text = "0";
  std::vector<std::string> columns;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (!options_done && (arg == "--help" || arg == "-h")) {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (!options_done && arg == "--version") {
      std::fputs("tessaline-cli " TESSALINE_VERSION "\n", stdout);
      std::exit(0);
    }
    // Only a double dash marks an option, so "-" or "-x.csv" is taken as a file. After a bare "--"
    // everything is a file, even a name like "--rows".
    if (options_done || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      o.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    // The two switches are matched against the whole argument, before "=" is looked for;
    // "--estimate=1" therefore ends as an unknown option.
    if (arg == "--estimate") {
      o.estimate = true;
      continue;
    }
    if (arg == "--keep-types") {
      o.settings.keep_types = true;
      continue;
    }
    std::string value;
    // Splits at the first "=", so "--column=a=b" selects the column "a=b".
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else {
      if (i + 1 >= args.size()) usage_error("选项 " + arg + " 缺少取值");
      // The next argument is taken as the value whatever it looks like, which is what lets
      // "--sheet -1" work. The increment keeps the loop from reading it again.
      value = args[++i];
    }
    if (arg == "--mode") {
      if (!split_mode_from_text(value)) usage_error("未知模式：" + value);
      o.settings.mode = value;
    } else if (arg == "--column") {
      columns.push_back(value);
    } else if (arg == "--rows") {
      const auto n = option_number(value);
      if (!n) usage_error("每份行数必须是整数：" + value);
      // Zero and negative numbers pass at this point; check_run_settings judges the row counts
      // after the loop.
      o.settings.rows_per_file = *n;
    } else if (arg == "--header-rows") {
      const auto n = option_number(value);
      if (!n) usage_error("表头行数必须是整数：" + value);
      o.settings.header_rows = *n;
    } else if (arg == "--memory-mb") {
      const auto n = option_number(value);
      // The range is checked on the spot because the settings check below has no case for the
      // memory limit.
      if (!n || *n < 1 || *n > MAX_MEMORY_MB) usage_error("内存上限必须是至少为 1 的整数（MB）：" + value);
      o.settings.memory_mb = *n;
    } else if (arg == "--merge") {
      o.settings.merge = true;
      o.settings.merge_name = value;
    } else if (arg == "--sheet") {
      sheet_text = value;
    } else if (arg == "--output-dir") {
      if (value.empty()) usage_error("--output-dir 的取值不能为空");
      if (!is_utf8(value)) usage_error("--output-dir 的取值不是有效的 UTF-8 文本");
      o.settings.output_dir = value;
    } else if (arg == "--format") {
      if (value == "csv") o.settings.format = OutputFormat::Csv;
      else if (value == "xlsx") o.settings.format = OutputFormat::Xlsx;
      else usage_error("未知输出格式：" + value + "（可用 csv 或 xlsx）");
    } else {
      usage_error("未知选项：" + arg);
    }
  }
  // The engine's text rules take valid UTF-8 only.
  for (const std::string& column : columns)
    if (!is_utf8(column)) usage_error("--column 的取值不是有效的 UTF-8 文本");
  // Validity comes before trimming and before the selector is built, as both work on the decoded
  // text.
  if (!is_utf8(sheet_text)) usage_error("--sheet 的取值不是有效的 UTF-8 文本");
  if (o.settings.merge && !is_utf8(o.settings.merge_name)) usage_error("--merge 的取值不是有效的 UTF-8 文本");
  if (o.settings.merge && trim_unicode_space(o.settings.merge_name).empty()) usage_error("--merge 需要一个名称");
  o.settings.sheet = sheet_selector_from_text(sheet_text);
  // The column selectors are trimmed, as the desktop window trims its column box; the first is
  // the split column, the others further ones.
  for (std::size_t c = 0; c < columns.size(); ++c) {
    std::string column(trim_unicode_space(columns[c]));
    if (c == 0) {
      // An empty first column is let through here and left to check_run_settings, which knows
      // whether the mode needs one. Further columns have no such check, so an empty one is refused
      // just below.
      o.settings.col_input = std::move(column);
      continue;
    }
    if (column.empty()) usage_error("--column 的取值不能为空");
    o.settings.more_columns.push_back(std::move(column));
  }

  if (o.files.empty()) usage_error("请至少给出一个文件");
  if (const auto problem = check_run_settings(o.settings)) {
    // The cases need no break, since usage_error does not return.
    switch (*problem) {
      case SettingsProblem::NeedColumn:
        usage_error("请用 --column 指定拆分列（列名或索引）");
      case SettingsProblem::RowsNotPositive:
        usage_error("每份行数必须大于 0");
      case SettingsProblem::HeaderNegative:
        usage_error("表头行数不能小于 0");
    }
  }
  // A file listed twice (under any spelling) is split once, at its first place.
  std::vector<RepeatedFile> repeated;
  o.files = drop_repeated_files(o.files, repeated);
  for (const RepeatedFile& r : repeated) std::fprintf(stderr, "%s\n", repeated_file_line(r).c_str());
  return o;
}

// Returns the exit status: 0 when everything succeeded, 1 when anything failed. Status 2 is left
// to usage_error.
int run(const Options& o) {
  const SplitSettings& s = o.settings;
  bool failed = false;
  if (o.estimate && s.merge) {
    // One estimate for the merged split of every file.
    try {
      say("估算：" + merged_stem(s) + " 约 " + std::to_string(estimate_merged_outputs(o.files, s)) + " 份");
      return 0;
    } catch (const MergedInputError& e) {
      // This handler stands before the general one so that the line names the input at fault;
      // other errors are reported under the merged name.
      say(log_texts::file_failed(e.file(), e.what()));
    } catch (const std::exception& e) {
      say(log_texts::file_failed(merged_stem(s), e.what()));
    }
    return 1;
  }
  if (o.estimate) {
    for (const auto& file : o.files) {
      // Each file has its own try block, so one that cannot be estimated is reported and the rest
      // still get their line.
      try {
        const long long n = estimate_outputs_for_file(file, s);
        say("估算：" + file_name_of(file) + " 约 " + std::to_string(n) + " 份");
      } catch (const std::exception& e) {
        say(log_texts::file_failed(file_name_of(file), e.what()));
        failed = true;
      }
    }
    return failed ? 1 : 0;
  }
  BatchReport report;
  report.line = say;
  // The number of failed files is reduced to 1, as a raw count could be mistaken for the usage
  // status or be cut off by the system.
  return run_batch(o.files, s, report).failed > 0 ? 1 : 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // Set before the arguments are parsed, because help and usage errors already print UTF-8 Chinese
  // text.
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  // The wide arguments become UTF-8 here, so the parser works on the same encoding on both
  // platforms. Index 0, the program name, is skipped.
  for (int i = 1; i < argc; ++i) args.push_back(utf8_path(std::filesystem::path(argv[i])));
  return run(parse_arguments(args));
}
#else
int main(int argc, char** argv) {
  // Runs before the argument strings are built, ahead of the program's own allocations in main.
  share_heap_under_address_limit();
  // The bytes are taken as the shell passed them, in whatever encoding, which is why
  // parse_arguments checks text values for valid UTF-8.
  std::vector<std::string> args(argv + 1, argv + argc);
  return run(parse_arguments(args));
}
#endif
