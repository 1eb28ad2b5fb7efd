// Robustness of whole runs: write faults in the middle of a batch, inputs that must be refused
// cleanly, and inputs that once crashed or hung a reader under fuzzing.
//
// The batch tests drive tessaline-cli, which runs a batch as the desktop program does; they use
// Linux file-system behaviour (permissions, a 255-byte name limit, tmpfs), so they run on Linux only.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <minizip/zip.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <atomic>
#include <functional>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/delimited/csv_reader.h"
#include "engine/split/batch.h"
#include "engine/split/dispatch.h"
#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/split_error.h"
#include "engine/workbook/workbook.h"
#include "engine/workbook/xlsx/xlsx_writer.h"
#include "tests/engine/workbook/xls/compound_file_builder.h"
#include "tests/support/temp_dir.h"

#ifdef __linux__
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tessaline {
namespace {

using ::testing::HasSubstr;
using testing::list_folder;
using testing::read_bytes;
using ::testing::StartsWith;
using ::testing::StrEq;
using testing::TempDir;
using ::testing::ThrowsMessage;
using Lines = std::vector<std::string>;
using Names = std::vector<std::string>;

const std::string kBom = "\xEF\xBB\xBF";

// --- workbook packages built in code ---

// A zip archive holding the given parts, stored without compression.
std::string write_zip(const TempDir& dir, const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& parts) {
  const std::string path = dir.file(name);
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) throw std::runtime_error("cannot create " + path);
  for (const auto& [part, body] : parts) {
    zip_fileinfo info{};
    zipOpenNewFileInZip64(zip, part.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0);
    zipWriteInFileInZip(zip, body.data(), static_cast<unsigned>(body.size()));
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
  return path;
}

// The parts of a one-sheet workbook whose sheet XML is sheet_xml; shared strings when given.
std::vector<std::pair<std::string, std::string>> workbook_parts(const std::string& sheet_xml,
                                                                const std::string& shared_strings = "") {
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel_ns +
           "/officeDocument\" Target=\"xl/workbook.xml\"/>"
           "</Relationships>"},
      {"xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
                              rel_ns +
                              "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel_ns +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"" +
           rel_ns +
           "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
           "</Relationships>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + sheet_xml + "</worksheet>"},
  };
  if (!shared_strings.empty()) {
    parts.emplace_back(
        "xl/sharedStrings.xml",
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + shared_strings + "</sst>");
  }
  return parts;
}

std::string inline_cell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

Table table_of(const Names& names, const std::vector<Names>& rows) {
  Table t(make_unique_names(names));
  for (const auto& row : rows) {
    for (const auto& cell : row) t.add_cell(cell);
    t.end_row();
  }
  return t;
}

std::vector<Names> rows_of(const Table& t) {
  std::vector<Names> out;
  for (std::size_t r = 0; r < t.row_count(); ++r) {
    Names row;
    t.row(r).for_each([&](Cell c) { row.push_back(c ? std::string(*c) : ""); });
    out.push_back(std::move(row));
  }
  return out;
}

// --- inputs that must be refused, with nothing written ---

TEST(BadInput, IsRefusedWithAClearMessageAndNothingWritten) {
  TempDir dir;
  const std::string encrypted = testing::build_compound_file({{"EncryptionInfo", std::string(64, '\1')},
                                                              {"EncryptedPackage", std::string(64, '\2')}})
                                    .bytes;
  const std::string good_xlsx = read_bytes(write_zip(dir, "good.zip", workbook_parts("<sheetData/>")));
  std::string not_workbook_zip;
  {
    TempDir other;
    not_workbook_zip = read_bytes(write_zip(other, "x.zip", {{"readme.txt", "hello"}}));
  }
  struct Case {
    const char* file;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"empty.csv", "", "文件中没有列名行（文件为空或只有空行）"},
      {"blank.csv", "\n  \r\n\t\n\n", "文件中没有列名行（文件为空或只有空行）"},
      // A byte-order mark is no text: the file is as empty as one without it.
      {"bom.csv", "\xEF\xBB\xBF", "文件中没有列名行（文件为空或只有空行）"},
      {"bom_blank.csv", "\xEF\xBB\xBF\r\n\n", "文件中没有列名行（文件为空或只有空行）"},
      // 0xFF starts no character in UTF-8 and none in GBK.
      {"binary.csv", "id,name\n1,\xFF\xFE\n", "按 utf-8-sig 编码解码失败：位置 10 的字节 0xFF 无效"},
      {"truncated.xlsx", good_xlsx.substr(0, good_xlsx.size() / 2),
       "无法读取工作簿 truncated.xlsx：文件已损坏，或不是有效的 .xlsx/.xlsm 文件"},
      {"encrypted.xlsx", encrypted,
       "无法读取工作簿 encrypted.xlsx：文件已加密（设有打开密码），请在 Excel 中取消密码后另存再试"},
      {"not_workbook.xlsx", not_workbook_zip,
       "无法读取工作簿 not_workbook.xlsx：文件中没有工作簿部件（xl/workbook.xml），文件可能已损坏"},
      {"page.xls", "<html><body><table><tr><td>1</td></tr></table></body></html>",
       "无法读取 .xls 工作簿：文件不是真正的 .xls 工作簿（内容是网页或 XML 文本，可能由其他程序导出后改了扩展名）"},
      {"notes.xls", "just some text\r\n", "无法读取 .xls 工作簿：文件不是 .xls 工作簿（可能是改了扩展名的其他文件）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir.write(c.file, c.bytes);
    for (const std::string_view mode : {MODE_COL, MODE_ROWS, MODE_COL_THEN_ROWS}) {
      SCOPED_TRACE(mode);
      EXPECT_THAT(
          [&] {
            split_one_file_by_mode(path, std::string(mode), "0", 10, 1, SheetSelector{}, [](const std::string&) {});
          },
          ThrowsMessage<SplitError>(StrEq(c.message)));
    }
    EXPECT_FALSE(std::filesystem::exists(fs_path(dir.file(stem_of(c.file) + "_split"))));
  }
}

TEST(BadInput, SharedStringIndexOutOfRangeNamesTheCell) {
  TempDir dir;
  const std::string path = write_zip(dir, "book.xlsx",
                                     workbook_parts("<sheetData><row r=\"1\">" + inline_cell("A1", "h") +
                                                        "</row><row r=\"2\"><c r=\"A2\" t=\"s\"><v>7</v></c>"
                                                        "</row></sheetData>",
                                                    "<si><t>only</t></si>"));
  const std::string message =
      "无法读取工作簿 book.xlsx：单元格 A2 引用的共享字符串 7 不存在（共 1 个），文件可能已损坏";
  EXPECT_THAT([&] { excel_read(path); }, ThrowsMessage<SplitError>(StrEq(message)));
  EXPECT_THAT([&] { excel_read(path, SheetSelector{}, 1); }, ThrowsMessage<SplitError>(StrEq(message)));
  EXPECT_THAT(
      [&] {
        split_one_file_by_mode(path, std::string(MODE_ROWS), "", 10, 0, SheetSelector{}, [](const std::string&) {});
      },
      ThrowsMessage<SplitError>(StrEq(message)));
  EXPECT_FALSE(std::filesystem::exists(fs_path(dir.file("book_split"))));
}

// A sheet may declare any dimension; only the cells it holds make the grid.
TEST(BadInput, HugeDeclaredDimensionGivesTheGridOfTheCellsHeld) {
  TempDir dir;
  const std::string path = write_zip(
      dir, "huge.xlsx",
      workbook_parts("<dimension ref=\"A1:XFD1048576\"/><sheetData><row r=\"1\">" + inline_cell("A1", "k") +
                     inline_cell("B1", "v") + "</row><row r=\"2\">" + inline_cell("A2", "x") + "</row></sheetData>"));
  const Table t = excel_read(path);
  EXPECT_EQ(t.column_count(), 2u);
  EXPECT_EQ(rows_of(t), (std::vector<Names>{{"x", ""}}));
  Lines log;
  const auto written = split_one_file_by_mode(path, std::string(MODE_ROWS), "", 10, 0, SheetSelector{},
                                              [&](const std::string& l) { log.push_back(l); });
  EXPECT_EQ(written.size(), 1u);
}

// Linear in the line's length; the test shows the line arrives whole.
TEST(BadInput, LineOfOneHundredMegabytesWithoutALineEndReadsWhole) {
  TempDir dir;
  constexpr std::size_t kSize = 100u << 20;
  const std::string path = dir.file("long.csv");
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("name\n", f);
    const std::string block(1 << 20, 'x');
    for (std::size_t i = 0; i < kSize / block.size(); ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  ASSERT_EQ(pick_csv_encoding(path), "utf-8-sig");
  const Table t = csv_read(path, "utf-8-sig");
  ASSERT_EQ(t.row_count(), 1u);
  const Cell cell = t.cell(0, 0);
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->size(), kSize);
  EXPECT_EQ(cell->find_first_not_of('x'), std::string_view::npos);
  EXPECT_EQ(count_csv_rows(path, "utf-8-sig", 0), 1u);
}

// Inputs that the fuzz targets found slow or crashing, kept beside the fuzz corpus
// (fuzz/corpus/<target>/); here the outcome a user sees.
TEST(FuzzFinding, HandlerErrorInsideTheXmlParserIsReportedOnce) {
  // An out-of-range shared string is found inside an expat callback; its error used to unwind
  // through expat and leak the parser's memory.
  TempDir dir;
  const std::string path =
      write_zip(dir, "book.xlsx",
                workbook_parts("<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>99</v></c></row></sheetData>",
                               "<si><t>a</t></si>"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_THAT([&] { excel_read(path); },
                ThrowsMessage<SplitError>(HasSubstr("单元格 A1 引用的共享字符串 99 不存在（共 1 个）")));
  }
}

// A fuzz-corpus input, fuzz/corpus/<target>/<name>.
std::string fuzz_input(const std::string& target, const std::string& name) {
  return std::string(TESSALINE_TEST_DATA) + "/../../fuzz/corpus/" + target + "/" + name;
}

TEST(FuzzFinding, ZipWhoseEntriesDeclareLongExtraFieldsIsRefused) {
  // minizip walks such extra fields four bytes at a time; the read is slow under sanitizers but
  // bounded by the file's size, and ends in a clear refusal.
  const std::string path = fuzz_input("xlsx_fuzzer", "slow_zip_extra_fields.xlsx");
  EXPECT_THAT([&] { excel_read(path); },
              ThrowsMessage<SplitError>(StartsWith("无法读取工作簿 slow_zip_extra_fields.xlsx：")));
}

#ifdef __linux__

// --- batches through tessaline-cli ---

std::string cli_binary() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  const auto cli = self.parent_path().parent_path() / "cli" / "tessaline-cli";
  return std::filesystem::exists(cli) ? cli.string() : "";
}

struct CliRun {
  Lines out;
  int status = -1;
};

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

CliRun run_cli(const std::vector<std::string>& args) {
  std::string command = quoted(cli_binary());
  for (const auto& a : args) {
    command += ' ';
    command += quoted(a);
  }
  command += " 2>/dev/null";
  CliRun run;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return run;
  std::string text;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) text.append(buffer, n);
  const int status = pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    run.out.push_back(text.substr(start, nl - start));
  return run;
}

