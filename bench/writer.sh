#!/usr/bin/env bash
# Workbook reading and writing, before and after: two tessaline-cli builds side by side on the
# 1,000,000 x 10 workbook of bench/gen_xlsx, beside the floor of zlib alone.
#
#   floor inflate       unzip -p of the sheet part (zlib inflating the input's sheet XML)
#   floor inflate+gzip  unzip -p | gzip -1 (inflate, then deflate the same XML at level 1)
#   read alone          --estimate of the column split
#   column split        --mode col --column 城市: 50 workbooks
#   column split 16 MB  the same under --memory-mb 16
#   row split           --mode rows --rows 100000: 10 workbooks
#
# Every command runs after a `sync`, under /usr/bin/time (wall seconds, peak resident memory, CPU
# seconds); the commands alternate within each round (before, after, before, after ...) and the
# table shows medians. The outputs' total size is noted for the splits. The machine's load at the
# start and the end is printed with the table: figures taken under load are not quiet figures.
#
# Usage: bench/writer.sh BEFORE_CLI AFTER_CLI
# Environment: ROUNDS [3], BOOK [bench/data/orders_1000000rows.xlsx, made with bench/gen_xlsx when
# missing], WORK [a temporary folder], OUT [bench/out/writer.md]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
before="$1"
after="$2"
rounds="${ROUNDS:-3}"
book="${BOOK:-$here/data/orders_1000000rows.xlsx}"
out="${OUT:-$here/out/writer.md}"
work="${WORK:-$(mktemp -d)}"
mkdir -p "$(dirname "$out")" "$work"

if [ ! -f "$book" ]; then
  mkdir -p "$(dirname "$book")"
  g++ -O2 -std=c++20 -o "$work/gen_xlsx" "$here/gen_xlsx.cpp" -lminizip -lz
  "$work/gen_xlsx" "$book.tmp" 1000000 >/dev/null && mv "$book.tmp" "$book"
fi
cp "$book" "$work/book.xlsx"
input="$work/book.xlsx"
split="$work/book_split"

runs="$work/runs.tsv"
: >"$runs"
# measure CASE TOOL command...: one run, its figures appended to runs.tsv.
measure() {
  local case="$1" tool="$2"
  shift 2
  rm -rf "$split"
  sync
  /usr/bin/time -o "$work/time.txt" -f "%e %M %U %S" "$@" >/dev/null 2>&1
  local t
  t="$(tail -1 "$work/time.txt")"
  local size=""
  [ -d "$split" ] && size="$(du -sb "$split" | cut -f1)"
  printf '%s\t%s\t%s\t%s\n' "$case" "$tool" "$t" "$size" >>"$runs"
  rm -rf "$split"
}

load_start="$(cut -d' ' -f1-3 /proc/loadavg)"
cat "$input" >/dev/null
for ((r = 1; r <= rounds; r++)); do
  measure "floor: inflate (unzip -p)" zlib sh -c 'unzip -p "$1" xl/worksheets/sheet1.xml >/dev/null' _ "$input"
  measure "floor: inflate + gzip -1" zlib sh -c 'unzip -p "$1" xl/worksheets/sheet1.xml | gzip -1 >/dev/null' _ "$input"
  for tool in before after; do
    cli="$before"
    [ "$tool" = after ] && cli="$after"
    measure "read alone (--estimate)" "$tool" "$cli" --mode col --column 城市 --estimate "$input"
  done
  for tool in before after; do
    cli="$before"
    [ "$tool" = after ] && cli="$after"
    measure "column split, 50 files" "$tool" "$cli" --mode col --column 城市 "$input"
  done
  for tool in before after; do
    cli="$before"
    [ "$tool" = after ] && cli="$after"
    measure "column split, 16 MB budget" "$tool" "$cli" --mode col --column 城市 --memory-mb 16 "$input"
  done
  for tool in before after; do
    cli="$before"
    [ "$tool" = after ] && cli="$after"
    measure "row split by 100,000" "$tool" "$cli" --mode rows --rows 100000 "$input"
  done
done
load_end="$(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$runs" "$load_start" "$load_end" "$rounds" >"$out" <<'EOF'
import statistics, sys
runs, load_start, load_end, rounds = sys.argv[1:]
rows = {}
order = []
for line in open(runs, encoding="utf-8"):
    case, tool, figures, size = line.rstrip("\n").split("\t")
    wall, mem, user, system = figures.split()
    key = (case, tool)
    if key not in rows:
        rows[key] = []
        order.append(key)
    rows[key].append((float(wall), int(mem) / 1024, float(user) + float(system), int(size) if size else None))
def med(values):
    return statistics.median(values)
print(f"1,000,000 x 10 workbook, medians of {rounds} alternating runs; load average {load_start} at the start, {load_end} at the end")
print()
print("| case | tool | wall s | CPU s | peak MB | outputs MB |")
print("|---|---|---:|---:|---:|---:|")
for case, tool in order:
    r = rows[(case, tool)]
    size = "" if r[0][3] is None else f"{r[0][3] / 1e6:.1f}"
    print(f"| {case} | {tool} | {med([x[0] for x in r]):.2f} | {med([x[2] for x in r]):.2f} | {med([x[1] for x in r]):.0f} | {size} |")
EOF
cat "$out"
