#!/usr/bin/env bash
# Installs the Debian packages the project needs, then configures and builds it. Safe to run again.
#   scripts/setup.sh       what building, testing and running need; every target, into build/
#                          (scripts/test.sh)
#   scripts/setup.sh run   only what building and running the program need; only tessaline and
#                          tessaline-cli, without tests and benchmarks, into build-run/, one line
#                          per step (scripts/run.sh)
# BUILD_DIR names another build folder.
set -euo pipefail

# Building and running the desktop program and tessaline-cli (the fonts show the window's Chinese
# texts and the log's symbols).
RUN_PACKAGES=(
  build-essential cmake pkg-config
  tk8.6-dev tkdnd libx11-dev
  libminizip-dev libexpat1-dev zlib1g-dev libicu-dev libisal-dev
  fonts-noto-cjk fonts-symbola
)
# The tests, benchmarks, sanitizer and fuzz builds, and the fixtures' generators besides.
TEST_PACKAGES=(
  git
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils openbox imagemagick
  clang libclang-rt-dev
  python3-xlwt python3-openpyxl
  libxlsxwriter-dev libreoffice-calc-nogui
  librsvg2-bin dpkg-dev fakeroot lintian desktop-file-utils appstream x11-utils tk man-db
)

mode="${1:-all}"
case "$mode" in
  run) packages=("${RUN_PACKAGES[@]}") ;;
  all) packages=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *)
    echo "用法：scripts/setup.sh [run]" >&2
    exit 2
    ;;
esac

. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

missing_packages "${packages[@]}"
if [ "$mode" = run ]; then
  if [ "${#missing[@]}" -gt 0 ]; then echo "安装依赖…（${missing[*]}）"; else echo "安装依赖…（已齐全）"; fi
elif [ "${#missing[@]}" -gt 0 ]; then
  echo "安装依赖：${missing[*]}"
fi
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$mode" = run ]; then install_packages "${missing[@]}" >/dev/null; else install_packages "${missing[@]}"; fi
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The program alone builds in a folder of its own: the test build treats warnings as errors, and
# sharing a folder would recompile everything at each switch.
if [ "$mode" = run ]; then default_build="$root/build-run"; else default_build="$root/build"; fi
build="${BUILD_DIR:-$default_build}"
# Warnings stop CI builds (CI set, or TESSALINE_WERROR=ON as scripts/test.sh passes), never a local one.
werror="${TESSALINE_WERROR:-$([ -n "${CI:-}" ] && echo ON || echo OFF)}"
configure=(cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DTESSALINE_WERROR="$werror")
# Each form names the parts it builds, so a folder given to both (BUILD_DIR) never keeps the other's.
if [ "$mode" = run ]; then
  echo "配置…（${build}）"
  "${configure[@]}" -DTESSALINE_BUILD_TESTS=OFF -DTESSALINE_BUILD_BENCH=OFF >/dev/null
  echo "编译 tessaline 与 tessaline-cli…（首次需要几分钟）"
  cmake --build "$build" -j "$(nproc)" --target tessaline tessaline-cli >/dev/null
else
  "${configure[@]}" -DTESSALINE_BUILD_TESTS=ON -DTESSALINE_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j "$(nproc)"
fi