#define REQUIRE_CLI() \
  if (cli_binary().empty()) GTEST_SKIP() << "tessaline-cli 未构建，跳过批处理测试"

std::string csv_bytes(const Lines& lines) {
  std::string out = kBom;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// A split by the column k of an input with the rows (a, 1) and (value, 2): first the file of a,
// then the file of value, which the fault hits.
struct WriteFault {
  const char* name;
  const char* ext;  // input family
  std::string value;
  std::string label;
  // Makes the fault beside input (its output folder, the file of value); returns the error text.
  std::function<std::string(const TempDir&, const std::string& folder, const std::string& target)> make;
};

std::string make_input(const TempDir& dir, const std::string& name, const std::string& ext, const std::string& value) {
  if (std::string(ext) == "csv") return dir.write(name + ".csv", "k,v\na,1\n" + value + ",2\n");
  const std::string path = dir.file(name + ".xlsx");
  excel_write(table_of({"k", "v"}, {{"a", "1"}, {value, "2"}}), path, SheetSelector{});
  return path;
}

// Each fault costs only its input: the error line names the file and the system's reason, the
// output written before it is complete, nothing half-written stands under an output's name, and
// the batch goes on and counts every output that stands, the failed input's included.
TEST(WriteFaultInBatch, CostsOnlyItsInput) {
  REQUIRE_CLI();
  const auto read_only = [](const TempDir&, const std::string& folder, const std::string& target) {
    create_folders(folder);
    std::FILE* f = std::fopen(target.c_str(), "wb");
    std::fputs("older file", f);
    std::fclose(f);
    std::filesystem::permissions(fs_path(target),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    return "无法写入文件 " + target + "：文件是只读的";
  };
  const auto folder_in_the_way = [](const TempDir&, const std::string&, const std::string& target) {
    create_folders(target);
    return "无法写入文件 " + target + "：这是一个文件夹";
  };
  const WriteFault cases[] = {
      {"read-only csv output", "csv", "x", "x", read_only},
      {"read-only workbook output", "xlsx", "x", "x", read_only},
      {"folder named like the csv output", "csv", "x", "x", folder_in_the_way},
      {"folder named like the workbook output", "xlsx", "x", "x", folder_in_the_way},
  };
  for (const WriteFault& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string ext = c.ext;
    const std::string out_ext = ext == "csv" ? "csv" : "xlsx";
    const std::string tag = ext == "csv" ? "[CSV/按列] " : "[Excel/按列] ";
    const std::string first = dir.write("first.csv", "k,v\nf,1\n");
    const std::string input = make_input(dir, "bad", ext, c.value);
    const std::string last = dir.write("last.csv", "k,v\nl,1\n");
    const std::string folder = dir.file("bad_split");
    const std::string target = join_path(folder, "bad__" + c.label + "." + out_ext);
    const std::string reason = c.make(dir, folder, target);
    const Names before = std::filesystem::exists(fs_path(folder)) ? list_folder(folder) : Names{};

    const CliRun run = run_cli({"--column", "0", first, input, last});
    const std::string bad_name = file_name_of(input);
    EXPECT_EQ(run.out,
              (Lines{"处理：first.csv", "[CSV/按列] first.csv -> first__f.csv", "处理：" + bad_name,
                     tag + bad_name + " -> bad__a." + out_ext, "[ERROR] " + bad_name + ": " + reason, "处理：last.csv",
                     "[CSV/按列] last.csv -> last__l.csv", "完成，但有 1 个文件失败（共输出 3 个文件）"}));
    EXPECT_EQ(run.status, 1);

    // The output before the fault is complete and readable; the folder holds it and what was
    // there before, nothing else (no temporary file, no partial output).
    Names expected = before;
    expected.push_back("bad__a." + out_ext);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_folder(folder), expected);
    const std::string done = join_path(folder, "bad__a." + out_ext);
    if (out_ext == "csv") {
      EXPECT_EQ(read_bytes(done), csv_bytes({"k,v", "a,1"}));
    } else {
      EXPECT_EQ(rows_of(excel_read(done)), (std::vector<Names>{{"a", "1"}}));
    }
    std::error_code ec;
    if (std::filesystem::is_regular_file(fs_path(target), ec)) {
      EXPECT_EQ(read_bytes(target), "older file");
    }
    EXPECT_EQ(read_bytes(dir.file("last_split/last__l.csv")), csv_bytes({"k,v", "l,1"}));
  }
}

TEST(WriteFaultInBatch, OutputFolderNameTakenByAFile) {
  REQUIRE_CLI();
  for (const char* ext : {"csv", "xlsx"}) {
    SCOPED_TRACE(ext);
    TempDir dir;
    const std::string input = make_input(dir, "bad", ext, "x");
    const std::string last = dir.write("last.csv", "k,v\nl,1\n");
    dir.write("bad_split", "a file, not a folder");
    const CliRun run = run_cli({"--mode", "rows", "--rows", "1", "--header-rows", "0", input, last});
    ASSERT_EQ(run.out.size(), 5u);
    EXPECT_EQ(run.out[1], "[ERROR] " + file_name_of(input) + ": 无法创建文件夹 " + dir.file("bad_split") +
                              "：已有同名文件占用了这个名字");
    EXPECT_EQ(run.out[3], "[CSV] last.csv -> last_part1_of1.csv");
    EXPECT_EQ(run.out[4], "完成，但有 1 个文件失败（共输出 1 个文件）");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_bytes(dir.file("bad_split")), "a file, not a folder");
  }
}

