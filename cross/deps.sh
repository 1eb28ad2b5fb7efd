#!/usr/bin/env bash
# Builds the Windows x86_64 dependencies from Debian's own source packages and prints the prefix
# that holds them. Tcl 8.6 and Tk 8.6 (DLLs plus their script library), expat, minizip and
# libxlsxwriter (static), and GoogleTest (static, from /usr/src/googletest).
#
# The sources come through `apt-get source` with a private sources list (cross/apt/sources.list)
# and private apt state folders: the system's apt configuration is never touched.
# The result is cached outside the clone, keyed on the pinned versions and on the build code
# (this script, the toolchain file and the patches). A warm run only checks the key.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
: "${TESSALINE_CROSS_CACHE:=/var/cache/tessaline-cross}"
JOBS="${JOBS:-2}"
HOST=x86_64-w64-mingw32

# Pinned source versions (Debian 12 "bookworm").
TCL_VERSION=8.6.13+dfsg-2
TK_VERSION=8.6.13-2
EXPAT_VERSION=2.5.0-1+deb12u2
MINIZIP_VERSION=1.1-8+deb12u1
XLSXWRITER_VERSION=1.1.4-2
GTEST_VERSION="$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo none)"

log() { echo "[deps] $*" >&2; }

key_input() {
  echo "tcl=$TCL_VERSION tk=$TK_VERSION expat=$EXPAT_VERSION minizip=$MINIZIP_VERSION"
  echo "xlsxwriter=$XLSXWRITER_VERSION googletest=$GTEST_VERSION"
  "$HOST-gcc-posix" -dumpfullversion
  cat "$here/deps.sh" "$here/mingw-w64-x86_64.cmake" "$here"/patches/*.patch
}
key="$(key_input | sha256sum | cut -c1-16)"
prefix="$TESSALINE_CROSS_CACHE/deps-$key"
if [ -f "$prefix/.complete" ]; then
  log "cached: $prefix"
  echo "$prefix"
  exit 0
fi

mkdir -p "$TESSALINE_CROSS_CACHE"
work="$(mktemp -d "$TESSALINE_CROSS_CACHE/work.XXXXXX")"
trap 'rm -rf "$work"' EXIT
stage="$work/prefix"
mkdir -p "$stage/bin" "$stage/lib/pkgconfig" "$stage/include"

# --- sources ---------------------------------------------------------------------------------
apt_dir="$TESSALINE_CROSS_CACHE/apt"
src_dir="$TESSALINE_CROSS_CACHE/sources"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$src_dir"
apt_opts=(
  -o "Dir::Etc::SourceList=$here/apt/sources.list"
  -o "Dir::Etc::SourceParts=/nonexistent"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root"
  -o "Debug::NoLocking=1"
)
fetched_lists=no
fetch_source() {  # name version
  local name="$1" version="$2"
  local dsc="$src_dir/${name}_${version#*:}.dsc"
  if [ ! -f "$dsc" ]; then
    if [ "$fetched_lists" = no ]; then
      log "apt-get update (private source list)"
      apt-get "${apt_opts[@]}" update -qq >&2
      fetched_lists=yes
    fi
    log "apt-get source $name=$version"
    (cd "$src_dir" && apt-get "${apt_opts[@]}" source --download-only -qq "$name=$version" >&2)
  fi
  log "unpack $name $version"
  dpkg-source --no-check -x "$dsc" "$work/$name" >/dev/null
}

fetch_source tcl8.6 "$TCL_VERSION"
fetch_source tk8.6 "$TK_VERSION"
fetch_source expat "$EXPAT_VERSION"
fetch_source minizip "$MINIZIP_VERSION"
fetch_source libxlsxwriter "$XLSXWRITER_VERSION"
for p in "$here"/patches/*.patch; do
  target="$(basename "$p" .patch)"; target="${target%%-*}"
  log "patch $target < $(basename "$p")"
  patch -d "$work/$target" -p1 --quiet --no-backup-if-mismatch < "$p"
done

cmake_cross=(
  -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64-x86_64.cmake"
  -DTESSALINE_WIN_DEPS="$stage"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$stage"
  -DCMAKE_INSTALL_LIBDIR=lib
  -DBUILD_SHARED_LIBS=OFF
)

# --- zlib: Debian ships it ready-made for mingw; Tcl's build takes it from its compat folder,
# whose prebuilt Windows binaries Debian's source leaves out.
zlib_dir="$work/tcl8.6/compat/zlib/win64"
mkdir -p "$zlib_dir"
cp "/usr/$HOST/lib/libz.dll.a" "/usr/$HOST/lib/zlib1.dll" "$zlib_dir/"
cp "/usr/$HOST/include/zlib.h" "/usr/$HOST/include/zconf.h" "$stage/include/"

# --- Tcl and Tk ----------------------------------------------------------------------------------
log "build Tcl"
(
  cd "$work/tcl8.6/win"
  ./configure --host=$HOST --prefix="$stage" --enable-64bit --enable-threads --enable-shared >"$work/tcl.log" 2>&1
  make -j"$JOBS" >>"$work/tcl.log" 2>&1
  make install >>"$work/tcl.log" 2>&1
) || { tail -40 "$work/tcl.log" >&2; exit 1; }

log "build Tk"
(
  cd "$work/tk8.6/win"
  ./configure --host=$HOST --prefix="$stage" --enable-64bit --enable-threads --enable-shared \
    --with-tcl="$work/tcl8.6/win" >"$work/tk.log" 2>&1
  make -j"$JOBS" >>"$work/tk.log" 2>&1
  make install >>"$work/tk.log" 2>&1
) || { tail -40 "$work/tk.log" >&2; exit 1; }
# Tcl's Windows build installs no .pc files; the project finds Tk through pkg-config.
for lib in tcl tk; do
  cat >"$stage/lib/pkgconfig/$lib.pc" <<EOF
prefix=$stage
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $lib
Description: ${lib^} 8.6 (Windows build)
Version: ${TCL_VERSION%%+*}
$([ $lib = tk ] && echo "Requires: tcl")
Libs: -L\${libdir} -l${lib}86
Cflags: -I\${includedir}
EOF
done

# --- expat -----------------------------------------------------------------------------------------
log "build expat"
(
  cmake -S "$work/expat/expat" -B "$work/expat-build" "${cmake_cross[@]}" \
    -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
    -DEXPAT_BUILD_DOCS=OFF -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_PKGCONFIG=ON
  cmake --build "$work/expat-build" -j"$JOBS"
  cmake --install "$work/expat-build"
) >"$work/expat.log" 2>&1 || { tail -40 "$work/expat.log" >&2; exit 1; }
# A static expat must be told so, or its header declares every function dllimport.
sed -i 's|^Cflags: \(.*\)$|Cflags: \1 -DXML_STATIC|' "$stage/lib/pkgconfig/expat.pc"

# --- minizip (with iowin32, the wide-character Windows file functions) --------------------------------
log "build minizip"
(
  set -e
  cd "$work/minizip"
  mkdir -p "$stage/include/minizip" obj
  for f in ioapi unzip zip iowin32 mztools; do
    "$HOST-gcc-posix" -O2 -DUSE_FILE32API -I"/usr/$HOST/include" -c "$f.c" -o "obj/$f.o"
  done
  "$HOST-ar" rcs "$stage/lib/libminizip.a" obj/*.o
  cp ioapi.h unzip.h zip.h iowin32.h mztools.h crypt.h "$stage/include/minizip/"
) >"$work/minizip.log" 2>&1 || { tail -40 "$work/minizip.log" >&2; exit 1; }
cat >"$stage/lib/pkgconfig/minizip.pc" <<EOF
prefix=$stage
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: minizip
Description: Minizip zip file manipulation library (Windows build)
Version: ${MINIZIP_VERSION}
Libs: -L\${libdir} -lminizip -lz
Cflags: -I\${includedir}/minizip -I\${includedir}
EOF

# --- libxlsxwriter (patched to open its files with the wide-character API) ---------------------------
log "build libxlsxwriter"
(
  cmake -S "$work/libxlsxwriter" -B "$work/xlsxwriter-build" "${cmake_cross[@]}" \
    -DUSE_SYSTEM_MINIZIP=ON -DMINIZIP_ROOT="$stage" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF
  cmake --build "$work/xlsxwriter-build" -j"$JOBS"
  cmake --install "$work/xlsxwriter-build"
) >"$work/xlsxwriter.log" 2>&1 || { tail -40 "$work/xlsxwriter.log" >&2; exit 1; }
sed -i 's|^Libs: .*$|Libs: -L${libdir} -lxlsxwriter -lminizip -lz|' "$stage/lib/pkgconfig/xlsxwriter.pc"

# --- GoogleTest ------------------------------------------------------------------------------------------
log "build GoogleTest"
(
  cmake -S /usr/src/googletest -B "$work/gtest-build" "${cmake_cross[@]}" -DINSTALL_GTEST=ON \
    -Dgtest_force_shared_crt=ON
  cmake --build "$work/gtest-build" -j"$JOBS"
  cmake --install "$work/gtest-build"
) >"$work/gtest.log" 2>&1 || { tail -40 "$work/gtest.log" >&2; exit 1; }

# The .pc files name the staging folder; point them at the final one.
grep -rl "$stage" "$stage/lib/pkgconfig" "$stage/lib/cmake" "$stage/lib"/*.sh 2>/dev/null \
  | xargs -r sed -i "s|$stage|$prefix|g"

rm -rf "$prefix"
mv "$stage" "$prefix"
touch "$prefix/.complete"
log "built: $prefix ($(du -sh "$prefix" | cut -f1))"
echo "$prefix"
