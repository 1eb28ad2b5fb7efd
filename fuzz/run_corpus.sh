#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in
# their own build folder and runs each once over its saved corpus in fuzz/corpus/<target>/: every
# input that once crashed, hung or leaked is kept there, so a regression fails this script.
# This is no timed fuzzing run; for that, start a target by hand, for instance:
#   build-fuzz-corpus/fuzz/csv_fuzzer -max_len=4096 -timeout=10 -rss_limit_mb=2048 WORKDIR fuzz/corpus/csv_fuzzer
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz-corpus}"
targets=(csv_fuzzer xlsx_fuzzer xls_fuzzer writer_fuzzer merged_fuzzer)

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALINE_FUZZ=ON -DTESSALINE_BUILD_TESTS=OFF \
  -DTESSALINE_BUILD_GUI=OFF -DTESSALINE_BUILD_BENCH=OFF -DTESSALINE_WERROR="${TESSALINE_WERROR:-OFF}" >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

failed=0
for t in "${targets[@]}"; do
  corpus="$root/fuzz/corpus/$t"
  count=$(find "$corpus" -type f | wc -l)
  # Inputs are passed one by one so that each runs exactly once, in a fresh state.
  if (cd "$build" && find "$corpus" -type f -print0 | xargs -0 "./fuzz/$t" -timeout=10 -rss_limit_mb=2048 \
        >"$build/$t.log" 2>&1); then
    echo "$t: $count 个语料文件全部通过"
  else
    echo "$t: 失败，详见 $build/$t.log" >&2
    tail -n 40 "$build/$t.log" >&2
    failed=1
  fi
done
exit "$failed"