// A small tmpfs (1 MB unless said) mounted for the test (root only), to fill up.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& path, const std::string& size = "1m") : path_(path) {
    create_folders(path);
    mounted_ = geteuid() == 0 && mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Writes a filler file so that about free_bytes stay free.
  void leave_free(std::size_t free_bytes) const {
    struct statvfs st {};
    statvfs(path_.c_str(), &st);
    const std::size_t now = static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
    if (now <= free_bytes) return;
    std::FILE* f = std::fopen(join_path(path_, "filler").c_str(), "wb");
    const std::string block(now - free_bytes, '\0');
    std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

std::string random_text(std::mt19937& rng, std::size_t n) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s(n, ' ');
  for (char& c : s) c = kLetters[rng() % (sizeof kLetters - 1)];
  return s;
}

TEST(WriteFaultInBatch, DiskThatFillsUpHalfWay) {
  REQUIRE_CLI();
  for (const char* ext : {"csv", "xlsx"}) {
    SCOPED_TRACE(ext);
    TempDir dir;
    SmallDisk disk(dir.file("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "需要以 root 身份运行才能挂载 tmpfs，跳过磁盘写满测试";
    // 3,000 rows of about 100 incompressible bytes, in parts of 1,000 rows: room for two parts.
    std::mt19937 rng(7);
    Table table(make_unique_names(Names{"k", "v"}));
    Lines csv_lines{"k,v"};
    for (int i = 0; i < 3000; ++i) {
      const std::string v = random_text(rng, 96);
      table.add_cell(std::to_string(i));
      table.add_cell(v);
      table.end_row();
      csv_lines.push_back(std::to_string(i) + "," + v);
    }
    std::string input = join_path(dir.file("disk"), std::string("big.") + ext);
    if (std::string(ext) == "csv") {
      std::string text;
      for (const auto& l : csv_lines) text += l + "\n";
      std::FILE* f = std::fopen(input.c_str(), "wb");
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    } else {
      excel_write(table, input, SheetSelector{});
    }
    const std::size_t part_bytes = std::filesystem::file_size(fs_path(input)) / 3;
    disk.leave_free(part_bytes * 5 / 2);
    const std::string last = dir.write("last.csv", "k,v\nl,1\n");

    const CliRun run = run_cli({"--mode", "rows", "--rows", "1000", "--header-rows", "0", input, last});
    const std::string tag = std::string(ext) == "csv" ? "[CSV] " : "[Excel] ";
    const std::string out_ext = std::string(ext) == "csv" ? "csv" : "xlsx";
    const std::string folder = join_path(dir.file("disk"), "big_split");
    const std::string third = join_path(folder, "big_part3_of3." + out_ext);
    ASSERT_EQ(run.out.size(), 7u) << ::testing::PrintToString(run.out);
    EXPECT_EQ(run.out[1], tag + "big." + ext + " -> big_part1_of3." + out_ext);
    EXPECT_EQ(run.out[2], tag + "big." + ext + " -> big_part2_of3." + out_ext);
    if (out_ext == "csv") {
      EXPECT_EQ(run.out[3], "[ERROR] big.csv: 写入文件 " + third + " 失败：磁盘空间不足");
    } else {
      EXPECT_EQ(run.out[3], "[ERROR] big.xlsx: 写入工作簿 " + third + " 失败：磁盘空间不足");
    }
    EXPECT_EQ(run.out[5], "[CSV] last.csv -> last_part1_of1.csv");
    // The two parts that stand and the last file's part.
    EXPECT_EQ(run.out[6], "完成，但有 1 个文件失败（共输出 3 个文件）");
    EXPECT_EQ(run.status, 1);

    // Two complete parts; no third file and no temporary file under any name.
    EXPECT_EQ(list_folder(folder), (Names{"big_part1_of3." + out_ext, "big_part2_of3." + out_ext}));
    for (int part = 1; part <= 2; ++part) {
      const std::string path = join_path(folder, "big_part" + std::to_string(part) + "_of3." + out_ext);
      if (out_ext == "csv") {
        Lines expected{"k,v"};
        expected.insert(expected.end(), csv_lines.begin() + 1 + (part - 1) * 1000, csv_lines.begin() + 1 + part * 1000);
        EXPECT_EQ(read_bytes(path), csv_bytes(expected));
      } else {
        const Table t = excel_read(path);
        ASSERT_EQ(t.row_count(), 1000u);
        EXPECT_EQ(t.cell(0, 0), Cell{std::to_string((part - 1) * 1000)});
        EXPECT_EQ(t.cell(999, 1), table.cell(part * 1000 - 1, 1));
      }
    }
    EXPECT_EQ(read_bytes(dir.file("last_split/last_part1_of1.csv")), csv_bytes({"k,v", "l,1"}));
  }
}

// A run over many inputs keeps going after every failure; its summary counts the outputs that
// stand, and the exit status tells whether any failed.
TEST(BatchOfManyInputs, SummaryAndExitStatus) {
  REQUIRE_CLI();
  TempDir dir;
  const std::string a = dir.write("a.csv", "k\n1\n2\n");
  const std::string empty = dir.write("empty.csv", "");
  const std::string b = dir.write("b.csv", "k\n1\n");
  const std::string page = dir.write("page.xls", "<html></html>");
  const std::string missing = dir.file("missing.csv");

  CliRun run = run_cli({"--column", "k", a, empty, b, page, missing});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      std::count_if(run.out.begin(), run.out.end(), [](const std::string& l) { return l.starts_with("[ERROR] "); }), 3);
  EXPECT_EQ(run.out.back(), "完成，但有 3 个文件失败（共输出 3 个文件）");

  run = run_cli({"--column", "k", a, b});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.back(), "完成 ✅（共输出 3 个文件）");
}

