#!/usr/bin/env bash
# Builds the installable packages into dist/, their version taken from CMake's project version:
#
#   bash scripts/package.sh            both
#   bash scripts/package.sh deb        dist/tessaline_{version}_amd64.deb (Debian 12 and its kin)
#   bash scripts/package.sh windows    dist/tessaline-{version}-setup.exe (NSIS, from cross/build.sh's
#                                      build; the portable dist/tessaline-win64.zip comes with it)
#
# The Debian package is made with dpkg-deb from `cmake --install` of a Release build: $BUILD_DIR, else
# build/ when it is configured (the test build of scripts/test.sh), else build-run/ (the program's own
# build of scripts/run.sh, set up by `scripts/setup.sh run` when missing). Only what the package holds
# is built there: the two programs, the icons and the manual pages, never the tests. Its dependencies
# are computed from the binaries by dpkg-shlibdeps, plus tkdnd, which the desktop program loads at run
# time; it recommends xdg-utils, whose xdg-open opens the output folders from the window.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dist="$root/dist"
what="${1:-all}"
log() { echo "[package] $*" >&2; }
. "$root/scripts/lib.sh"

# The version as the build configured it (packaging/version.h.in).
version_of() {
  sed -n 's/^#define TESSALINE_VERSION "\(.*\)"$/\1/p' "$1/generated/tessaline_version.h"
}

build_deb() {
  need_packages dpkg-dev fakeroot librsvg2-bin
  local build="${BUILD_DIR:-}"
  if [ -z "$build" ]; then
    build="$root/build-run"
    [ -f "$root/build/CMakeCache.txt" ] && build="$root/build"
  fi
  # A clean clone: the program's own set-up installs what building it needs and configures it
  # without tests and benchmarks.
  [ -f "$build/CMakeCache.txt" ] || BUILD_DIR="$build" "$root/scripts/setup.sh" run >&2
  # The build is used as it is configured (changing its options would rebuild everything); only a
  # Release build without sanitizers is packaged.
  grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" \
    || { log "$build is not a Release build (BUILD_DIR=... names another)"; exit 1; }
  if grep -q '^TESSALINE_SANITIZE:STRING=.' "$build/CMakeCache.txt"; then
    log "$build is built with sanitizers"; exit 1
  fi
  cmake --build "$build" -j"$(nproc)" --target tessaline tessaline-cli tessaline_icons tessaline_man_pages >&2
  local version arch stage
  version="$(version_of "$build")"
  arch="$(dpkg --print-architecture)"
  stage="$build/deb-root"
  rm -rf "$stage"
  DESTDIR="$stage" cmake --install "$build" --prefix /usr --strip >/dev/null

  local doc="$stage/usr/share/doc/tessaline"
  mkdir -p "$doc" "$stage/DEBIAN"
  cp "$root/packaging/debian/copyright" "$doc/copyright"
  sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -R -d "$(sed -n 's/^set(TESSALINE_RELEASE_DATE \(.*\))$/\1/p' "$root/CMakeLists.txt") 12:00 UTC")/" \
    "$root/packaging/debian/changelog.in" | gzip -9n >"$doc/changelog.gz"
  # Owner root, no group or world write, whatever the umask of the build.
  find "$stage" -type d -exec chmod 0755 {} +
  find "$stage" -type f -exec chmod 0644 {} +
  chmod 0755 "$stage/usr/bin/"*

  # dpkg-shlibdeps wants a source package's debian/control around it.
  local shlibs_dir
  shlibs_dir="$(mktemp -d)"
  mkdir -p "$shlibs_dir/debian"
  printf 'Source: tessaline\n\nPackage: tessaline\nArchitecture: any\n' >"$shlibs_dir/debian/control"
  local shlibs
  shlibs="$(cd "$shlibs_dir" && dpkg-shlibdeps -O -e"$stage/usr/bin/tessaline" -e"$stage/usr/bin/tessaline-cli" 2>/dev/null \
    | sed -n 's/^shlibs:Depends=//p')"
  rm -rf "$shlibs_dir"
  [ -n "$shlibs" ] || { log "dpkg-shlibdeps gave no dependencies"; exit 1; }

  sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@DEPENDS@/$shlibs, tkdnd/" \
    -e "s/@SIZE@/$(du -sk --exclude=DEBIAN "$stage" | cut -f1)/" \
    "$root/packaging/debian/control.in" >"$stage/DEBIAN/control"
  mkdir -p "$dist"
  local deb="$dist/tessaline_${version}_${arch}.deb"
  rm -f "$deb"
  fakeroot dpkg-deb -Zxz --build "$stage" "$deb" >/dev/null
  log "$deb ($(du -h "$deb" | cut -f1))"
  echo "$deb"
}

build_windows() {
  need_packages nsis
  local build="${WIN_BUILD_DIR:-$root/build-win}"
  # A build made with the tests (cross/ci.sh) keeps them.
  local tests=()
  grep -q '^TESSALINE_BUILD_TESTS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && tests=(--tests)
  WIN_BUILD_DIR="$build" bash "$root/cross/build.sh" "${tests[@]}" >&2
  local version
  version="$(version_of "$build")"
  mkdir -p "$dist"
  local setup="$dist/tessaline-${version}-setup.exe"
  rm -f "$setup"
  makensis -V2 -INPUTCHARSET UTF8 \
    "-DVERSION=$version" "-DSTAGE=$build/tessaline-win64" "-DICON=$build/icons/tessaline.ico" \
    "-DOUTFILE=$setup" "$root/packaging/windows/installer.nsi" >&2
  log "$setup ($(du -h "$setup" | cut -f1))"
  echo "$setup"
}

case "$what" in
  deb) build_deb ;;
  windows) build_windows ;;
  all) build_deb; build_windows ;;
  *) echo "用法：scripts/package.sh [deb|windows]" >&2; exit 2 ;;
esac
