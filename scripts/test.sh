#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Every build of this script treats warnings as errors.
export TESSALINE_WERROR=ON
"$root/scripts/setup.sh"
build="${BUILD_DIR:-$root/build}"
# The desktop tests need a display; xvfb-run gives them one.
cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$(nproc)"
# The Debian package: built from this build, checked, installed, run and purged (about 1.5 min).
"$root/scripts/package_test.sh"
# The engine and CLI tests under AddressSanitizer + UndefinedBehaviorSanitizer, the worker runs under
# ThreadSanitizer (each in its own build folder).
"$root/scripts/sanitize.sh"
# The fuzz targets, once over each saved corpus (clang with sanitizers, in their own build folder).
"$root/fuzz/run_corpus.sh"
# The Windows build, cross-compiled with mingw-w64: engine tests and smoke runs under wine.
if ! bash "$root/cross/ci.sh"; then
  echo "Windows 版构建或测试失败（见上方 [windows] 行）" >&2
  exit 1
fi