// Long values are cut, at a character boundary, so that the whole name fits the 255-byte limit;
// values that share the start that is kept stay apart, each in its own file.
TEST(LongValues, AreCutToFitTheNameLimitAndKeptApart) {
  REQUIRE_CLI();
  const std::string w300(300, 'w');
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "字";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string ext;
    std::string (*name_of)(const std::string& label);
    std::size_t room;  // bytes left for the label
  };
  const Case cases[] = {
      {"csv by column", {"--column", "k"}, "csv", [](const std::string& l) { return "long__" + l + ".csv"; }, 245},
      {"workbook by column",
       {"--column", "k"},
       "xlsx",
       [](const std::string& l) { return "long__" + l + ".xlsx"; },
       244},
      {"csv by column then rows",
       {"--mode", "col_then_rows", "--column", "k", "--rows", "5", "--header-rows", "0"},
       "csv",
       [](const std::string& l) { return "long__" + l + "_part1_of1.csv"; },
       235},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // In the order of their outputs: code-point order of the values.
    const std::vector<Names> rows = {{"short", "1"}, {w300 + "1", "2"}, {w300 + "2", "3"}, {cjk, "4"}};
    std::string input;
    if (c.ext == "csv") {
      std::string text = "k,v\n";
      for (const auto& r : rows) text += r[0] + "," + r[1] + "\n";
      input = dir.write("long.csv", text);
    } else {
      input = dir.file("long.xlsx");
      excel_write(table_of({"k", "v"}, rows), input, SheetSelector{});
    }
    Names args = c.args;
    args.push_back(input);
    const CliRun run = run_cli(args);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.out.size(), 6u) << ::testing::PrintToString(run.out);

    std::string cjk_kept;  // the whole characters that fit
    while (cjk_kept.size() + 3 <= c.room) cjk_kept += "字";
    const std::string first = c.name_of(w300.substr(0, c.room));
    const std::string second = c.name_of(w300.substr(0, c.room - 4) + " (2)");
    Names expected = {c.name_of("short"), first, second, c.name_of(cjk_kept)};
    for (const auto& name : expected) EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(first.size(), 255u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i]);
      EXPECT_THAT(run.out[1 + i], ::testing::EndsWith("long." + c.ext + " -> " + expected[i]));
      const std::string path = join_path(dir.file("long_split"), expected[i]);
      const Table t = c.ext == "csv" ? csv_read(path, "utf-8-sig") : excel_read(path);
      EXPECT_EQ(rows_of(t), (std::vector<Names>{rows[i]}));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_folder(dir.file("long_split")), expected);
  }
}

