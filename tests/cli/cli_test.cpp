// tessaline-cli, started as a script starts it: arguments in, lines and an exit status out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/workbook/xlsx/xlsx_zip.h"
#include "tests/engine/split/split_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_builder.h"
#include "tessaline_version.h"

extern char** environ;

namespace tessaline {
namespace {

using testing::Grid;
using testing::kBom;
using testing::Lines;
using testing::read_grid;
using ::testing::StartsWith;
using testing::TempDir;
using testing::write_grid;

struct CliResult {
  int status = -1;  // exit status, -1 when the program did not exit normally
  std::string out;
  std::string err;

  Lines lines() const {
    Lines lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(out.substr(start, end - start));
    if (start < out.size()) lines.push_back(out.substr(start));
    return lines;
  }
};

// A resource limit set in the child before the program starts.
struct Limit {
  int resource;
  rlim_t value;
};

CliResult run_cli(const std::vector<std::string>& args, const std::vector<Limit>& limits = {}) {
  TempDir capture;
  const std::string out = capture.file("out"), err = capture.file("err");
  std::vector<char*> argv{const_cast<char*>(TESSALINE_CLI_BINARY)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  CliResult result;
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
    // A write past a file-size limit then fails with EFBIG instead of ending the program.
    signal(SIGXFSZ, SIG_IGN);
    for (const Limit& l : limits) {
      const rlimit r{l.value, l.value};
      if (setrlimit(l.resource, &r) != 0) _exit(127);
    }
    execve(TESSALINE_CLI_BINARY, argv.data(), environ);
    _exit(127);
  }
  if (pid > 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = testing::read_bytes(out);
    result.err = testing::read_bytes(err);
  }
  return result;
}

// Files in a folder whose names mark them as temporary.
std::vector<std::string> temp_files_in(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& name : testing::list_folder(folder))
    if (name.ends_with(".tmp")) found.push_back(name);
  return found;
}

const std::string kOrders = "城市,金额\n北京,10\n上海,20\n北京,30\n,40\n上海,50\n";

TEST(Cli, RefusesBadUsageWithExitStatusTwo) {
  struct Case {
    std::vector<std::string> args;  // the input a.csv is added at the end unless args hold no file
    const char* problem;
  };
  const Case cases[] = {
      {{}, "请用 --column 指定拆分列（列名或索引）"},
      {{"--mode", "col", "--column", "  "}, "请用 --column 指定拆分列（列名或索引）"},
      {{"--mode", "col_then_rows", "--rows", "5"}, "请用 --column 指定拆分列（列名或索引）"},
      {{"--mode", "rows", "--rows", "0"}, "每份行数必须大于 0"},
      {{"--mode", "col_then_rows", "--column", "k", "--rows=-2"}, "每份行数必须大于 0"},
      {{"--mode", "rows", "--header-rows", "-1"}, "表头行数不能小于 0"},
      // As in the window, a negative header count is refused in every mode.
      {{"--mode", "col", "--column", "k", "--header-rows", "-1"}, "表头行数不能小于 0"},
      {{"--mode", "rows", "--rows", "ten"}, "每份行数必须是整数：ten"},
      {{"--mode", "rows", "--rows", "99999999999999999999"}, "每份行数必须是整数：99999999999999999999"},
      {{"--mode", "ROWS"}, "未知模式：ROWS"},
      {{"--colum", "k"}, "未知选项：--colum"},
      {{"--column", "\xE5\x9F"}, "--column 的取值不是有效的 UTF-8 文本"},
      {{"--column", "k", "--sheet", "\xFF"}, "--sheet 的取值不是有效的 UTF-8 文本"},
      {{"--column", "k", "--merge", " \u3000"}, "--merge 需要一个名称"},
      {{"--column", "k", "--merge", "\xFF"}, "--merge 的取值不是有效的 UTF-8 文本"},
      {{"--column", "k", "--memory-mb", "0"}, "内存上限必须是至少为 1 的整数（MB）：0"},
      // 2^44 MB and more in bytes is past what a 64-bit machine can address.
      {{"--column", "k", "--memory-mb", "17592186044416"}, "内存上限必须是至少为 1 的整数（MB）：17592186044416"},
      {{"--column", "k", "--memory-mb", "9223372036854775807"},
       "内存上限必须是至少为 1 的整数（MB）：9223372036854775807"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    TempDir dir;
    std::vector<std::string> args = c.args;
    args.push_back(dir.write("a.csv", "k,v\nx,1\n"));
    const CliResult r = run_cli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith(std::string("tessaline-cli：") + c.problem + "\n\n用法：tessaline-cli"));
    EXPECT_FALSE(is_folder(dir.file("a_split")));
  }
  for (const auto& args : {std::vector<std::string>{"--mode", "rows"}, {"--mode", "rows", "--rows"}}) {
    SCOPED_TRACE(args.back());
    const CliResult r = run_cli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, StartsWith(args.size() == 2 ? "tessaline-cli：请至少给出一个文件\n"
                                                   : "tessaline-cli：选项 --rows 缺少取值\n"));
  }
}

