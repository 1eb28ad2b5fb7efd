#!/usr/bin/env bash
# Builds the tests with the compilers' sanitizers, each set in its own build folder, and runs them
# (scripts/test.sh runs this; it also runs alone after scripts/setup.sh):
#   build-asan/  the engine and tessaline-cli tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   build-tsan/  the splits, the workbook reader, the run queue and the window's worker runs under
#                ThreadSanitizer (the window's inside Xvfb)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
werror="${TESSALINE_WERROR:-OFF}"

configure() {
  local build="$1"; shift
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSALINE_WERROR="$werror" \
    -DTESSALINE_BUILD_BENCH=OFF "$@" >/dev/null
}

export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

asan="${ASAN_BUILD_DIR:-$root/build-asan}"
configure "$asan" -DTESSALINE_SANITIZE=address,undefined -DTESSALINE_BUILD_GUI=OFF
cmake --build "$asan" -j "$jobs"
# The hundred-thousand-file split checks open-file limits, not memory safety: it runs in the main
# build, and under the sanitizers it would take minutes of file creation alone.
(cd "$asan" && ctest --output-on-failure -j "$jobs" -E 'AHundredThousandValues')

# Only the tests that run threads: the worker of the window, the splits, which write workbook
# outputs on two threads, and the workbook reader, which scans a sheet beside inflating it (its
# parts of gigabytes left out: under ThreadSanitizer they take many minutes and add no thread). The
# whole window suite under ThreadSanitizer would add minutes and no thread.
tsan="${TSAN_BUILD_DIR:-$root/build-tsan}"
tsan_tests=(app_run_control_test app_window_test)
tsan_engine_tests=(engine_input_split_test engine_spill_test engine_split_test engine_split_rows_test engine_split_col_rows_test
  engine_dispatch_test engine_batch_test engine_xlsx_test)
configure "$tsan" -DTESSALINE_SANITIZE=thread -DTESSALINE_BUILD_GUI=ON
cmake --build "$tsan" -j "$jobs" --target "${tsan_tests[@]}" "${tsan_engine_tests[@]}"
for t in "${tsan_engine_tests[@]}"; do
  "$tsan/tests/$t" --gtest_brief=1 \
    --gtest_filter=-XlsxReader.ReadsLongTextRuns*:XlsxReader.ReadsPartsOfAnySize:XlsxReader.RefusesDeepNesting*
done
for t in "${tsan_tests[@]}"; do
  xvfb-run -a -s "-screen 0 1280x1024x24" "$tsan/tests/app/$t" --gtest_brief=1
done