// An input whose own name leaves no room for any label fails with the system's reason, costing
// only its input.
TEST(LongValues, AStemThatLeavesNoRoomFailsOnlyItsInput) {
  REQUIRE_CLI();
  TempDir dir;
  const std::string stem(240, 'n');  // 240 + "__" + "_part1_of1.csv": 256 bytes without a label
  const std::string input = dir.write(stem + ".csv", "k\na\n");
  const std::string last = dir.write("last.csv", "k\nl\n");
  const CliRun run = run_cli({"--mode", "col_then_rows", "--column", "k", "--header-rows", "0", input, last});
  EXPECT_EQ(run.out, (Lines{"处理：" + stem + ".csv",
                            "[ERROR] " + stem + ".csv: 无法写入文件 " +
                                dir.file(stem + "_split/" + stem + "__a_part1_of1.csv") + "：文件名过长",
                            "处理：last.csv", "[CSV/按列+按行] last.csv -> last__l_part1_of1.csv",
                            "完成，但有 1 个文件失败（共输出 1 个文件）"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(list_folder(dir.file(stem + "_split")), Names{});
}

// A NUL in a split value once cut the output's name short, so that one group replaced another.
TEST(ControlCharactersInValues, KeepEveryGroupInItsOwnFile) {
  REQUIRE_CLI();
  TempDir dir;
  const char bytes[] = "id,key\nR0,x\nR1,x.csv\0tail\nR2,\x01\nR3,\x02\n";
  const std::string csv = dir.write("nul.csv", std::string(bytes, sizeof bytes - 1));
  CliRun run = run_cli({"--column", "key", csv});
  EXPECT_EQ(run.out, (Lines{"处理：nul.csv", "[CSV/按列] nul.csv -> nul___.csv", "[CSV/按列] nul.csv -> nul___ (2).csv",
                            "[CSV/按列] nul.csv -> nul__x.csv", "[CSV/按列] nul.csv -> nul__x.csv_tail.csv",
                            "完成 ✅（共输出 4 个文件）"}));
  EXPECT_EQ(run.status, 0);
  const std::string folder = dir.file("nul_split");
  EXPECT_EQ(read_bytes(join_path(folder, "nul__x.csv")), csv_bytes({"id,key", "R0,x"}));
  EXPECT_EQ(read_bytes(join_path(folder, "nul__x.csv_tail.csv")),
            csv_bytes({"id,key", std::string("R1,x.csv\0tail", 13)}));
  EXPECT_EQ(read_bytes(join_path(folder, "nul___.csv")), csv_bytes({"id,key", "R2,\x01"}));
  EXPECT_EQ(read_bytes(join_path(folder, "nul___ (2).csv")), csv_bytes({"id,key", "R3,\x02"}));

  // In a workbook the NUL comes from an escape in a shared string; a workbook cannot hold it, so
  // that output fails and says why, and the other group's file stays as written.
  const std::string book =
      write_zip(dir, "nulbook.xlsx",
                workbook_parts("<sheetData><row r=\"1\">" + inline_cell("A1", "id") + inline_cell("B1", "key") +
                                   "</row><row r=\"2\">" + inline_cell("A2", "R0") + inline_cell("B2", "x") +
                                   "</row><row r=\"3\">" + inline_cell("A3", "R1") +
                                   "<c r=\"B3\" t=\"s\"><v>0</v></c></row></sheetData>",
                               "<si><t>x.xlsx_x0000_tail</t></si>"));
  run = run_cli({"--column", "key", book});
  const std::string bad = join_path(dir.file("nulbook_split"), "nulbook__x.xlsx_tail.xlsx");
  ASSERT_EQ(run.out.size(), 4u) << ::testing::PrintToString(run.out);
  EXPECT_EQ(run.out[1], "[Excel/按列] nulbook.xlsx -> nulbook__x.xlsx");
  EXPECT_EQ(run.out[2],
            "[ERROR] nulbook.xlsx: 写入工作簿 " + bad + " 失败：单元格 B2 含有无法写入工作簿的控制字符 U+0000");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(rows_of(excel_read(join_path(dir.file("nulbook_split"), "nulbook__x.xlsx"))),
            (std::vector<Names>{{"R0", "x"}}));
}

// Inputs of one batch that share an output folder (a.csv and a.txt) keep all their outputs; a
// second run of the same batch replaces them, as any later run does.
TEST(BatchOfManyInputs, InputsWithOneStemKeepAllTheirOutputs) {
  REQUIRE_CLI();
  TempDir dir;
  const std::string csv = dir.write("a.csv", "k,v\nx,1\ny,2\n");
  const std::string txt = dir.write("a.txt", "k,v\nx,3\n");
  const Lines expected = {"处理：a.csv", "[CSV/按列] a.csv -> a__x.csv",     "[CSV/按列] a.csv -> a__y.csv",
                          "处理：a.txt", "[CSV/按列] a.txt -> a__x (2).csv", "完成 ✅（共输出 3 个文件）"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const CliRun run = run_cli({"--column", "k", csv, txt});
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(list_folder(dir.file("a_split")), (Names{"a__x (2).csv", "a__x.csv", "a__y.csv"}));
    EXPECT_EQ(read_bytes(dir.file("a_split/a__x.csv")), csv_bytes({"k,v", "x,1"}));
    EXPECT_EQ(read_bytes(dir.file("a_split/a__x (2).csv")), csv_bytes({"k,v", "x,3"}));
  }
}

// A run ended by SIGINT or SIGTERM while it writes an output leaves no temporary file behind and
// ends as the signal ends a program.
TEST(InterruptedRun, LeavesNoTemporaryFile) {
  REQUIRE_CLI();
  TempDir dir;
  std::string text = "k,v\n";
  const std::string row = std::string(90, 'v') + "\n";
  while (text.size() < (64u << 20)) text += std::to_string(text.size()) + "," + row;
  const std::string input = dir.write("big.csv", text);
  text.clear();
  text.shrink_to_fit();
  const std::string folder = dir.file("big_split");
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const pid_t child = fork();
    if (child == 0) {
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTERM, SIG_DFL);
      std::freopen("/dev/null", "w", stdout);
      const std::string cli = cli_binary();
      execl(cli.c_str(), cli.c_str(), "--mode", "rows", "--rows", "100000000", "--header-rows", "0", input.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Waits until the output's temporary file is there, then ends the run.
    bool seen = false;
    for (int i = 0; i < 60000 && !seen; ++i) {
      std::error_code ec;
      for (std::filesystem::directory_iterator it(fs_path(folder), ec), end; !ec && it != end; it.increment(ec))
        seen |= it->path().extension() == ".tmp";
      if (!seen) usleep(1000);
    }
    ASSERT_TRUE(seen);
    kill(child, sig);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the signal; make the input larger";
    EXPECT_EQ(WTERMSIG(status), sig);
    // Nothing at all: the run made the output folder and wrote nothing into it.
    EXPECT_FALSE(is_folder(folder));
  }
}

// --- runs that end before their outputs are all written ---

// A run of one of the kinds whose outputs are written through their own paths: a merged split of
// two inputs, a split by two columns, and a workbook's split that keeps its cells' types; every
// output a workbook, four (eight by two columns) of about 1 MB of text that does not compress.
struct RunKind {
  const char* name;
  bool merged;
  std::vector<std::string> options;
  // Writes the inputs into dir.
  std::function<std::vector<std::string>(const TempDir&)> inputs;
};

Table kind_table(int first, int rows) {
  std::mt19937 rng(11);
  Table t(make_unique_names(Names{"k", "j", "v"}));
  for (int i = first; i < first + rows; ++i) {
    const std::string group[] = {"g0", "g1", "g2", "g3"};
    t.add_cell(group[i % 4]);
    t.add_cell(i % 8 < 4 ? "x" : "y");
    t.add_cell(random_text(rng, 96));
    t.end_row();
  }
  return t;
}

std::string kind_csv(const TempDir& dir, const std::string& name, int first, int rows) {
  const Table t = kind_table(first, rows);
  std::string text = "k,j,v\n";
  for (const Names& row : rows_of(t)) text += row[0] + "," + row[1] + "," + row[2] + "\n";
  return dir.write(name, text);
}

const std::vector<RunKind>& run_kinds() {
  static const std::vector<RunKind> kinds = {
      {"merged", true, {"--merge", "全年", "--column", "k", "--format", "xlsx"},
       [](const TempDir& dir) {
         return std::vector<std::string>{kind_csv(dir, "一月.csv", 0, 20'000), kind_csv(dir, "二月.csv", 20'000, 20'000)};
       }},
      {"two columns", false, {"--column", "k", "--column", "j", "--format", "xlsx"},
       [](const TempDir& dir) { return std::vector<std::string>{kind_csv(dir, "全年.csv", 0, 40'000)}; }},
      {"kept types", false, {"--keep-types", "--column", "k"},
       [](const TempDir& dir) {
         const std::string path = dir.file("全年.xlsx");
         excel_write(kind_table(0, 40'000), path, SheetSelector{});
         return std::vector<std::string>{path};
       }},
  };
  return kinds;
}

// The settings of a kind's options, for a run in this process.
SplitSettings kind_settings(const RunKind& kind, const std::string& output_dir) {
  SplitSettings s{"col", "k", 1000, 1, {}, DEFAULT_MEMORY_MB};
  s.output_dir = output_dir;
  for (std::size_t i = 0; i < kind.options.size(); ++i) {
    const std::string& o = kind.options[i];
    if (o == "--merge") s.merge = true, s.merge_name = kind.options[++i];
    else if (o == "--column" && i > 0 && kind.options[i + 1] != "k") s.more_columns.push_back(kind.options[++i]);
    else if (o == "--keep-types") s.keep_types = true;
    else if (o == "--format") s.format = OutputFormat::Xlsx, ++i;
    else if (o == "--column") ++i;
  }
  return s;
}

std::vector<std::string> kind_args(const RunKind& kind, const std::vector<std::string>& inputs,
                                   const std::string& output_dir) {
  std::vector<std::string> args = kind.options;
  args.insert(args.end(), {"--output-dir", output_dir});
  args.insert(args.end(), inputs.begin(), inputs.end());
  return args;
}

// The one folder inside out, where the kind's outputs go.
std::string outputs_folder(const std::string& out) {
  const Names names = list_folder(out);
  return names.size() == 1 ? join_path(out, names[0]) : std::string();
}

// The files of a folder and their bytes.
std::map<std::string, std::string> files_in(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!is_folder(folder)) return files;
  for (const std::string& name : list_folder(folder)) files[name] = read_bytes(join_path(folder, name));
  return files;
}

// After a run that ended early, out holds no temporary file, and every file in its outputs'
// folder is an output as the complete run writes it, or what stood there before (a merged run
// places nothing unless stopped); gives how many outputs stand.
std::size_t check_nothing_half_written(const RunKind& kind, const std::string& out,
                                       const std::map<std::string, std::string>& complete,
                                       const std::map<std::string, std::string>& before, bool stopped) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fs_path(out)))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tessaline-")) << entry.path();
  std::size_t outputs = 0;
  const std::string folder = outputs_folder(out);
  if (folder.empty()) return 0;
  for (const auto& [name, bytes] : files_in(folder)) {
    SCOPED_TRACE(name);
    const auto old = before.find(name);
    if (old != before.end() && bytes == old->second) continue;
    EXPECT_TRUE(!kind.merged || stopped) << "a merged run that did not finish placed an output";
    const auto whole = complete.find(name);
    EXPECT_TRUE(whole != complete.end() && bytes == whole->second) << "not a complete output";
    ++outputs;
  }
  return outputs;
}

// Merged, two-column and kept-type runs keep nothing half-written and no temporary file when an
// output fails, when they are stopped, when SIGTERM ends them and when the disk fills up; what
// stood in the outputs' folder before stays unless a complete output replaced it.
TEST(EndedRun, KeepsNothingHalfWritten) {
  REQUIRE_CLI();
  for (const RunKind& kind : run_kinds()) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    const std::vector<std::string> inputs = kind.inputs(dir);
    const std::string clean_out = dir.file("clean");
    const CliRun clean = run_cli(kind_args(kind, inputs, clean_out));
    ASSERT_EQ(clean.status, 0) << ::testing::PrintToString(clean.out);
    const std::string clean_folder = outputs_folder(clean_out);
    const std::map<std::string, std::string> complete = files_in(clean_folder);
    ASSERT_GE(complete.size(), 4u);
    std::size_t total_bytes = 0;
    for (const auto& [name, bytes] : complete) total_bytes += bytes.size();
    // The runs below write into a folder that holds an older file under the first and the last
    // outputs' names.
    const std::string folder_name = file_name_of(clean_folder);
    const std::string first_name = complete.begin()->first, last_name = complete.rbegin()->first;
    const std::map<std::string, std::string> before = {{first_name, "older"}, {last_name, "older"}};
    const auto prepare = [&](const std::string& out) {
      create_folders(join_path(out, folder_name));
      for (const auto& [name, bytes] : before) {
        std::FILE* f = std::fopen(join_path(join_path(out, folder_name), name).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
      }
    };

    {
      SCOPED_TRACE("an output fails");
      const std::string out = dir.file("failed");
      prepare(out);
      // A folder in the way of the second last output.
      const std::string blocked = std::prev(complete.end(), 2)->first;
      create_folders(join_path(join_path(out, folder_name), blocked));
      const CliRun run = run_cli(kind_args(kind, inputs, out));
      EXPECT_EQ(run.status, 1);
      std::filesystem::remove(fs_path(join_path(join_path(out, folder_name), blocked)));
      check_nothing_half_written(kind, out, complete, before, false);
      EXPECT_EQ(read_bytes(join_path(join_path(out, folder_name), last_name)), "older");
      if (kind.merged) {
        EXPECT_EQ(files_in(join_path(out, folder_name)), before);
      }
    }
    {
      SCOPED_TRACE("stopped while the outputs are written");
      const std::string out = dir.file("stopped");
      prepare(out);
      std::atomic<bool> stop{false};
      Lines lines;
      BatchReport report;
      report.line = [&](const std::string& line) { lines.push_back(line); };
      report.file_share = [&](double share) {
        // Each kind reads for the first fifth and then writes its outputs: this is the second.
        if (share > 0.39) stop = true;
      };
      const BatchResult result = run_batch(inputs, kind_settings(kind, out), report, &stop);
      EXPECT_TRUE(result.stopped);
      const std::size_t outputs = check_nothing_half_written(kind, out, complete, before, true);
      EXPECT_EQ(result.outputs, static_cast<long long>(outputs)) << ::testing::PrintToString(lines);
      EXPECT_GE(outputs, 1u) << "stopped before any output was written";
      EXPECT_LT(outputs, complete.size()) << "stopped after every output was written";
    }
    {
      SCOPED_TRACE("SIGTERM while the outputs are written");
      const std::string out = dir.file("terminated");
      prepare(out);
      const std::vector<std::string> args = kind_args(kind, inputs, out);
      const pid_t child = fork();
      if (child == 0) {
        std::signal(SIGTERM, SIG_DFL);
        std::freopen("/dev/null", "w", stdout);
        std::vector<char*> argv;
        const std::string cli = cli_binary();
        argv.push_back(const_cast<char*>(cli.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(cli.c_str(), argv.data());
        _exit(127);
      }
      // Waits until an output's temporary file is there, then ends the run.
      const std::string folder = join_path(out, folder_name);
      bool seen = false;
      for (int i = 0; i < 200'000 && !seen; ++i) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(fs_path(folder), ec), end; !ec && it != end; it.increment(ec))
          seen |= it->path().extension() == ".tmp";
        if (!seen) usleep(100);
      }
      ASSERT_TRUE(seen);
      kill(child, SIGTERM);
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the signal; make the inputs larger";
      check_nothing_half_written(kind, out, complete, before, false);
      if (kind.merged) {
        EXPECT_EQ(files_in(join_path(out, folder_name)), before);
      }
    }
    {
      SCOPED_TRACE("the disk fills up");
      SmallDisk disk(dir.file("disk"), "16m");
      if (!disk.mounted()) {
        std::printf("需要以 root 身份运行才能挂载 tmpfs，跳过磁盘写满的情形\n");
        continue;
      }
      const std::string out = join_path(dir.file("disk"), "out");
      prepare(out);
      disk.leave_free(total_bytes / 2);
      const CliRun run = run_cli(kind_args(kind, inputs, out));
      EXPECT_EQ(run.status, 1);
      EXPECT_THAT(run.out, ::testing::Contains(HasSubstr("磁盘空间不足")));
      check_nothing_half_written(kind, out, complete, before, false);
      if (kind.merged) {
        EXPECT_EQ(files_in(join_path(out, folder_name)), before);
      }
    }
  }
}

#endif  // __linux__

}  // namespace
}  // namespace tessaline
