#pragma once

// Every failure text the engine shows the user, one function per message, so each wording lives
// in one place (the window's own texts are in app/texts.h).

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaline::messages {

// Files and folders.

std::string not_regular_file(std::string_view path);
std::string cannot_open_file(std::string_view path, std::string_view reason);
std::string read_failed(std::string_view path, std::string_view reason);
std::string temp_write_failed(std::string_view path, std::string_view reason);
std::string cannot_write_file(std::string_view path, std::string_view reason);
std::string file_read_only(std::string_view path);
std::string write_failed(std::string_view path, std::string_view reason);
std::string cannot_create_folder(std::string_view path, std::string_view reason);
std::string folder_name_taken(std::string_view path);
// The reason a file or folder is refused once the program is closing.
std::string program_closing();

// Delimited text.

std::string unsupported_encoding(std::string_view encoding);
std::string decode_failed(std::string_view encoding, long long offset, std::string_view hex_byte);
std::string unclosed_quote(std::size_t start_line);
std::string no_header_row();
std::string too_many_columns(std::size_t line, std::size_t limit);
std::string too_many_fields(std::size_t line, std::size_t expected, std::size_t found);

// Tables and worksheets.

std::string too_many_rows();
std::string rows_out_of_order(std::size_t row, std::size_t after_row);
std::string no_such_sheet(std::string_view name);
std::string sheet_position_out_of_range(long long position, long long count);
// A workbook's shared strings and cells would take more memory than limit_mb allows.
std::string table_over_memory_limit(std::size_t limit_mb);

// Splitting.

// "{where}未找到列：{col}"; where names the input (or is empty).
std::string column_not_found(std::string_view where, std::string_view col);
std::string rows_per_file_too_small(long long rows_per_file);
std::string header_rows_negative(long long header_rows);
std::string file_changed_during_split(std::string_view file_name);
std::string out_of_memory_for(std::string_view file_name, std::string_view what);
std::string unknown_mode();

// Writing workbooks.

std::string workbook_write_failed(std::string_view path, std::string_view reason);
std::string empty_sheet_name();
std::string invalid_sheet_name(std::string_view name, std::string_view problem);
std::string cannot_add_sheet(std::string_view path, std::string_view name);
std::string control_character_in_cell(std::string_view path, std::string_view cell, std::string_view code);
std::string workbook_too_wide(std::string_view path, std::size_t columns, std::size_t limit);
std::string workbook_too_long(std::string_view path, std::size_t rows, std::size_t limit);
// The same for an output of a split, suggesting the modes that cut rows into parts with the most
// rows a part of header_rows repeated rows can hold.
std::string workbook_output_too_long(std::string_view path, std::size_t rows, std::size_t limit, long long header_rows);
// Parts of rows_per_file rows after the names row and header_rows repeated rows do not fit a sheet
// of limit rows: the most rows a part can hold.
std::string parts_too_long_for_sheet(long long rows_per_file, long long header_rows, std::size_t limit);
// A text of units UTF-16 units, longer than a cell holds, that is not to be cut.
std::string cell_text_too_long(std::string_view path, std::string_view cell, std::size_t units, std::size_t limit);

// Reading compound files (the container of .xls workbooks).

std::string not_a_compound_file();
std::string compound_header_incomplete();
std::string compound_header_invalid();
std::string sector_out_of_range();
std::string sector_chain_loop();
std::string stream_shorter_than_recorded();
std::string directory_invalid();

// Reading .xls workbooks.

// "无法读取 .xls 工作簿：{reason}", the form of every failure to read a legacy workbook.
std::string unreadable_xls(std::string_view reason);
// Reasons for unreadable_xls.
std::string record_truncated();
std::string sheet_position_invalid();
std::string unknown_code_page(long long code_page);
std::string encrypted_xls();
std::string no_bof_record();
std::string xls_empty_file();
std::string xlsx_named_xls();
std::string xls_is_web_page();
std::string not_an_xls_file();
std::string no_workbook_stream();
std::string xls_table_over_memory_limit(std::string_view file_name, std::size_t limit_mb);

// Reading workbooks.

// "无法读取工作簿 {file_name}：{reason}", the form of every failure to read an Office Open XML workbook.
std::string unreadable_workbook(std::string_view file_name, std::string_view reason);
// Reasons for unreadable_workbook.
std::string not_a_zip_package();
std::string missing_part(std::string_view part);
std::string part_encrypted(std::string_view part);
std::string part_unsupported_compression(std::string_view part);
std::string part_checksum_mismatch(std::string_view part);
std::string part_inflate_failed(std::string_view part);
std::string part_damaged(std::string_view part, std::string_view reason);
std::string part_invalid_xml(std::string_view part, std::size_t line, std::string_view error);
std::string xml_too_deep(std::size_t limit);
std::string empty_file();
std::string encrypted_workbook();
std::string legacy_xls_named_xlsx();
std::string not_an_xlsx_file();
std::string no_workbook_part();
std::string missing_sheet_part(std::string_view sheet_name, std::string_view part);
std::string sheet_part_unparsable(std::string_view part);
std::string cell_reference_out_of_range(std::string_view ref);
std::string shared_string_missing(std::string_view cell, std::size_t index, std::size_t count);
std::string shared_string_index_invalid(std::string_view value);
std::string xml_token_too_long(std::size_t limit_mb);
std::string out_of_memory_inflating(std::string_view file_name);
std::string out_of_memory_parsing();

}  // namespace tessaline::messages
