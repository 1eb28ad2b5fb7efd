#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run the
# desktop program, then configures and builds it. Safe to run again.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  tk8.6-dev tkdnd
  libxlsxwriter-dev libminizip-dev libexpat1-dev zlib1g-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool imagemagick fonts-noto-cjk fonts-symbola
  clang libclang-rt-dev
  python3-xlwt
  librsvg2-bin dpkg-dev fakeroot lintian desktop-file-utils appstream x11-utils tk man-db
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "安装依赖：${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
# Warnings stop CI builds (CI set, or TESSALINE_WERROR=ON as scripts/test.sh passes), never a local one.
werror="${TESSALINE_WERROR:-$([ -n "${CI:-}" ] && echo ON || echo OFF)}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DTESSALINE_WERROR="$werror" >/dev/null
cmake --build "$build" -j "$(nproc)"
