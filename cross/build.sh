#!/usr/bin/env bash
# Builds the Windows x86_64 programs on Debian with mingw-w64 and assembles dist/tessaline-win64.zip.
#
#   bash cross/build.sh            the two programs and the zip
#   bash cross/build.sh --tests    the same, plus the engine tests (for cross/ci.sh)
#
# Installs the Debian packages it needs, builds the Windows dependencies once (cross/deps.sh,
# cached in $TESSALINE_CROSS_CACHE, default /var/cache/tessaline-cross), cross-builds the project
# in build-win/ and packs bin/ (both exes and their DLLs) + lib/tcl8.6 + lib/tk8.6 + the read-me.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${WIN_BUILD_DIR:-$root/build-win}"
dist="$root/dist"
JOBS="${JOBS:-$(nproc)}"
export JOBS
with_tests=OFF
[ "${1:-}" = "--tests" ] && with_tests=ON

log() { echo "[windows] $*" >&2; }
. "$root/scripts/lib.sh"

# --- packages ------------------------------------------------------------------------------------
PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  binutils-mingw-w64-x86-64 libz-mingw-w64-dev libz-mingw-w64
  wine wine64 fonts-wqy-microhei locales
  dpkg-dev patch cmake make pkg-config libgtest-dev googletest
  xvfb xauth xdotool imagemagick zip unzip python3
  librsvg2-bin icoutils
)
need_packages "${PACKAGES[@]}"
# wine needs a UTF-8 locale; a Chinese one gives the narrow API code page 936, as on users' machines.
if ! locale -a 2>/dev/null | grep -ix 'zh_CN.utf8' >/dev/null; then
  as_root localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

# --- dependencies ----------------------------------------------------------------------------------
deps="$(bash "$here/deps.sh")"

# --- the project -------------------------------------------------------------------------------------
mkdir -p "$build"
# The manifest (UTF-8 code page, themed controls) goes into every exe, tests included.
manifest_obj="$build/tessaline-manifest.o"
x86_64-w64-mingw32-windres -I "$here" "$here/tessaline.rc" -O coff -o "$manifest_obj.new"
if ! cmp -s "$manifest_obj.new" "$manifest_obj"; then mv "$manifest_obj.new" "$manifest_obj"; else rm "$manifest_obj.new"; fi

log "configure $build"
cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64-x86_64.cmake" \
  -DTESSALINE_WIN_DEPS="$deps" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_EXE_LINKER_FLAGS="-static $manifest_obj" \
  -DTESSALINE_BUILD_TESTS="$with_tests" \
  -DTESSALINE_BUILD_BENCH=OFF \
  -DTESSALINE_BUILD_GUI=ON >/dev/null
log "build"
cmake --build "$build" -j"$JOBS" >"$build/build.log" 2>&1 || { tail -60 "$build/build.log" >&2; exit 1; }
# The manifest object is not a tracked input: relink when it changed.
for exe in "$build/cli/tessaline-cli.exe" "$build/app/tessaline.exe"; do
  if [ "$manifest_obj" -nt "$exe" ]; then rm -f "$exe"; fi
done
cmake --build "$build" -j"$JOBS" >>"$build/build.log" 2>&1 || { tail -60 "$build/build.log" >&2; exit 1; }

# --- the zip ---------------------------------------------------------------------------------------------
stage="$build/tessaline-win64"
rm -rf "$stage"
mkdir -p "$stage/bin" "$stage/lib"
cp "$build/app/tessaline.exe" "$build/cli/tessaline-cli.exe" "$stage/bin/"
cp "$deps/bin/tcl86.dll" "$deps/bin/tk86.dll" "$deps/bin/zlib1.dll" "$stage/bin/"
# Tcl finds its script library at <exe folder>/../lib/tcl8.6; Tk's beside it; msgcat and the other
# Tcl modules in lib/tcl8.
cp -r "$deps/lib/tcl8.6" "$deps/lib/tk8.6" "$deps/lib/tcl8" "$stage/lib/"
rm -rf "$stage/lib/tk8.6/demos" "$stage/lib/tk8.6/images"
rm -f "$stage/lib/tcl8.6/tclConfig.sh" "$stage/lib/tk8.6/tkConfig.sh"
# Drag and drop: the exe carries its own small "tkdnd" (app/dnd_win.cpp); Tcl finds it here.
mkdir -p "$stage/lib/tkdnd"
printf 'package ifneeded tkdnd 2.9 [list load {} Tkdnd]\n' >"$stage/lib/tkdnd/pkgIndex.tcl"
# Every DLL the exes import must be a system DLL or shipped in bin/.
for exe in "$stage/bin/"*.exe "$stage/bin/"*.dll; do
  for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p'); do
    if [ ! -f "$stage/bin/$dll" ] && [ ! -f "$stage/bin/${dll,,}" ]; then
      case "${dll,,}" in
        kernel32.dll|user32.dll|gdi32.dll|shell32.dll|ole32.dll|oleaut32.dll|advapi32.dll|comdlg32.dll|\
        comctl32.dll|imm32.dll|uxtheme.dll|winspool.drv|ws2_32.dll|netapi32.dll|userenv.dll|msvcrt.dll|\
        shlwapi.dll|version.dll|winmm.dll|uuid.dll|api-ms-win-*) ;;
        *) log "$(basename "$exe") needs $dll, which is not shipped"; exit 1 ;;
      esac
    fi
  done
done
cp "$here/readme-zh.txt" "$stage/使用说明.txt"
sed -i 's/$/\r/' "$stage/使用说明.txt"
mkdir -p "$dist"
rm -f "$dist/tessaline-win64.zip"
(cd "$build" && zip -qr -X "$dist/tessaline-win64.zip" tessaline-win64)
log "dist/tessaline-win64.zip ($(du -h "$dist/tessaline-win64.zip" | cut -f1))"