TEST(Cli, TakesTheLargestMemoryBudgetTheMachineCanAddress) {
  TempDir dir;
  const CliResult r =
      run_cli({"--column", "k", "--memory-mb", std::to_string(MAX_MEMORY_MB), dir.write("a.csv", "k\nx\n")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines(), (Lines{"处理：a.csv", "[CSV/按列] a.csv -> a__x.csv", "完成 ✅（共输出 1 个文件）"}));
}

TEST(Cli, PrintsUsageOnRequest) {
  for (const char* flag : {"-h", "--help"}) {
    SCOPED_TRACE(flag);
    const CliResult r = run_cli({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, StartsWith("用法：tessaline-cli"));
  }
}

TEST(Cli, PrintsItsVersion) {
  const CliResult r = run_cli({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "tessaline-cli " TESSALINE_VERSION "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(run_cli({"--help"}).out.find("\n  --version "), std::string::npos);
}

TEST(Cli, TheColumnModeIgnoresTheRowCount) {
  TempDir dir;
  const CliResult r = run_cli({"--column", "k", "--rows", "0", "--header-rows", "0", dir.write("a.csv", "k\nx\n")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines(), (Lines{"处理：a.csv", "[CSV/按列] a.csv -> a__x.csv", "完成 ✅（共输出 1 个文件）"}));
}

TEST(Cli, TrimsTheColumnSelectorLikeTheWindow) {
  TempDir dir;
  // A blank and an ideographic space on either side.
  const CliResult r = run_cli({"--column", " \u3000城市\u3000 ", "--estimate", dir.write("orders.csv", kOrders)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines(), (Lines{"估算：orders.csv 约 3 份"}));
}

TEST(Cli, SplitsOrdersByCity) {
  TempDir dir;
  const CliResult r = run_cli({"--mode", "col", "--column", "城市", dir.write("orders.csv", kOrders)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.lines(), (Lines{"处理：orders.csv", "[CSV/按列] orders.csv -> orders__上海.csv",
                              "[CSV/按列] orders.csv -> orders__北京.csv", "[CSV/按列] orders.csv -> orders__空值.csv",
                              "完成 ✅（共输出 3 个文件）"}));
  EXPECT_EQ(testing::list_folder(dir.file("orders_split")),
            (std::vector<std::string>{"orders__上海.csv", "orders__北京.csv", "orders__空值.csv"}));
  EXPECT_EQ(testing::read_bytes(dir.file("orders_split/orders__上海.csv")),
            kBom + "城市,金额\r\n上海,20\r\n上海,50\r\n");
  EXPECT_EQ(testing::read_bytes(dir.file("orders_split/orders__北京.csv")),
            kBom + "城市,金额\r\n北京,10\r\n北京,30\r\n");
  EXPECT_EQ(testing::read_bytes(dir.file("orders_split/orders__空值.csv")), kBom + "城市,金额\r\n,40\r\n");
}

// --keep-types: the same lines and files, but the workbook's numbers and truth values go out as
// such (the fixture's row 北京 holds 3 under 整数 and TRUE under 布尔); without it every cell is text.
TEST(Cli, KeepsTheTypesOfWorkbookCellsWhenAsked) {
  struct Case {
    std::vector<std::string> options;
    const char* number_cell;
    const char* bool_cell;
  };
  const Case cases[] = {
      {{}, "<c r=\"B2\" t=\"inlineStr\"><is><t>3</t></is></c>", "<c r=\"G2\" t=\"inlineStr\"><is><t>True</t></is></c>"},
      {{"--keep-types"}, "<c r=\"B2\"><v>3</v></c>", "<c r=\"G2\" t=\"b\"><v>1</v></c>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.size());
    TempDir dir;
    const std::string input = dir.file("kinds.xls");
    std::filesystem::copy_file(fs_path(std::string(TESSALINE_TEST_DATA) + "/xls_cell_kinds.xls"), fs_path(input));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--column", "文本", input});
    const CliResult r = run_cli(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.lines(), (Lines{"处理：kinds.xls", "[Excel/按列] kinds.xls -> kinds__00123.xlsx",
                                "[Excel/按列] kinds.xls -> kinds__北京.xlsx",
                                "[Excel/按列] kinds.xls -> kinds__空值.xlsx", "完成 ✅（共输出 3 个文件）"}));
    ZipArchive zip(dir.file("kinds_split/kinds__北京.xlsx"), "kinds__北京.xlsx");
    const std::string sheet = zip.read_all("xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find(c.number_cell), std::string::npos) << sheet;
    EXPECT_NE(sheet.find(c.bool_cell), std::string::npos) << sheet;
  }
}

TEST(Cli, AFailedFileCostsOnlyThatFile) {
  TempDir dir;
  const std::string a = dir.write("a.csv", "x,y\n1,2\n");
  const std::string b = dir.write("b.csv", "k,v\np,1\nq,2\n");
  const CliResult r = run_cli({"--column", "k", a, b});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lines(), (Lines{"处理：a.csv", "[ERROR] a.csv: 文件 a.csv 未找到列：k", "处理：b.csv",
                              "[CSV/按列] b.csv -> b__p.csv", "[CSV/按列] b.csv -> b__q.csv",
                              "完成，但有 1 个文件失败（共输出 2 个文件）"}));
}

TEST(Cli, EstimatesEveryModeWithoutWriting) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {{"--mode", "col", "--column", "城市"}, "估算：orders.csv 约 3 份"},
      {{"--mode", "rows", "--rows", "2", "--header-rows", "0"}, "估算：orders.csv 约 3 份"},
      {{"--mode", "rows", "--rows", "2", "--header-rows", "5"}, "估算：orders.csv 约 1 份"},
      {{"--mode", "col_then_rows", "--column", "0", "--rows", "1", "--header-rows", "1"}, "估算：orders.csv 约 4 份"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    std::vector<std::string> args = c.args;
    args.push_back("--estimate");
    args.push_back(dir.write("orders.csv", kOrders));
    const CliResult r = run_cli(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lines(), (Lines{c.line}));
    EXPECT_FALSE(is_folder(dir.file("orders_split")));
  }
}

TEST(Cli, AFailedEstimateGivesAnErrorLineForItsFile) {
  TempDir dir;
  const std::string orders = dir.write("orders.csv", kOrders);
  const std::string other = dir.write("other.csv", "区域\n华北\n");
  const CliResult r = run_cli({"--estimate", "--column", "区域", orders, dir.file("missing.csv"), other});
  EXPECT_EQ(r.status, 1);
  const Lines lines = r.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[ERROR] orders.csv: 未找到列：区域");
  EXPECT_THAT(lines[1], StartsWith("[ERROR] missing.csv: "));
  EXPECT_EQ(lines[2], "估算：other.csv 约 1 份");
}

// --merge NAME: one split of every file, its outputs named after NAME beside the first file.
TEST(Cli, MergesTheFilesIntoOneSplit) {
  TempDir dir;
  const std::string a = dir.write("一月.csv", "区域,金额\n华北,1\n华南,2\n");
  const std::string b = dir.write("sub/二月.csv", "金额,城市,区域\n3,天津,华北\n");
  const CliResult r = run_cli({"--merge", "全年", "--column", "区域", a, b});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string folder = dir.file("全年_split");
  EXPECT_EQ(r.lines(), (Lines{"合并拆分 2 个文件，输出到 " + folder + "（未选输出文件夹，用第一个文件所在的文件夹）",
                              "处理：一月.csv", "处理：二月.csv", "[CSV/按列] 全年 -> 全年__华北.csv",
                              "[CSV/按列] 全年 -> 全年__华南.csv", "完成 ✅（共输出 2 个文件）"}));
  EXPECT_EQ(testing::read_bytes(folder + "/全年__华北.csv"), kBom + "区域,金额,城市\r\n华北,1,\r\n华北,3,天津\r\n");
  EXPECT_EQ(testing::read_bytes(folder + "/全年__华南.csv"), kBom + "区域,金额,城市\r\n华南,2,\r\n");

  // Into the chosen output folder.
  const CliResult chosen = run_cli({"--merge", "全年", "--output-dir", dir.file("out"), "--column", "区域", a, b});
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(chosen.lines().front(), "合并拆分 2 个文件，输出到 " + dir.file("out") + "/全年_split");
  EXPECT_EQ(testing::read_bytes(dir.file("out/全年_split/全年__华南.csv")), kBom + "区域,金额,城市\r\n华南,2,\r\n");

  // One estimate for the merged split, and nothing written.
  TempDir other;
  const std::string c = other.write("c.csv", "区域\n华东\n华北\n");
  const CliResult estimate = run_cli({"--merge=全年", "--column", "区域", "--estimate", a, b, c});
  EXPECT_EQ(estimate.status, 0) << estimate.err;
  EXPECT_EQ(estimate.lines(), (Lines{"估算：全年 约 3 份"}));
  EXPECT_EQ(testing::list_folder(other.path()), (std::vector<std::string>{"c.csv"}));

  // A failing file fails the merged split, which leaves no output.
  TempDir failing;
  const std::string good = failing.write("good.csv", "区域\n华北\n");
  const CliResult failed = run_cli({"--merge", "全年", "--column", "区域", good, failing.file("missing.csv")});
  EXPECT_EQ(failed.status, 1);
  const Lines lines = failed.lines();
  // Delimited text tells its column names before any row is read: the missing file fails first.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[1], StartsWith("[ERROR] missing.csv: "));
  EXPECT_EQ(lines[2], "完成，但有 1 个文件失败（共输出 0 个文件）");
  EXPECT_EQ(testing::list_folder(failing.path()), (std::vector<std::string>{"good.csv"}));
  const CliResult failed_estimate =
      run_cli({"--merge", "全年", "--column", "区域", "--estimate", good, failing.file("missing.csv")});
  EXPECT_EQ(failed_estimate.status, 1);
  EXPECT_THAT(failed_estimate.out, StartsWith("[ERROR] missing.csv: "));
}

// Every mode on each input family, the legacy workbook included.
TEST(Cli, RunsEveryModeOnEveryFamily) {
  const Grid grid{{"区域", "金额"}, {"表头", "0"}, {"华北", "1"}, {"华南", "2"}, {"华北", "3"}};
  struct Case {
    const char* input;
    std::vector<std::string> args;
    Lines lines;
  };
  const Case cases[] = {
      {"s.csv",
       {"--mode", "rows", "--rows", "2"},
       {"[CSV] s.csv -> s_part1_of2.csv", "[CSV] s.csv -> s_part2_of2.csv"}},
      {"s.xlsx",
       {"--mode", "col_then_rows", "--column", "区域", "--rows", "1", "--sheet", "汇总"},
       {"[Excel/按列+按行] s.xlsx -> s__华北_part1_of2.xlsx", "[Excel/按列+按行] s.xlsx -> s__华北_part2_of2.xlsx",
        "[Excel/按列+按行] s.xlsx -> s__华南_part1_of1.xlsx"}},
      {"s.xlsx",
       {"--column", "1", "--sheet", "-1"},
       {"[Excel/按列] s.xlsx -> s__0.xlsx", "[Excel/按列] s.xlsx -> s__1.xlsx", "[Excel/按列] s.xlsx -> s__2.xlsx",
        "[Excel/按列] s.xlsx -> s__3.xlsx"}},
      // The legacy fixture's sheet 类型 holds 北京, 00123 and NA (missing) under 文本.
      {"kinds.xls",
       {"--mode", "col", "--column", "文本", "--sheet", "类型"},
       {"[Excel/按列] kinds.xls -> kinds__00123.xlsx", "[Excel/按列] kinds.xls -> kinds__北京.xlsx",
        "[Excel/按列] kinds.xls -> kinds__空值.xlsx"}},
      {"kinds.xls",
       {"--mode", "rows", "--rows", "1", "--header-rows", "1", "--sheet", "0"},
       {"[Excel] kinds.xls -> kinds_part1_of2.xlsx", "[Excel] kinds.xls -> kinds_part2_of2.xlsx"}},
      {"kinds.xls",
       {"--mode", "col_then_rows", "--column", "0", "--rows", "5", "--header-rows", "0", "--sheet", "类型"},
       {"[Excel/按列+按行] kinds.xls -> kinds__00123_part1_of1.xlsx",
        "[Excel/按列+按行] kinds.xls -> kinds__北京_part1_of1.xlsx",
        "[Excel/按列+按行] kinds.xls -> kinds__空值_part1_of1.xlsx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    TempDir dir;
    std::string input;
    if (std::string(c.input) == "kinds.xls") {
      input = dir.file(c.input);
      std::filesystem::copy_file(fs_path(std::string(TESSALINE_TEST_DATA) + "/xls_cell_kinds.xls"), fs_path(input));
    } else {
      input = write_grid(dir, c.input, grid, SheetSelector::name("汇总"));
    }
    std::vector<std::string> args = c.args;
    args.push_back(input);
    const CliResult r = run_cli(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Lines expected{std::string("处理：") + c.input};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back("完成 ✅（共输出 " + std::to_string(c.lines.size()) + " 个文件）");
    EXPECT_EQ(r.lines(), expected);

    args.insert(args.end() - 1, "--estimate");
    EXPECT_EQ(run_cli(args).lines(),
              (Lines{std::string("估算：") + c.input + " 约 " + std::to_string(c.lines.size()) + " 份"}));
  }
}

// rows data rows of "键,序号,内容": the key cycles through keys values, the content is padded to
// about width bytes and every 97th one holds a quoted comma and line break.
std::string keyed_csv(std::size_t rows, std::size_t keys, std::size_t width) {
  std::string text = "键,序号,内容\n";
  text.reserve(rows * (width + 24) + 64);
  const std::string pad(width, 'x');
  for (std::size_t i = 0; i < rows; ++i) {
    text.append("k").append(std::to_string(i % keys)).append(",").append(std::to_string(i)).append(",");
    if (i % 97 == 0) text.append("\"a,\nb").append(pad).append("\"\n");
    else text.append(pad).append("\n");
  }
  return text;
}

// Splits an input that write_input makes in a folder (returning its path), once freely and once
// with --memory-mb 8 in 96 MB of address space, far below the input's table: both runs must log
// alike and give outputs of the same names whose content same_content finds alike.
void expect_same_split_in_little_address_space(
    const std::vector<std::string>& mode, const std::function<std::string(const TempDir&)>& write_input,
    const std::function<bool(const std::string&, const std::string&)>& same_content) {
  TempDir free_dir, limited_dir;
  std::vector<std::string> args = mode;
  args.push_back(write_input(free_dir));
  const CliResult free_run = run_cli(args);
  ASSERT_EQ(free_run.status, 0) << free_run.out;
  args.back() = write_input(limited_dir);
  args.insert(args.begin(), {"--memory-mb", "8"});
  const CliResult limited = run_cli(args, {{RLIMIT_AS, 96u << 20}});
  ASSERT_EQ(limited.status, 0) << limited.out << limited.err;
  EXPECT_EQ(limited.out, free_run.out);
  const std::string output = stem_of(args.back()) + "_split";
  const std::string free_out = free_dir.file(output), limited_out = limited_dir.file(output);
  const auto names = testing::list_folder(free_out);
  ASSERT_EQ(testing::list_folder(limited_out), names);
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(same_content(join_path(limited_out, name), join_path(free_out, name)));
  }
}

TEST(Cli, ColumnSplitsUnderAnAddressSpaceFarBelowTheFileWriteTheSameBytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit allows";
#endif
  const std::string csv = keyed_csv(1'000'000, 40, 180);  // about 200 MB
  const std::vector<std::string> modes[] = {{"--mode", "col", "--column", "键"},
                                            {"--mode", "col_then_rows", "--column", "0", "--rows", "7000"}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode[1]);
    expect_same_split_in_little_address_space(
        mode, [&](const TempDir& dir) { return dir.write("big.csv", csv); },
        [](const std::string& a, const std::string& b) { return testing::read_bytes(a) == testing::read_bytes(b); });
  }
}

TEST(Cli, WorkbookSplitsUnderAnAddressSpaceFarBelowTheTableWriteTheSameSheets) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit allows";
#endif
  // 40,000 rows of 40 keys and 4,000 bytes each, about 160 MB of table, in a package of a few MB.
  std::string block;
  for (int k = 0; k < 40; ++k) {
    block += "<row><c t=\"inlineStr\"><is><t>k" + std::to_string(k) + "</t></is></c><c t=\"inlineStr\"><is><t>" +
             std::string(4000, static_cast<char>('a' + k % 26)) + "</t></is></c></row>";
  }
  const std::string head =
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
      R"(<row><c t="inlineStr"><is><t>键</t></is></c><c t="inlineStr"><is><t>内容</t></is></c></row>)";
  testing::WorkbookSpec spec;
  spec.sheets = {{"表", "", "", "worksheet"}};
  const testing::XlsxBuilder book = testing::make_workbook(spec).repeated_part("xl/worksheets/sheet1.xml", head, block,
                                                                               1000, "</sheetData></worksheet>");
  const std::vector<std::string> modes[] = {{"--mode", "col", "--column", "键"},
                                            {"--mode", "col_then_rows", "--column", "0", "--rows", "300"},
                                            {"--mode", "rows", "--rows", "300"}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode[1]);
    // Written workbooks differ in their time of writing, so their sheets are compared.
    expect_same_split_in_little_address_space(
        mode,
        [&](const TempDir& dir) {
          book.write(dir.file("big.xlsx"));
          return dir.file("big.xlsx");
        },
        [](const std::string& a, const std::string& b) {
          ZipArchive x(a, file_name_of(a)), y(b, file_name_of(b));
          return x.read_all("xl/worksheets/sheet1.xml") == y.read_all("xl/worksheets/sheet1.xml");
        });
  }
}

TEST(Cli, AHundredThousandValuesSplitUnderALowOpenFileLimit) {
  TempDir dir;
  const std::string input = dir.write("many.csv", keyed_csv(100'000, 100'000, 8));
  const CliResult r = run_cli({"--memory-mb", "1", "--mode", "col", "--column", "键", input}, {{RLIMIT_NOFILE, 256}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines().back(), "完成 ✅（共输出 100000 个文件）");
  const auto names = testing::list_folder(dir.file("many_split"));
  EXPECT_EQ(names.size(), 100'000u);
  EXPECT_TRUE(temp_files_in(dir.file("many_split")).empty());
  EXPECT_EQ(testing::read_bytes(dir.file("many_split/many__k99999.csv")),
            std::string(kBom) + "键,序号,内容\r\nk99999,99999,xxxxxxxx\r\n");
}

TEST(Cli, AFailureWhileSpillingLeavesNoOutputAndNoTemporaryFile) {
  struct Case {
    const char* name;
    bool folder_exists;  // the output folder was there before, holding one file of its own
  };
  const Case cases[] = {{"fresh folder", false}, {"existing folder", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Two values of about 3 MB each: their temporary files outgrow a 1 MB file-size limit.
    const std::string input = dir.write("big.csv", keyed_csv(60'000, 2, 100));
    if (c.folder_exists) dir.write("big_split/keep.txt", "mine");
    const CliResult r =
        run_cli({"--memory-mb", "1", "--mode", "col", "--column", "键", input}, {{RLIMIT_FSIZE, 1u << 20}});
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.lines().size(), 2u);
    EXPECT_THAT(r.lines()[1], ::testing::MatchesRegex("\\[ERROR\\] big\\.csv: 写入临时文件 .*/big_split/"
                                                      "\\.tessaline-[^/]+-[0-9]+-[0-9]+\\.tmp 失败：文件过大"));
    if (c.folder_exists) EXPECT_EQ(testing::list_folder(dir.file("big_split")), std::vector<std::string>{"keep.txt"});
    else EXPECT_FALSE(is_folder(dir.file("big_split")));
  }
}

// A run of the program that a test ends at a moment it chooses. Its standard output is a pipe of
// one page, so that the program waits once it has logged a few outputs the test has not read.
class EndedRun {
 public:
  explicit EndedRun(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    fcntl(fds[0], F_SETPIPE_SZ, 4096);
    std::vector<char*> argv{const_cast<char*>(TESSALINE_CLI_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      if (dup2(fds[1], 1) < 0 || dup2(null, 2) < 0) _exit(127);
      // The ending signals as a shell leaves them to a program it starts.
      for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
      execve(TESSALINE_CLI_BINARY, argv.data(), environ);
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  EndedRun(const EndedRun&) = delete;
  EndedRun& operator=(const EndedRun&) = delete;
  ~EndedRun() {
    if (out_ >= 0) close(out_);
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0 && out_ >= 0; }
  // Reads the output until it holds count lines; false when it ends before.
  bool read_lines(std::size_t count) {
    char c;
    while (lines_ < count && read(out_, &c, 1) == 1)
      if (c == '\n') ++lines_;
    return lines_ >= count;
  }
  // Closes the reading end of the output, as `| head -1` does once it has its line.
  void close_output() {
    close(out_);
    out_ = -1;
  }
  // True while the program has not ended.
  bool running() {
    int status = 0;
    if (ended_ || waitpid(pid_, &status, WNOHANG) != pid_) return !ended_;
    ended_ = true;
    status_ = status;
    return false;
  }
  // Sends sig and gives the wait status.
  int end_with(int sig) {
    if (running()) kill(pid_, sig);
    return wait();
  }
  int wait() {
    if (!ended_ && waitpid(pid_, &status_, 0) == pid_) ended_ = true;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::size_t lines_ = 0;
  bool ended_ = false;
  int status_ = -1;
};

// The names in a folder and below it that mark temporary files.
std::vector<std::string> temporary_names_below(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(fs_path(folder), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename().string().starts_with(".tessaline-")) found.push_back(it->path().string());
  return found;
}

std::size_t temporary_count(const std::string& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(fs_path(folder), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    if (it->path().filename().string().starts_with(".tessaline-")) ++n;
  return n;
}

// Whether two outputs of one name hold the same rows: CSV bytes alike, workbook sheets alike (a
// written workbook carries its time of writing).
bool same_output(const std::string& a, const std::string& b) {
  if (!a.ends_with(".xlsx")) return testing::read_bytes(a) == testing::read_bytes(b);
  try {
    ZipArchive x(a, file_name_of(a)), y(b, file_name_of(b));
    return x.read_all("xl/worksheets/sheet1.xml") == y.read_all("xl/worksheets/sheet1.xml");
  } catch (const std::exception&) {
    return false;
  }
}

// A column split far over --memory-mb 1, ended by a signal at several moments: while its rows
// spill to temporary files, and while its outputs are being placed. Nothing temporary stays; every
// file under an output's name is the output a whole run writes; an output folder the run made and
// wrote nothing into is gone.
TEST(Cli, AnEndingSignalLeavesNoTemporaryFileAndOnlyCompleteOutputs) {
  struct Input {
    const char* name;
    std::function<std::string(const TempDir&)> write;  // writes the input, gives its path
    std::vector<std::string> modes[2];
  };
  // 500 values in about 4 MB of text; 100 values in a sheet of about 3 MB of cells.
  const std::string csv = keyed_csv(60'000, 500, 60);
  std::string block;
  for (int k = 0; k < 100; ++k) {
    block += "<row><c t=\"inlineStr\"><is><t>k" + std::to_string(k) + "</t></is></c><c t=\"inlineStr\"><is><t>" +
             std::string(200, static_cast<char>('a' + k % 26)) + "</t></is></c></row>";
  }
  testing::WorkbookSpec spec;
  spec.sheets = {{"表", "", "", "worksheet"}};
  const testing::XlsxBuilder book = testing::make_workbook(spec).repeated_part(
      "xl/worksheets/sheet1.xml",
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
      R"(<row><c t="inlineStr"><is><t>键</t></is></c><c t="inlineStr"><is><t>内容</t></is></c></row>)",
      block, 150, "</sheetData></worksheet>");
  const Input inputs[] = {
      {"big.csv",
       [&](const TempDir& dir) { return dir.write("big.csv", csv); },
       {{"--mode", "col", "--column", "键"}, {"--mode", "col_then_rows", "--column", "0", "--rows", "50"}}},
      {"big.xlsx",
       [&](const TempDir& dir) {
         book.write(dir.file("big.xlsx"));
         return dir.file("big.xlsx");
       },
       {{"--mode", "col", "--column", "键"}, {"--mode", "col_then_rows", "--column", "0", "--rows", "100"}}},
  };
  struct Moment {
    const char* name;
    int signal;
    std::size_t temporaries;  // the signal comes once the output folder holds this many temporary files
    std::size_t lines;        // and the program has logged this many lines
  };
  const Moment moments[] = {
      {"first spill file", SIGTERM, 1, 1},         {"amid spilling", SIGTERM, 50, 1},
      {"amid spilling, Ctrl+C", SIGINT, 80, 1},    {"amid the outputs", SIGTERM, 0, 6},
      {"amid the outputs, hang-up", SIGHUP, 0, 6},
  };
  for (const auto& input : inputs) {
    for (const auto& mode : input.modes) {
      SCOPED_TRACE(std::string(input.name) + " " + mode[1]);
      TempDir whole;
      std::vector<std::string> args = mode;
      args.insert(args.begin(), {"--memory-mb", "1"});
      args.push_back(input.write(whole));
      const CliResult r = run_cli(args);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string output = stem_of(input.name) + "_split";
      for (const auto& moment : moments) {
        SCOPED_TRACE(moment.name);
        TempDir dir;
        args.back() = input.write(dir);
        EndedRun run(args);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.read_lines(moment.lines));
        for (int i = 0; i < 100'000 && temporary_count(dir.file(output)) < moment.temporaries && run.running(); ++i)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        const int status = run.end_with(moment.signal);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == moment.signal) << "the run ended before the signal";
        EXPECT_EQ(temporary_names_below(dir.path()), std::vector<std::string>{});
        if (is_folder(dir.file(output))) {
          const auto names = testing::list_folder(dir.file(output));
          EXPECT_FALSE(names.empty()) << "an output folder the run made and wrote nothing into stays";
          for (const auto& name : names) {
            if (name.starts_with(".tessaline-")) continue;  // counted above
            SCOPED_TRACE(name);
            EXPECT_TRUE(same_output(dir.file(output + "/" + name), whole.file(output + "/" + name)));
          }
        }
      }
      // `| head -1`: the program's next line after the first finds the pipe closed.
      SCOPED_TRACE("closed output");
      TempDir dir;
      args.back() = input.write(dir);
      EndedRun run(args);
      ASSERT_TRUE(run.started());
      ASSERT_TRUE(run.read_lines(1));
      run.close_output();
      const int status = run.wait();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE);
      EXPECT_EQ(temporary_names_below(dir.path()), std::vector<std::string>{});
      if (is_folder(dir.file(output))) {
        EXPECT_FALSE(testing::list_folder(dir.file(output)).empty());
      }
    }
  }
}

// A workbook output that cannot hold a control character fails as it always has, but nothing of it
// stands under its name: the folder holds exactly the complete outputs before it, and the summary
// counts them.
TEST(Cli, AWorkbookOutputWithAControlCharacterLeavesOnlyTheOutputsBeforeIt) {
  // Four groups of one row each; the third holds U+0007 (written as the format's escape).
  std::string data = testing::row(1, testing::inline_cell("A1", "键") + testing::inline_cell("B1", "值"));
  const char* const keys[] = {"a", "b", "c", "d"};
  const char* const values[] = {"1", "2", "x_x0007_y", "4"};
  for (int r = 0; r < 4; ++r) {
    const std::string n = std::to_string(r + 2);
    data += testing::row(r + 2, testing::inline_cell("A" + n, keys[r]) + testing::inline_cell("B" + n, values[r]));
  }
  testing::SheetSpec sheet;
  sheet.name = "Sheet1";
  sheet.sheet_data = data;
  testing::WorkbookSpec spec;
  spec.sheets.push_back(sheet);
  struct Case {
    std::vector<std::string> args;
    const char* tag;
    std::vector<std::string> outputs;  // in order; the failing one is last
  };
  const Case cases[] = {
      {{"--mode", "col", "--column", "键"}, "[Excel/按列]", {"t__a.xlsx", "t__b.xlsx", "t__c.xlsx"}},
      {{"--mode", "rows", "--rows", "1", "--header-rows", "0"},
       "[Excel]",
       {"t_part1_of4.xlsx", "t_part2_of4.xlsx", "t_part3_of4.xlsx"}},
      {{"--mode", "col_then_rows", "--column", "键", "--rows", "1", "--header-rows", "0"},
       "[Excel/按列+按行]",
       {"t__a_part1_of1.xlsx", "t__b_part1_of1.xlsx", "t__c_part1_of1.xlsx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    TempDir dir;
    testing::make_workbook(spec).write(dir.file("t.xlsx"));
    std::vector<std::string> args = c.args;
    args.push_back(dir.file("t.xlsx"));
    const CliResult r = run_cli(args);
    EXPECT_EQ(r.status, 1);
    const std::string failing = dir.file("t_split/" + c.outputs.back());
    EXPECT_EQ(r.lines(),
              (Lines{"处理：t.xlsx", std::string(c.tag) + " t.xlsx -> " + c.outputs[0],
                     std::string(c.tag) + " t.xlsx -> " + c.outputs[1],
                     "[ERROR] t.xlsx: 写入工作簿 " + failing + " 失败：单元格 B2 含有无法写入工作簿的控制字符 U+0007",
                     "完成，但有 1 个文件失败（共输出 2 个文件）"}));
    EXPECT_EQ(testing::list_folder(dir.file("t_split")), (std::vector<std::string>{c.outputs[0], c.outputs[1]}));
    EXPECT_EQ(read_grid(dir.file("t_split/" + c.outputs[0])), (Grid{{"键", "值"}, {"a", "1"}}));
    EXPECT_EQ(read_grid(dir.file("t_split/" + c.outputs[1])), (Grid{{"键", "值"}, {"b", "2"}}));
  }
}

// A split that fails after some outputs (here on a file-size limit, as on a full disk) ends with a
// summary that counts the outputs that stand.
TEST(Cli, TheSummaryCountsTheOutputsThatStandAfterAFailure) {
  // Rows of the keys a, b, c, d; c's row is over the limit of one output.
  const std::string big(1u << 20, 'x');
  const std::string csv = "键,值\na,1\nb,2\nc," + big + "\nd,4\n";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> outputs;  // that stand
  };
  const Case cases[] = {
      {{"--mode", "col", "--column", "键"}, {"t__a.csv", "t__b.csv"}},
      {{"--mode", "rows", "--rows", "1", "--header-rows", "0"}, {"t_part1_of4.csv", "t_part2_of4.csv"}},
      {{"--mode", "col_then_rows", "--column", "0", "--rows", "1", "--header-rows", "0"},
       {"t__a_part1_of1.csv", "t__b_part1_of1.csv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    TempDir dir;
    std::vector<std::string> args = c.args;
    args.push_back(dir.write("t.csv", csv));
    const CliResult r = run_cli(args, {{RLIMIT_FSIZE, 512u << 10}});
    EXPECT_EQ(r.status, 1);
    const Lines lines = r.lines();
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_THAT(lines[3], StartsWith("[ERROR] t.csv: "));
    EXPECT_EQ(lines[4], "完成，但有 1 个文件失败（共输出 2 个文件）");
    EXPECT_EQ(testing::list_folder(dir.file("t_split")), c.outputs);
  }
}

TEST(Cli, RefusesBadOutputOptionsWithExitStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* problem;
  };
  const Case cases[] = {
      {{"--column", "k", "--format", "pdf"}, "未知输出格式：pdf（可用 csv 或 xlsx）"},
      {{"--column", "k", "--format", "CSV"}, "未知输出格式：CSV（可用 csv 或 xlsx）"},
      {{"--column", "k", "--output-dir", ""}, "--output-dir 的取值不能为空"},
      {{"--column", "k", "--output-dir=\xFF"}, "--output-dir 的取值不是有效的 UTF-8 文本"},
      {{"--column", "k", "--column", "\u3000 "}, "--column 的取值不能为空"},
      {{"--column", "k", "--column", "\xE5\x9F"}, "--column 的取值不是有效的 UTF-8 文本"},
      // The first --column is the split column, which the column modes need.
      {{"--column", "", "--column", "k"}, "请用 --column 指定拆分列（列名或索引）"},
      {{"--column", "k", "--format"}, "选项 --format 缺少取值"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    TempDir dir;
    std::vector<std::string> args = c.args;
    if (args.back() != "--format") args.push_back(dir.write("a.csv", "k,v\nx,1\n"));
    const CliResult r = run_cli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith(std::string("tessaline-cli：") + c.problem + "\n\n用法：tessaline-cli"));
  }
  const std::string usage = run_cli({"--help"}).out;
  for (const char* option : {"\n  --output-dir DIR ", "\n  --format csv|xlsx ", "--column 列名或索引]..."}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

TEST(Cli, AppliesTheOutputOptions) {
  const std::string sales =
      "区域,城市,金额\n华北,北京,1\n华南,广州,2\n,北京,3\n华北,,4\nA/B,x,5\na_b,x,6\n华北,北京,7\n";
  struct Case {
    std::vector<std::string> args;  // "{out}" stands for a folder of the test's
    Lines lines;
    std::vector<std::string> files;  // below the output folder, "{name}_split" included
    const char* estimate;
  };
  const Case cases[] = {
      {{"--column", "区域", "--column", "1"},
       {"[CSV/按列] s.csv -> s__A_B_x.csv", "[CSV/按列] s.csv -> s__a_b_x (2).csv",
        "[CSV/按列] s.csv -> s__华北_北京.csv", "[CSV/按列] s.csv -> s__华北_空值.csv",
        "[CSV/按列] s.csv -> s__华南_广州.csv", "[CSV/按列] s.csv -> s__空值_北京.csv"},
       {"s_split/s__A_B_x.csv", "s_split/s__a_b_x (2).csv", "s_split/s__华北_北京.csv", "s_split/s__华北_空值.csv",
        "s_split/s__华南_广州.csv", "s_split/s__空值_北京.csv"},
       "约 6 份"},
      {{"--mode", "col_then_rows", "--column", "区域", "--column", "城市", "--rows", "1", "--header-rows", "0",
        "--format", "xlsx", "--output-dir", "{out}/新"},
       {"[Excel/按列+按行] s.csv -> s__A_B_x_part1_of1.xlsx", "[Excel/按列+按行] s.csv -> s__a_b_x (2)_part1_of1.xlsx",
        "[Excel/按列+按行] s.csv -> s__华北_北京_part1_of2.xlsx",
        "[Excel/按列+按行] s.csv -> s__华北_北京_part2_of2.xlsx",
        "[Excel/按列+按行] s.csv -> s__华北_空值_part1_of1.xlsx",
        "[Excel/按列+按行] s.csv -> s__华南_广州_part1_of1.xlsx",
        "[Excel/按列+按行] s.csv -> s__空值_北京_part1_of1.xlsx"},
       {"新/s_split/s__A_B_x_part1_of1.xlsx", "新/s_split/s__a_b_x (2)_part1_of1.xlsx",
        "新/s_split/s__华北_北京_part1_of2.xlsx", "新/s_split/s__华北_北京_part2_of2.xlsx",
        "新/s_split/s__华北_空值_part1_of1.xlsx", "新/s_split/s__华南_广州_part1_of1.xlsx",
        "新/s_split/s__空值_北京_part1_of1.xlsx"},
       "约 7 份"},
      {{"--mode", "rows", "--rows", "4", "--format", "csv", "--output-dir={out}"},
       {"[CSV] s.csv -> s_part1_of2.csv", "[CSV] s.csv -> s_part2_of2.csv"},
       {"s_split/s_part1_of2.csv", "s_split/s_part2_of2.csv"},
       "约 2 份"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    TempDir dir;
    const std::string input = dir.write("in/s.csv", sales);
    std::vector<std::string> args;
    std::string out_root = dir.file("in");
    for (std::string a : c.args) {
      if (const auto at = a.find("{out}"); at != std::string::npos) {
        a.replace(at, 5, dir.file("out"));
        out_root = dir.file("out");
      }
      args.push_back(a);
    }
    args.push_back(input);
    const CliResult r = run_cli(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // With an output folder, the first line names the input's folder in it.
    Lines expected{out_root == dir.file("in")
                       ? "处理：s.csv"
                       : "处理：s.csv（输出到 " + parent_of(join_path(out_root, c.files.front())) + "）"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back("完成 ✅（共输出 " + std::to_string(c.lines.size()) + " 个文件）");
    EXPECT_EQ(r.lines(), expected);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(fs_path(out_root)))
      if (e.is_regular_file() && e.path() != fs_path(input))
        files.push_back(utf8_path(std::filesystem::relative(e.path(), fs_path(out_root))));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files);

    args.insert(args.end() - 1, "--estimate");
    EXPECT_EQ(run_cli(args).lines(), (Lines{std::string("估算：s.csv ") + c.estimate}));
  }
  // Byte for byte as the CSV outputs beside the input are.
  TempDir dir;
  const CliResult r =
      run_cli({"--column", "区域", "--column", "城市", "--output-dir", dir.file("out"), dir.write("s.csv", sales)});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(testing::read_bytes(dir.file("out/s_split/s__华北_北京.csv")),
            kBom + "区域,城市,金额\r\n华北,北京,1\r\n华北,北京,7\r\n");
}

// The same stem from two folders into one output folder: each input's outputs go into a folder
// named after its own folder, in either order, and its first line names it; a folder that cannot
// be made fails each file with the system's message.
TEST(Cli, InputsOfOneStemKeepApartInTheOutputFolder) {
  TempDir dir;
  const std::string a = dir.write("一月/orders.csv", kOrders);
  const std::string b = dir.write("二月/orders.csv", "城市,金额\n北京,1\n");
  const std::string first = dir.file("out/orders (一月)_split"), second = dir.file("out/orders (二月)_split");
  const Lines a_lines{"处理：orders.csv（输出到 " + first + "）", "[CSV/按列] orders.csv -> orders__上海.csv",
                      "[CSV/按列] orders.csv -> orders__北京.csv", "[CSV/按列] orders.csv -> orders__空值.csv"};
  const Lines b_lines{"处理：orders.csv（输出到 " + second + "）", "[CSV/按列] orders.csv -> orders__北京.csv"};
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "in order");
    std::filesystem::remove_all(fs_path(dir.file("out")));
    const CliResult r =
        run_cli({"--column", "城市", "--output-dir", dir.file("out"), reversed ? b : a, reversed ? a : b});
    EXPECT_EQ(r.status, 0);
    Lines expected = reversed ? b_lines : a_lines;
    for (const std::string& line : reversed ? a_lines : b_lines) expected.push_back(line);
    expected.push_back("完成 ✅（共输出 4 个文件）");
    EXPECT_EQ(r.lines(), expected);
    EXPECT_EQ(testing::list_folder(first),
              (std::vector<std::string>{"orders__上海.csv", "orders__北京.csv", "orders__空值.csv"}));
    EXPECT_EQ(testing::read_bytes(join_path(first, "orders__北京.csv")), kBom + "城市,金额\r\n北京,10\r\n北京,30\r\n");
    EXPECT_EQ(testing::list_folder(second), (std::vector<std::string>{"orders__北京.csv"}));
    EXPECT_EQ(testing::read_bytes(join_path(second, "orders__北京.csv")), kBom + "城市,金额\r\n北京,1\r\n");
  }

  const std::string taken = dir.write("taken", "");
  const CliResult failed = run_cli({"--column", "城市", "--output-dir", taken, a, b});
  EXPECT_EQ(failed.status, 1);
  const Lines lines = failed.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[1], StartsWith("[ERROR] orders.csv: 无法创建文件夹 " + taken + "/orders (一月)_split："));
  EXPECT_THAT(lines[3], StartsWith("[ERROR] orders.csv: 无法创建文件夹 " + taken + "/orders (二月)_split："));
  EXPECT_EQ(lines[4], "完成，但有 2 个文件失败（共输出 0 个文件）");
}

// A file listed again under another spelling, or through a link, is split once, at its first
// place, and standard error says which entries were left out; the log is that of the file alone.
TEST(Cli, AFileListedTwiceIsSplitOnce) {
  TempDir dir;
  const std::string a = dir.write("in/a.csv", kOrders);
  const std::string again = dir.file("in/./a.csv");
  const std::string link = dir.file("link.csv");
  std::filesystem::create_symlink(fs_path(a), fs_path(link));
  const std::string note = "tessaline-cli：" + again + " 与 " + a + " 是同一个文件，只处理一次\n" + "tessaline-cli：" +
                           link + " 与 " + a + " 是同一个文件，只处理一次\n";
  const CliResult once = run_cli({"--column", "城市", a});
  const CliResult twice = run_cli({"--column", "城市", a, again, link});
  EXPECT_EQ(twice.status, 0);
  EXPECT_EQ(twice.out, once.out);
  EXPECT_EQ(twice.err, note);
  EXPECT_EQ(testing::list_folder(dir.file("in/a_split")),
            (std::vector<std::string>{"a__上海.csv", "a__北京.csv", "a__空值.csv"}));
  // Merged, every row comes once.
  const CliResult merged = run_cli({"--merge", "全年", "--column", "城市", a, again, link});
  EXPECT_EQ(merged.status, 0);
  EXPECT_EQ(merged.err, note);
  EXPECT_EQ(merged.lines().front(),
            "合并拆分 1 个文件，输出到 " + dir.file("in/全年_split") + "（未选输出文件夹，用第一个文件所在的文件夹）");
  EXPECT_EQ(testing::read_bytes(dir.file("in/全年_split/全年__北京.csv")),
            kBom + "城市,金额\r\n北京,10\r\n北京,30\r\n");
  // The estimate counts the file once too.
  EXPECT_EQ(run_cli({"--estimate", "--column", "城市", a, again}).lines(), (Lines{"估算：a.csv 约 3 份"}));
}

// A signal amid spilling into a chosen output folder leaves no temporary file there either.
TEST(Cli, AnEndingSignalLeavesNoTemporaryFileInTheOutputFolder) {
  TempDir dir;
  const std::string input = dir.write("in/big.csv", keyed_csv(60'000, 500, 60));
  EndedRun run({"--memory-mb", "1", "--column", "键", "--column", "0", "--format", "xlsx", "--output-dir",
                dir.file("out"), input});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.read_lines(1));
  for (int i = 0; i < 100'000 && temporary_count(dir.file("out/big_split")) < 20 && run.running(); ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const int status = run.end_with(SIGTERM);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "the run ended before the signal";
  EXPECT_EQ(temporary_names_below(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(testing::list_folder(dir.file("in")), std::vector<std::string>{"big.csv"});
}

}  // namespace
}  // namespace tessaline
