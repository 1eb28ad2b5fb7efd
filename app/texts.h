/*
 * Keeps the user-visible wording in one place: fixed labels are compile-time views, while messages
 * with a path, count or reason are built by small functions that return a new string. Everything
 * is inline, so several source files can include the header without duplicate definitions. The
 * texts are Chinese and Tcl expects UTF-8, so the compiler must keep narrow literals in that
 * encoding. Several hints describe limits and defaults of the splitting itself and have to change
 * together with that behaviour.
 */
#pragma once

// Every text that the desktop program shows to its user.

#include <string>
#include <string_view>
#include <vector>

#include "engine/split/batch.h"  // the log lines of a run, shared with tessaline-cli
#include "tessaline_version.h"

#ifndef TESSALINE_WEB_ADDRESS
// Only the fallback: a build that defines the macro itself puts its own address into the title and
// the about text.
#define TESSALINE_WEB_ADDRESS "https://tessaline.example.org"
#endif

namespace tessaline::texts {

// Window
inline const std::string APP_TITLE = std::string("Tessaline  ") + TESSALINE_WEB_ADDRESS;
inline constexpr std::string_view TITLE_NO_DND_SUFFIX = "  （拖拽未启用）";
inline constexpr std::string_view SUPPORTED_LABEL = "CSV / XLSX / XLSM / XLS";
// Starting from a std::string makes each + join text; two bare literals could not be added.
inline std::string about_text() {
  return std::string("Tessaline ") + TESSALINE_VERSION + "\n按列值或行数，把 CSV 与 Excel 表格批量拆分成小文件。\n" +
         TESSALINE_WEB_ADDRESS;
}

// Settings panel
inline constexpr std::string_view MODE_LABEL = "拆分模式：";
inline constexpr std::string_view MODE_COL_BUTTON = "按列值拆分（默认）";
inline constexpr std::string_view MODE_ROWS_BUTTON = "按行数拆分";
inline constexpr std::string_view MODE_COL_THEN_ROWS_BUTTON = "组合：先按列后按行";
inline constexpr std::string_view COLUMN_LABEL = "拆分列（列名或索引）";
inline constexpr std::string_view DETECT_BUTTON = "识别列名（用首个文件）";
inline constexpr std::string_view ROWS_LABEL = "每份行数";
inline constexpr std::string_view HEADER_LABEL = "表头行数";
inline constexpr std::string_view SHEET_LABEL = "Excel工作表";
// Tells the user that a sheet may be given by number, counted from 0, or by name.
inline constexpr std::string_view SHEET_HINT = "（填工作表序号如 0，或工作表名；.xls 由内置的旧版 Excel 读取器读取）";

// List panel
inline constexpr std::string_view ADD_FILES_BUTTON = "添加文件";
inline constexpr std::string_view ADD_FOLDER_BUTTON = "添加文件夹";
inline constexpr std::string_view REMOVE_BUTTON = "删除选中";
inline constexpr std::string_view CLEAR_BUTTON = "清空列表";
inline constexpr std::string_view ESTIMATE_BUTTON = "预估输出（基于首个文件）";
inline constexpr std::string_view LIST_HEADING =
    "拖拽区 = 文件列表（支持拖入文件/文件夹/混合，仅扫描第一层，自动去重，保持顺序）";
// The same words as REMOVE_BUTTON, and the next line the same as CLEAR_BUTTON; change each pair
// together so that menu and buttons agree.
inline constexpr std::string_view MENU_REMOVE = "删除选中";
inline constexpr std::string_view MENU_CLEAR = "清空列表";
inline constexpr std::string_view MENU_OPEN_FOLDER = "打开所在文件夹";
inline constexpr std::string_view MENU_OPEN_OUTPUT = "打开输出文件夹";

// When no program could be started to open a file or folder.
inline std::string no_opener(std::string_view path) {
#ifdef _WIN32
  // The view is turned into a std::string first because + does not join a string with a
  // string_view.
  return "无法打开 " + std::string(path) + "：系统没有可以打开它的程序。请在资源管理器中手动打开。";
#else
  // Names both the missing command and the package that supplies it, so the user can put it right
  // without searching.
  return "无法打开 " + std::string(path) +
         "：没有找到打开文件和文件夹的程序（xdg-open）。请安装 xdg-utils，或在文件管理器中手动打开。";
#endif
}

// Bottom panel
inline const std::string FIRST_STATUS = "拖入 " + std::string(SUPPORTED_LABEL) + "，或点“添加文件/文件夹”";
inline constexpr std::string_view START_BUTTON = "开始拆分";
inline constexpr std::string_view STOP_BUTTON = "停止";
inline constexpr std::string_view OPTIONS_BUTTON = "选项…";
// Offered under the progress bar once a run has ended.
inline constexpr std::string_view OPEN_OUTPUTS_BUTTON = "打开输出文件夹";

// The line under the progress bar while an output option is off its default
inline constexpr std::string_view OPTIONS_LINE_PREFIX = "选项：";
// A full-width semicolon, matching the full-width colon of the prefix. The option texts below
// carry neither, so they can be joined in any number: "选项：输出到 /data；输出 CSV".
inline constexpr std::string_view OPTIONS_LINE_SEPARATOR = "；";
inline std::string option_output_dir(std::string_view folder) { return "输出到 " + std::string(folder); }
// The name stands in Chinese quotation marks, which keeps blanks inside it visible as part of the
// name.
inline std::string option_merge(std::string_view name) { return "合并为“" + std::string(name) + "”"; }
// "按 区域+城市 拆分"; without a first column, the further ones alone.
inline std::string option_columns(std::string_view first, const std::vector<std::string>& more) {
  std::string columns(first);
  // The plus goes in only once something stands before it, so an empty first column leaves no
  // leading "+": "" with {"城市", "月份"} gives "城市+月份".
  for (const std::string& column : more) columns += (columns.empty() ? "" : "+") + column;
  // Tests first and not columns, which the loop may have filled by now. The example above
  // therefore becomes "另按 城市+月份 拆分".
  return (first.empty() ? "另按 " : "按 ") + columns + " 拆分";
}
// Worded like OPT_KEEP_TYPES_CHECK in the dialog, so the user recognises the option in the summary
// line.
inline constexpr std::string_view OPTION_KEEP_TYPES = "保留数字与日期格式";
inline constexpr std::string_view OPTION_FORMAT_CSV = "输出 CSV";
inline constexpr std::string_view OPTION_FORMAT_XLSX = "输出 XLSX";

// The options dialog
inline constexpr std::string_view OPTIONS_TITLE = "选项";
inline constexpr std::string_view OPT_DIR_LABEL = "输出文件夹";
inline constexpr std::string_view OPT_BROWSE_BUTTON = "浏览…";
// Explains both cases: left empty, each file gets a "_split" folder beside it; with a folder
// chosen, those "_split" folders are gathered there.
inline constexpr std::string_view OPT_DIR_HINT =
    "留空则输出到每个文件旁的“文件名_split”文件夹；选定后，各文件的“文件名_split”都放在这里";
inline constexpr std::string_view OPT_MERGE_CHECK = "合并为";
// States that rows are matched by column name, not by position, and that the files then give one
// common set of outputs.
inline constexpr std::string_view OPT_MERGE_HINT =
    "列表中所有文件的行按列名对齐后一起拆分，不再每个文件各拆一份；输出以这个名称开头";
inline constexpr std::string_view OPT_COLUMN2_LABEL = "第二拆分列";
// Limits the second column to the two modes that split by value; splitting by row count alone has
// no use for it.
inline constexpr std::string_view OPT_COLUMN2_HINT =
    "填列名或索引，按两列值的组合拆分（如 区域+城市）；只用于按列值拆分的两种模式";
inline constexpr std::string_view OPT_KEEP_TYPES_CHECK = "保留数字与日期格式";
// The promise covers Excel input with XLSX output only, since CSV has no cell types to keep.
inline constexpr std::string_view OPT_KEEP_TYPES_HINT =
    "Excel 输入的数字、日期、时间与布尔值在 XLSX 输出中保持原类型，可直接求和；文本仍是文本";
inline constexpr std::string_view OPT_FORMAT_LABEL = "输出格式";
inline constexpr std::string_view OPT_FORMAT_BY_INPUT = "按输入";
inline constexpr std::string_view OPT_FORMAT_CSV = "CSV";
inline constexpr std::string_view OPT_FORMAT_XLSX = "XLSX";
// 1,048,576 is the row limit of an XLSX worksheet, 2 to the power of 20.
inline constexpr std::string_view OPT_FORMAT_HINT =
    "按输入：CSV/TXT 输出 CSV，Excel 输出 XLSX；XLSX 每份最多 1,048,576 行";
inline constexpr std::string_view OPT_OK_BUTTON = "确定";
inline constexpr std::string_view OPT_CANCEL_BUTTON = "取消";
inline constexpr std::string_view CHOOSE_OUTPUT_FOLDER_TITLE = "选择输出文件夹";
// Asks for a full path, because a relative one would depend on the folder the program was started
// from.
inline constexpr std::string_view OUTPUT_DIR_NOT_ABSOLUTE = "请填写输出文件夹的完整路径，或点“浏览…”选择。";

// Choosers
inline constexpr std::string_view CHOOSE_FILES_TITLE = "选择文件";
inline constexpr std::string_view CHOOSE_FOLDER_TITLE = "选择文件夹";
inline constexpr std::string_view FILTER_ALL_TABLES = "CSV/Excel";
inline constexpr std::string_view FILTER_CSV = "CSV";
inline constexpr std::string_view FILTER_EXCEL = "Excel";
inline constexpr std::string_view FILTER_ANY = "所有文件";

// File list status lines
inline std::string status_added(std::size_t total, std::size_t added) {
  // The total comes first, the newly added second: status_added(12, 3) reads "已添加 12 个文件（本次新增 3）".
  // Both have the same type, so swapped arguments would still compile.
  return "已添加 " + std::to_string(total) + " 个文件（本次新增 " + std::to_string(added) + "）";
}
inline std::string status_count(std::size_t total) { return "已添加 " + std::to_string(total) + " 个文件"; }
inline constexpr std::string_view STATUS_CLEARED = "列表已清空";
inline std::string folder_unreadable(std::string_view folder, std::string_view reason) {
  return "无法读取文件夹 " + std::string(folder) + "：" + std::string(reason);
}

// Column detection
inline constexpr std::string_view NEED_ONE_FILE = "请先添加至少一个文件。";
inline constexpr std::string_view NO_COLUMN_NAMES = "未能读取到列名。";
// Adds that the names come from the first file, so the user knows the other files in the list were
// not consulted.
inline std::string columns_found(std::size_t n) { return "已识别到 " + std::to_string(n) + " 个列名（来自首个文件）"; }
inline std::string column_read_failed(std::string_view message) { return "读取列名失败：" + std::string(message); }

// Estimate and start
inline constexpr std::string_view STILL_RUNNING = "正在处理，请稍等…";
inline constexpr std::string_view NEED_FILES = "请先添加文件或拖拽到列表中。";
inline constexpr std::string_view NEED_COLUMN = "请输入拆分列（列名或索引）。可以点击“识别列名”自动填充。";
// Zero is refused here but allowed for the header in the next text: a part needs at least one row,
// while a table may have no header.
inline constexpr std::string_view ROWS_MUST_BE_POSITIVE = "每份行数必须大于 0";
inline constexpr std::string_view HEADER_NOT_NEGATIVE = "表头行数不能小于 0";
inline std::string ask_many_outputs(long long total) {
  return "预计总输出约 " + std::to_string(total) + " 份，是否继续？";
}
inline std::string estimate_result(long long first, long long total) {
  // The total is presented as a projection from the first file, on the assumption that the others
  // are of like size: estimate_result(5, 20) shows 5 for the first file and 20 in all.
  return "估算：首个文件约 " + std::to_string(first) + " 份；\n按同等规模估算总计约 " + std::to_string(total) + " 份。";
}
// Leaves out the first-file figure, since a merged run splits all files as one table.
inline std::string estimate_merged_result(long long total) {
  return "估算：所有文件合并拆分约 " + std::to_string(total) + " 份。";
}
inline std::string estimate_failed(std::string_view message) { return "预估失败：" + std::string(message); }
inline constexpr std::string_view RUN_STARTED = "开始处理…";

// Start-up
inline constexpr std::string_view DND_UNAVAILABLE = "[tkdnd] 不可用，自动降级为普通 Tk（禁用拖拽）：";
// Speaks of DISPLAY and xvfb-run, so it fits systems where the window is shown through X11;
// window_failed carries a reason for other failures.
inline constexpr std::string_view NO_DISPLAY =
    "无法启动图形界面：没有可用的显示（未设置 DISPLAY 环境变量）。请在桌面环境中运行，或使用 xvfb-run。";
inline std::string window_failed(std::string_view reason) {
  return "无法创建主窗口（图形界面不可用）：" + std::string(reason);
}

}  // namespace tessaline::texts
