// Micro-benchmarks of the engine's hot paths on generated order records: decoding checks, the
// CSV reader in its whole and counting forms, and the CSV writer. The side-by-side comparison
// with other tools on large files is bench/run.sh.
//
//   engine_bench [--benchmark_filter=REGEX]   (ENGINE_BENCH_MB sets the input size, default 64)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/gen_rows.h"
#include "engine/delimited/csv_reader.h"
#include "engine/delimited/csv_writer.h"
#include "engine/base/encoding.h"
#include "engine/base/naming.h"
#include "engine/base/table.h"

namespace {

// Unset gives 64. Text that is not a number parses as 0, which leaves the generated CSV with its
// header alone.
std::size_t input_mb() {
  const char* v = std::getenv("ENGINE_BENCH_MB");
  return v ? static_cast<std::size_t>(std::strtoul(v, nullptr, 10)) : 64;
}

// The generated CSV text, built once.
const std::string& csv_text() {
  static const std::string text = [] {
    std::string s(tessaline_bench::CSV_HEADER);
    // The loop stops at the first row that reaches the target, so the text can run slightly past
    // it; the extra 4096 bytes leave room for that last row without a reallocation.
    s.reserve(input_mb() * 1024 * 1024 + 4096);
    tessaline_bench::OrderSource src;
    while (s.size() < input_mb() * 1024 * 1024) tessaline_bench::append_csv_row(s, src);
    return s;
  }();
  return text;
}

// The same text as a file, written once and removed at exit.
const std::string& csv_file() {
  static const std::string path = [] {
    auto p = std::filesystem::temp_directory_path() / "tessaline_engine_bench.csv";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path is handed out.
    std::ofstream(p, std::ios::binary).write(csv_text().data(), static_cast<std::streamsize>(csv_text().size()));
    // atexit takes a plain function pointer, so the lambda cannot capture the path and builds it
    // again; the two file names must stay the same.
    std::atexit([] { std::remove((std::filesystem::temp_directory_path() / "tessaline_engine_bench.csv").c_str()); });
    return p.string();
  }();
  return path;
}

// Values that all clean to one label ("a/b/c", "a?b:c", …): every later one needs a " (k)".
void BM_CollidingLabels(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    // A new registry in each iteration makes the collisions start from none every time.
    tessaline::LabelRegistry labels;
    for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(labels.claim(tessaline::clean_filename("?/*:<")));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
// The sizes double so that the growth shows: linear cost doubles the time at each step, quadratic
// cost makes it four times as long.
BENCHMARK(BM_CollidingLabels)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_ValidateUtf8(benchmark::State& state) {
  // Fetched before the loop, so that generating the text on first use is not timed.
  const std::string& s = csv_text();
  for (auto _ : state) {
    auto step = tessaline::validate_utf8(s, true);
    benchmark::DoNotOptimize(step);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ValidateUtf8)->Unit(benchmark::kMillisecond);

void BM_PickCsvEncoding(benchmark::State& state) {
  const std::string& path = csv_file();
  for (auto _ : state) benchmark::DoNotOptimize(tessaline::pick_csv_encoding(path));
}
BENCHMARK(BM_PickCsvEncoding)->Unit(benchmark::kMillisecond);

void BM_CountCsvRows(benchmark::State& state) {
  const std::string& path = csv_file();
  for (auto _ : state) benchmark::DoNotOptimize(tessaline::count_csv_rows(path, "utf-8", 0));
  // The file is written in binary from this text, so the text's size is also the file's.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * csv_text().size()));
}
BENCHMARK(BM_CountCsvRows)->Unit(benchmark::kMillisecond);

void BM_CsvReadWhole(benchmark::State& state) {
  const std::string& path = csv_file();
  std::size_t stored = 0;
  for (auto _ : state) {
    // The table lives for one iteration, so the time includes freeing it as well as reading.
    tessaline::Table t = tessaline::csv_read(path, "utf-8");
    stored = t.stored_bytes();
    benchmark::DoNotOptimize(t.row_count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * csv_text().size()));
  // Memory cost of the table relative to the CSV: 96 MB stored for a 64 MB input would show as
  // 1.5.
  state.counters["table_bytes_per_input_byte"] = static_cast<double>(stored) / static_cast<double>(csv_text().size());
}
BENCHMARK(BM_CsvReadWhole)->Unit(benchmark::kMillisecond);

void BM_CsvReadChunked(benchmark::State& state) {
  const std::string& path = csv_file();
  for (auto _ : state) {
    std::size_t rows = 0;
    // Reads the same file as BM_CsvReadWhole, but the callback only adds up row counts and keeps
    // no chunk.
    tessaline::csv_read(path, "utf-8", tessaline::ChunkedForm{0, 100000},
                        [&](tessaline::Table& chunk) { rows += chunk.row_count(); });
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * csv_text().size()));
}
BENCHMARK(BM_CsvReadChunked)->Unit(benchmark::kMillisecond);

void BM_CsvWrite(benchmark::State& state) {
  // Read once before the loop, so only the writing is timed.
  const tessaline::Table table = tessaline::csv_read(csv_file(), "utf-8");
  const auto out = (std::filesystem::temp_directory_path() / "tessaline_engine_bench_out.csv").string();
  for (auto _ : state) tessaline::csv_write(table, out);
  std::remove(out.c_str());
  // The rate is based on the size of the CSV that was read, not on the bytes written, which keeps
  // it comparable with the reading benchmarks.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * csv_text().size()));
}
BENCHMARK(BM_CsvWrite)->Unit(benchmark::kMillisecond);

void BM_TableBuild(benchmark::State& state) {
  // 1M rows x 8 short cells, as a reader adds them.
  for (auto _ : state) {
    // Each row below must add exactly one cell or missing value for each of these eight names
    // before end_row; e and h are the missing ones.
    tessaline::Table t(tessaline::make_unique_names(std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
    for (int r = 0; r < 1000000; ++r) {
      t.add_cell("SO202400000001");
      t.add_cell("2024-01-01 00:00:00");
      t.add_cell("上海");
      t.add_cell("张伟");
      t.add_missing();
      t.add_cell("3");
      t.add_cell("123.45");
      t.add_missing();
      t.end_row();
    }
    benchmark::DoNotOptimize(t.row_count());
  }
  // 1,000,000 rows of 8 cells, the missing ones counted too; change this together with the loop or
  // the columns.
  state.SetItemsProcessed(state.iterations() * 8000000);
}
BENCHMARK(BM_TableBuild)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
