// Writes a realistic orders CSV of about the given size (UTF-8, 8 columns, CR LF line ends,
// mixed quoting, 50 cities in the column 城市) and prints its data-row count.
//
//   bench_gen_csv OUT.csv SIZE_MB [SEED]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gen_rows.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT.csv SIZE_MB [SEED]\n", argv[0]);
    return 2;
  }
  const unsigned long long target = std::strtoull(argv[2], nullptr, 10) * 1024ULL * 1024ULL;
  const unsigned long long seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20240101ULL;
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  tessaline_bench::OrderSource src(seed);
  std::string buf;
  buf.reserve(9u << 20);
  buf.append(tessaline_bench::CSV_HEADER);
  unsigned long long written = 0, rows = 0;
  while (written + buf.size() < target) {
    tessaline_bench::append_csv_row(buf, src);
    ++rows;
    if (buf.size() >= (8u << 20)) {
      if (std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) {
        std::perror(argv[1]);
        return 1;
      }
      written += buf.size();
      buf.clear();
    }
  }
  if (std::fwrite(buf.data(), 1, buf.size(), f) != buf.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%llu\n", rows);
  return 0;
}
