/*
 * Builds the user-facing text of each failure as a plain string; nothing here throws or logs. Most
 * functions put their arguments into a fixed sentence through join(), with numbers turned to text
 * by n(). Some return only a reason, which a framing function such as unreadable_xls() or
 * part_damaged() sets after a file or part name. The row limit messages also work out the largest
 * number of rows per file that would fit.
 */
#include "engine/base/messages.h"

#include <algorithm>

namespace tessaline::messages {

namespace {

// Joins the pieces of a message; numbers come in as text already.
template <typename... Parts>
std::string join(const Parts&... parts) {
  // The fold appends the parts from left to right and puts no separator between them, so spaces
  // and punctuation belong in the literals. A bare number does not compile here and has to go
  // through n().
  std::string text;
  (text.append(parts), ...);
  return text;
}

// There are two overloads because positions and row settings are signed while counts are
// std::size_t. Another integer type can be ambiguous between them, which is why unsigned long long
// values are cast before the call.
std::string n(long long value) { return std::to_string(value); }
std::string n(std::size_t value) { return std::to_string(value); }

}  // namespace

std::string not_regular_file(std::string_view path) { return join("不是普通文件：", path); }
std::string cannot_open_file(std::string_view path, std::string_view reason) {
  return join("无法打开文件 ", path, "：", reason);
}
std::string read_failed(std::string_view path, std::string_view reason) {
  return join("读取文件 ", path, " 失败：", reason);
}
std::string temp_write_failed(std::string_view path, std::string_view reason) {
  return join("写入临时文件 ", path, " 失败：", reason);
}
std::string cannot_write_file(std::string_view path, std::string_view reason) {
  return join("无法写入文件 ", path, "：", reason);
}
// Uses the frame of cannot_write_file, so a read-only target reads like other failures to write.
std::string file_read_only(std::string_view path) { return cannot_write_file(path, "文件是只读的"); }
std::string write_failed(std::string_view path, std::string_view reason) {
  return join("写入文件 ", path, " 失败：", reason);
}
std::string cannot_create_folder(std::string_view path, std::string_view reason) {
  return join("无法创建文件夹 ", path, "：", reason);
}
std::string folder_name_taken(std::string_view path) {
  return cannot_create_folder(path, "已有同名文件占用了这个名字");
}
std::string program_closing() { return "程序正在退出"; }

std::string unsupported_encoding(std::string_view encoding) { return join("不支持的文本编码：", encoding); }
// hex_byte comes as bare digits, because the text supplies the 0x: offset 12 and "FF" give "位置 12
// 的字节 0xFF".
std::string decode_failed(std::string_view encoding, long long offset, std::string_view hex_byte) {
  return join("按 ", encoding, " 编码解码失败：位置 ", n(offset), " 的字节 0x", hex_byte, " 无效");
}
std::string unclosed_quote(std::size_t start_line) {
  return join("第 ", n(start_line), " 行开始的带引号字段直到文件末尾都没有结束");
}
std::string no_header_row() { return "文件中没有列名行（文件为空或只有空行）"; }
std::string too_many_columns(std::size_t line, std::size_t limit) {
  return join("第 ", n(line), " 行有超过 ", n(limit), " 个字段，列数过多，无法处理");
}
// Both counts have the same type, so swapped arguments would compile; expected comes first, then
// found.
std::string too_many_fields(std::size_t line, std::size_t expected, std::size_t found) {
  return join("第 ", n(line), " 行的字段过多：应为 ", n(expected), " 个，实有 ", n(found), " 个");
}

// 4294967295 is 2^32 - 1, the largest unsigned 32-bit value. It is fixed in the text, so a change
// to the row limit has to be made here too.
std::string too_many_rows() { return "表格行数超过 4294967295 行，无法处理"; }
std::string rows_out_of_order(std::size_t row, std::size_t after_row) {
  return join("工作表的行顺序错乱（第 ", n(row), " 行出现在第 ", n(after_row), " 行之后），文件可能已损坏");
}
std::string no_such_sheet(std::string_view name) { return join("工作簿中没有名为“", name, "”的工作表"); }
// Both values are signed, so a negative position is shown as it was given.
std::string sheet_position_out_of_range(long long position, long long count) {
  return join("工作表位置 ", n(position), " 超出范围：工作簿共有 ", n(count), " 个工作表");
}

std::string table_over_memory_limit(std::size_t limit_mb) {
  return join("表格内容超出内存上限（", n(limit_mb), " MB）");
}

// where is set directly before the text, so it has to bring its own punctuation or space.
std::string column_not_found(std::string_view where, std::string_view col) { return join(where, "未找到列：", col); }
std::string rows_per_file_too_small(long long rows_per_file) {
  return join("每份行数必须大于 0（收到 ", n(rows_per_file), "）");
}
std::string header_rows_negative(long long header_rows) {
  return join("表头行数不能小于 0（收到 ", n(header_rows), "）");
}
std::string file_changed_during_split(std::string_view file_name) {
  return join("文件 ", file_name, " 在拆分过程中发生了变化，请重新拆分");
}
// what follows "的" and must therefore be a noun phrase naming the operation.
std::string out_of_memory_for(std::string_view file_name, std::string_view what) {
  return join("内存不足：无法完成文件 ", file_name, " 的", what);
}
std::string unknown_mode() { return "未知模式"; }

// The common frame for a workbook that could not be written; the messages on sheets and cells
// below pass their details as its reason.
std::string workbook_write_failed(std::string_view path, std::string_view reason) {
  return join("写入工作簿 ", path, " 失败：", reason);
}
std::string empty_sheet_name() { return "工作表名称不能为空"; }
std::string invalid_sheet_name(std::string_view name, std::string_view problem) {
  return join("工作表名称“", name, "”无效：", problem);
}
std::string cannot_add_sheet(std::string_view path, std::string_view name) {
  return workbook_write_failed(path, join("无法添加工作表“", name, "”"));
}
std::string control_character_in_cell(std::string_view path, std::string_view cell, std::string_view code) {
  return workbook_write_failed(path, join("单元格 ", cell, " 含有无法写入工作簿的控制字符 ", code));
}
std::string workbook_too_wide(std::string_view path, std::size_t columns, std::size_t limit) {
  return join("无法写入工作簿 ", path, "：共 ", n(columns), " 列，超过工作表的上限 ", n(limit), " 列");
}
// Also the opening of workbook_output_too_long, which adds advice after it, so this text must not
// end in a full stop.
std::string workbook_too_long(std::string_view path, std::size_t rows, std::size_t limit) {
  return join("无法写入工作簿 ", path, "：共 ", n(rows), " 行，超过工作表的上限 ", n(limit), " 行");
}
// Adds to workbook_too_long how to split instead. The largest part is the limit less the column
// name row and the header rows: with a limit of 1048576 and 2 header rows it is 1048573.
std::string workbook_output_too_long(std::string_view path, std::size_t rows, std::size_t limit,
                                     long long header_rows) {
  // A negative count is taken as 0; cast directly, -1 would become a huge unsigned number.
  const auto h = static_cast<unsigned long long>(std::max(header_rows, 0LL));
  // The headings alone fill the sheet, so no number of rows can be advised. Without this test
  // limit - 1 - h would give 0 or wrap around to a huge number.
  if (h + 1 >= limit)
    return join(workbook_too_long(path, rows, limit), "；请减少表头行数，再改用按行数拆分，或先按列后按行拆分");
  return join(workbook_too_long(path, rows, limit), "；请改用按行数拆分，或先按列后按行拆分，每份行数至多 ",
              n(static_cast<std::size_t>(limit - 1 - h)), "（工作表上限 ", n(limit), " 行，减去列名 1 行和表头 ",
              n(static_cast<std::size_t>(h)), " 行）");
}
// The same sum as in workbook_output_too_long, for a chosen number of rows per file: with a limit
// of 1048576 and 1 header row, at most 1048574 rows are advised. Here CSV output is offered as the
// other way out.
std::string parts_too_long_for_sheet(long long rows_per_file, long long header_rows, std::size_t limit) {
  const auto h = static_cast<unsigned long long>(std::max(header_rows, 0LL));
  if (h + 1 >= limit)
    return join("表头 ", n(header_rows), " 行加上列名 1 行，已占满 .xlsx 工作表的上限 ", n(limit),
                " 行；请减少表头行数，或改用 CSV 输出");
  return join("每份 ", n(rows_per_file), " 行加上列名 1 行和表头 ", n(header_rows), " 行，超过 .xlsx 工作表的上限 ",
              n(limit), " 行；请把每份行数设为至多 ", n(static_cast<std::size_t>(limit - 1 - h)), "，或改用 CSV 输出");
}
// units counts UTF-16 code units, so a character beyond U+FFFF, such as an emoji, counts as 2 and
// the number can exceed the characters a user sees.
std::string cell_text_too_long(std::string_view path, std::string_view cell, std::size_t units, std::size_t limit) {
  return workbook_write_failed(
      path, join("单元格 ", cell, " 的文本长 ", n(units), " 个字符（按 UTF-16 计），超过单元格的上限 ", n(limit),
                 " 个；为免截断，未写出此文件，请改用 CSV 输出"));
}

std::string not_a_compound_file() { return "文件不是复合文档格式"; }
std::string compound_header_incomplete() { return "文件已损坏或不完整（复合文档头不全）"; }
std::string compound_header_invalid() { return "文件已损坏（复合文档头无效）"; }
std::string sector_out_of_range() { return "文件已损坏或不完整（扇区编号超出文件范围）"; }
std::string sector_chain_loop() { return "文件已损坏（扇区链出现循环）"; }
std::string stream_shorter_than_recorded() { return "文件已损坏或不完整（数据流比记载的短）"; }
std::string directory_invalid() { return "文件已损坏（目录无效）"; }

// Frames a bare reason: with xls_empty_file() it gives "无法读取 .xls 工作簿：文件为空".
std::string unreadable_xls(std::string_view reason) { return join("无法读取 .xls 工作簿：", reason); }
std::string record_truncated() { return "文件已损坏（记录不完整）"; }
std::string sheet_position_invalid() { return "文件已损坏（工作表位置无效）"; }
std::string unknown_code_page(long long code_page) {
  return join("工作簿的文字编码（代码页 ", n(code_page), "）无法识别");
}
std::string encrypted_xls() { return "工作簿已加密（设有打开密码），请先在 Excel 中取消密码再试"; }
std::string no_bof_record() { return "文件已损坏（工作簿数据不以 BOF 记录开头）"; }
std::string xls_empty_file() { return "文件为空"; }
std::string xlsx_named_xls() { return "文件实际是 .xlsx 格式（扩展名不符），请把扩展名改为 .xlsx 后再试"; }
std::string xls_is_web_page() {
  return "文件不是真正的 .xls 工作簿（内容是网页或 XML 文本，可能由其他程序导出后改了扩展名）";
}
std::string not_an_xls_file() { return "文件不是 .xls 工作簿（可能是改了扩展名的其他文件）"; }
std::string no_workbook_stream() { return "文件中没有工作簿数据（缺少 Workbook 流）"; }
// Puts the file's name before the general memory limit text, so the wording of the limit stays in
// one place.
std::string xls_table_over_memory_limit(std::string_view file_name, std::size_t limit_mb) {
  return join(file_name, " 的", table_over_memory_limit(limit_mb));
}

// Unlike unreadable_xls, this frame names the file, so the reason given to it need not repeat the
// name.
std::string unreadable_workbook(std::string_view file_name, std::string_view reason) {
  return join("无法读取工作簿 ", file_name, "：", reason);
}
std::string not_a_zip_package() { return "文件已损坏，或不是有效的 .xlsx/.xlsm 文件"; }
std::string missing_part(std::string_view part) { return join("缺少部件 ", part, "，文件可能已损坏"); }
std::string part_encrypted(std::string_view part) { return join("部件 ", part, " 已加密"); }
std::string part_unsupported_compression(std::string_view part) {
  return join("部件 ", part, " 已损坏或使用了不支持的压缩方式");
}
std::string part_checksum_mismatch(std::string_view part) { return join("部件 ", part, " 已损坏（校验和不符）"); }
std::string part_inflate_failed(std::string_view part) { return join("部件 ", part, " 已损坏（解压失败）"); }
// The reason goes inside brackets and should be a short phrase without a full stop:
// xml_too_deep(100) gives "已损坏（元素嵌套超过 100 层）".
std::string part_damaged(std::string_view part, std::string_view reason) {
  return join("部件 ", part, " 已损坏（", reason, "）");
}
std::string part_invalid_xml(std::string_view part, std::size_t line, std::string_view error) {
  return join("部件 ", part, " 不是有效的 XML（第 ", n(line), " 行：", error, "）");
}
std::string xml_too_deep(std::size_t limit) { return join("元素嵌套超过 ", n(limit), " 层"); }
std::string xml_token_too_long(std::size_t limit_mb) { return join("单个标记超过 ", n(limit_mb), " MB"); }
std::string empty_file() { return "文件是空的"; }
std::string encrypted_workbook() { return "文件已加密（设有打开密码），请在 Excel 中取消密码后另存再试"; }
std::string legacy_xls_named_xlsx() { return "这是旧版 Excel（.xls）格式的文件，请把扩展名改为 .xls 后再试"; }
std::string not_an_xlsx_file() { return "不是有效的 .xlsx/.xlsm 文件（文件已损坏或并非 zip 压缩包）"; }
std::string no_workbook_part() { return "文件中没有工作簿部件（xl/workbook.xml），文件可能已损坏"; }
std::string missing_sheet_part(std::string_view sheet_name, std::string_view part) {
  return join("缺少工作表“", sheet_name, "”的部件 ", part, "，文件可能已损坏");
}
std::string sheet_part_unparsable(std::string_view part) { return join("工作表部件 ", part, " 无法解析"); }
std::string cell_reference_out_of_range(std::string_view ref) {
  return join("单元格位置 ", ref, " 超出工作表范围，文件可能已损坏");
}
// index and count are printed as passed, with no shift between counting from 0 and from 1.
std::string shared_string_missing(std::string_view cell, std::size_t index, std::size_t count) {
  return join("单元格 ", cell, " 引用的共享字符串 ", n(index), " 不存在（共 ", n(count), " 个），文件可能已损坏");
}
// Takes the value as text and quotes it, so that something that is not a number can be shown as
// well.
std::string shared_string_index_invalid(std::string_view value) {
  return join("共享字符串编号“", value, "”无效，文件可能已损坏");
}
std::string out_of_memory_inflating(std::string_view file_name) { return join("内存不足，无法解压工作簿 ", file_name); }
std::string out_of_memory_parsing() { return "内存不足，无法解析工作簿"; }

}  // namespace tessaline::messages
