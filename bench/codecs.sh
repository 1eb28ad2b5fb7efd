#!/usr/bin/env bash
# Runs bench/codecs.cpp on the sheet XML of a workbook (default: the bench's 1,000,000-row one),
# installing the two libraries it compares with zlib when they are missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
book="${1:-$here/data/orders_1000000rows.xlsx}"
out="${OUT:-$here/out}"
mkdir -p "$out/bin"
. "$here/../scripts/lib.sh"
missing_packages libisal-dev libdeflate-dev unzip
if [ "${#missing[@]}" -gt 0 ]; then install_packages "${missing[@]}" >/dev/null; fi
g++ -O2 -std=c++20 -o "$out/bin/codecs" "$here/codecs.cpp" -lz -lisal -ldeflate
unzip -p "$book" xl/worksheets/sheet1.xml >"$out/sheet1.xml"
sync
"$out/bin/codecs" "$out/sheet1.xml"
rm -f "$out/sheet1.xml"
