#!/usr/bin/env bash
# Side-by-side speed and memory of tessaline-cli and the tools a user would otherwise reach for.
#
# Every measurement runs one command under `/usr/bin/time -f "%e %M %U %S"` (wall seconds, peak
# resident memory, CPU seconds) on the same generated input, then deletes its outputs. Inputs are
# generated once into bench/data/ and kept for the next run; results go to bench/out/results.tsv
# and, as a markdown table, to bench/out/results.md (and standard output).
#
# Cases (CASES, default "csv rows xlsx xls"):
#   csv   orders CSV of each size in SIZES_MB: dd copy (the floor), our column split, Miller
#         split -g, DuckDB partitioned COPY, pandas groupby + to_csv; our reader alone (row
#         count), column-then-rows, and the estimate of each mode.
#   rows  one ROWS_MB file cut into parts of ROWS_PER_PART rows: dd, ours, Miller split -n.
#   xlsx  XLSX_ROWS x 10 workbook with shared strings: our read alone, our column split,
#         openpyxl read_only iteration, pandas read_excel + to_excel per group.
#   xls   XLS_ROWS x 10 legacy workbook: the same with xlrd instead of openpyxl.
#
# Environment (defaults in brackets):
#   SIZES_MB ["100 1000"]  ROWS_MB [2048]  ROWS_PER_PART [100000]  HEADER_ROWS [1]
#   XLSX_ROWS [1000000]  XLS_ROWS [65535]  COLUMN [城市]
#   PEERS ["dd tessaline mlr duckdb pandas openpyxl xlrd"]: tools to run; unavailable ones are skipped
#   PANDAS_MAX_MB [1000]: skip the pandas CSV peer above this input size (it needs ~10x in memory)
#   TIMEOUT [1200]: seconds before a command is stopped
#   QUIET_LOAD [""]: when set, wait (up to QUIET_WAIT [300] s) until the 1-minute load is below it
#   CLI [build-bench/cli/tessaline-cli]; BUILD [1]: (re)build the CLI there first (incremental)
#   INSTALL [1]: install missing bench-only packages with apt-get and npm
#   DATA_DIR [bench/data]  OUT_DIR [bench/out]
set -uo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$HERE")"
DATA="${DATA_DIR:-$HERE/data}"
OUT="${OUT_DIR:-$HERE/out}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-bench}"
CLI="${CLI:-$BUILD_DIR/cli/tessaline-cli}"
SIZES_MB="${SIZES_MB:-100 1000}"
ROWS_MB="${ROWS_MB:-2048}"
ROWS_PER_PART="${ROWS_PER_PART:-100000}"
HEADER_ROWS="${HEADER_ROWS:-1}"
XLSX_ROWS="${XLSX_ROWS:-1000000}"
XLS_ROWS="${XLS_ROWS:-65535}"
COLUMN="${COLUMN:-城市}"
CASES="${CASES:-csv rows xlsx xls}"
PEERS="${PEERS:-dd tessaline mlr duckdb pandas openpyxl xlrd}"
PANDAS_MAX_MB="${PANDAS_MAX_MB:-1000}"
TIMEOUT="${TIMEOUT:-1200}"
QUIET_LOAD="${QUIET_LOAD:-}"
QUIET_WAIT="${QUIET_WAIT:-300}"
BUILD="${BUILD:-1}"
INSTALL="${INSTALL:-1}"
PY=/usr/bin/python3

mkdir -p "$DATA" "$OUT/log" "$OUT/bin" "$OUT/work"
RESULTS="$OUT/results.tsv"

say() { printf '%s\n' "$*" >&2; }
want() { [[ " $PEERS " == *" $1 "* ]]; }
want_case() { [[ " $CASES " == *" $1 "* ]]; }
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# ---- bench-only packages ----------------------------------------------------------------------
install_missing() {  # by capability: node and npm may come from elsewhere than Debian
  local pkgs=()
  [ -x /usr/bin/time ] || pkgs+=(time)
  command -v mlr >/dev/null || pkgs+=(miller)
  "$PY" -c "import pandas" 2>/dev/null || pkgs+=(python3-pandas)
  "$PY" -c "import openpyxl" 2>/dev/null || pkgs+=(python3-openpyxl)
  "$PY" -c "import xlrd" 2>/dev/null || pkgs+=(python3-xlrd)
  "$PY" -c "import xlwt" 2>/dev/null || pkgs+=(python3-xlwt)
  command -v node >/dev/null || pkgs+=(nodejs)
  command -v npm >/dev/null || pkgs+=(npm)
  if [ "${#pkgs[@]}" -gt 0 ]; then
    say "installing bench packages: ${pkgs[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${pkgs[@]}" >&2 ||
      say "apt-get failed: the peers it would have brought are skipped"
  fi
  if command -v npm >/dev/null && [ ! -d "$HERE/node_modules/@duckdb/node-api" ]; then
    (cd "$HERE" && npm install --no-audit --no-fund >&2) || say "npm install failed: DuckDB will be skipped"
  fi
}
[ "$INSTALL" = 1 ] && install_missing
[ -x /usr/bin/time ] || { say "/usr/bin/time is missing (package time)"; exit 1; }

have_py() { "$PY" -c "import $1" >/dev/null 2>&1; }
avail() {  # avail TOOL: whether a peer can run here
  case "$1" in
    dd) command -v dd >/dev/null ;;
    tessaline) [ -x "$CLI" ] ;;
    mlr) command -v mlr >/dev/null ;;
    duckdb) command -v node >/dev/null && [ -d "$HERE/node_modules/@duckdb/node-api" ] ;;
    pandas) have_py pandas ;;
    openpyxl) have_py openpyxl ;;
    xlrd) have_py xlrd ;;
  esac
}

# ---- our CLI and the generators -------------------------------------------------------------
if want tessaline && [ "$BUILD" = 1 ]; then  # incremental: quick when up to date
  say "building tessaline-cli in $BUILD_DIR"
  { [ -f "$BUILD_DIR/CMakeCache.txt" ] ||
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTESSALINE_BUILD_GUI=OFF \
      -DTESSALINE_BUILD_TESTS=OFF >"$OUT/log/build.log" 2>&1; } &&
    cmake --build "$BUILD_DIR" --target tessaline-cli -j2 >>"$OUT/log/build.log" 2>&1 ||
    say "building tessaline-cli failed (see $OUT/log/build.log)"
fi

build_tool() {  # build_tool NAME SOURCE [LIBS...]: compile a generator unless it is up to date
  local name=$1 src=$2
  shift 2
  if [ ! -x "$OUT/bin/$name" ] || [ "$HERE/$src" -nt "$OUT/bin/$name" ] || [ "$HERE/gen_rows.h" -nt "$OUT/bin/$name" ]; then
    g++ -O2 -std=c++20 -o "$OUT/bin/$name" "$HERE/$src" "$@" || { say "cannot build $name"; exit 1; }
  fi
}
build_tool bench_gen_csv gen_csv.cpp
build_tool bench_gen_xlsx gen_xlsx.cpp -lminizip -lz

# ---- inputs --------------------------------------------------------------------------------
need_disk_mb() {  # stop when /work (or wherever DATA lives) lacks the room for a step
  local free_mb
  free_mb=$(df -Pm "$DATA" | awk 'NR==2 {print $4}')
  if [ "$free_mb" -lt "$1" ]; then
    say "not enough disk: $free_mb MB free under $DATA, $1 MB needed"
    exit 1
  fi
}
gen_csv() {  # gen_csv MB -> path
  local f="$DATA/orders_${1}mb.csv"
  if [ ! -s "$f" ]; then
    need_disk_mb $(($1 * 3 + 1024))
    say "generating $f"
    "$OUT/bin/bench_gen_csv" "$f.tmp" "$1" >/dev/null && mv "$f.tmp" "$f"
  fi
  echo "$f"
}
gen_xlsx() {
  local f="$DATA/orders_${XLSX_ROWS}rows.xlsx"
  if [ ! -s "$f" ]; then
    need_disk_mb 2048
    say "generating $f"
    "$OUT/bin/bench_gen_xlsx" "$f.tmp" "$XLSX_ROWS" >/dev/null && mv "$f.tmp" "$f"
  fi
  echo "$f"
}
gen_xls() {
  local f="$DATA/orders_${XLS_ROWS}rows.xls"
  if [ ! -s "$f" ]; then
    say "generating $f"
    "$PY" "$HERE/gen_xls.py" "$f.tmp.xls" "$XLS_ROWS" >/dev/null && mv "$f.tmp.xls" "$f"
  fi
  echo "$f"
}

# ---- measuring -----------------------------------------------------------------------------
wait_quiet() {
  [ -n "$QUIET_LOAD" ] || return 0
  local waited=0
  while awk -v lim="$QUIET_LOAD" '{exit !($1 >= lim)}' /proc/loadavg && [ "$waited" -lt "$QUIET_WAIT" ]; do
    sleep 10
    waited=$((waited + 10))
  done
}

# measure INPUT TASK TOOL OUTDIR CMD...: runs CMD from OUTDIR's parent, records one result line,
# then deletes OUTDIR (the folder the command writes into).
measure() {
  local input=$1 task=$2 tool=$3 outdir=$4
  shift 4
  local tag log tf secs kb usr sys rc outputs load
  tag="$(basename "$input").$task.$tool"
  tag="${tag// /_}"
  log="$OUT/log/$tag.log"
  tf="$OUT/log/$tag.time"
  rm -rf "$outdir"
  wait_quiet
  load=$(cut -d' ' -f1 /proc/loadavg)
  say "$(date +%H:%M:%S) [$task] $tool: $(basename "$input") (load $load)"
  /usr/bin/time -o "$tf" -f "%e %M %U %S" timeout "$TIMEOUT" "$@" >"$log" 2>&1
  rc=$?
  read -r secs kb usr sys < <(tail -n 1 "$tf")
  outputs=0
  [ -d "$outdir" ] && outputs=$(find "$outdir" -type f | wc -l)
  rm -rf "$outdir"
  [ "$rc" -ne 0 ] && say "  exit status $rc; see $log"
  say "  ${secs}s, $((kb / 1024)) MB peak, $outputs files"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(basename "$input")" "$(stat -c %s "$input")" "$task" "$tool" \
    "$secs" "$kb" "$(awk -v u="$usr" -v s="$sys" 'BEGIN {printf "%.2f", u + s}')" "$outputs" "$rc" "$load" >>"$RESULTS"
}

ours_outdir() {  # the folder our CLI writes for an input: beside it, named {stem}_split
  local b
  b="$(basename "$1")"
  echo "$(dirname "$1")/${b%.*}_split"
}

warm() { cat "$1" >/dev/null; }  # every tool then reads from the page cache alike

printf 'input\tbytes\ttask\ttool\tseconds\tpeak_kb\tcpu_seconds\toutputs\tstatus\tload\n' >"$RESULTS"
W="$OUT/work"

if want_case csv; then
  for mb in $SIZES_MB; do
    f=$(gen_csv "$mb")
    need_disk_mb $((mb * 3 + 512))
    warm "$f"
    avail dd && want dd && measure "$f" "copy" dd "$W/dd" bash -c 'mkdir -p "$2" && dd if="$1" of="$2/copy.csv" bs=1M status=none' _ "$f" "$W/dd"
    if avail tessaline && want tessaline; then
      o=$(ours_outdir "$f")
      measure "$f" "count rows (reader)" tessaline "$o" "$CLI" --mode rows --estimate "$f"
      measure "$f" "column split" tessaline "$o" "$CLI" --mode col --column "$COLUMN" "$f"
      measure "$f" "estimate col" tessaline "$o" "$CLI" --mode col --column "$COLUMN" --estimate "$f"
      measure "$f" "col_then_rows $ROWS_PER_PART" tessaline "$o" "$CLI" --mode col_then_rows --column "$COLUMN" \
        --rows "$ROWS_PER_PART" --header-rows "$HEADER_ROWS" "$f"
      measure "$f" "estimate col_then_rows" tessaline "$o" "$CLI" --mode col_then_rows --column "$COLUMN" \
        --rows "$ROWS_PER_PART" --header-rows "$HEADER_ROWS" --estimate "$f"
    fi
    avail mlr && want mlr && measure "$f" "column split" mlr "$W/mlr" bash -c \
      'mkdir -p "$3" && mlr --icsv --ocsv split -g "$2" --prefix "$3/split" "$1"' _ "$f" "$COLUMN" "$W/mlr"
    avail duckdb && want duckdb && measure "$f" "column split" duckdb "$W/duckdb" \
      node "$HERE/peers/duckdb_split.mjs" "$f" "$COLUMN" "$W/duckdb"
    if avail pandas && want pandas; then
      if [ "$mb" -le "$PANDAS_MAX_MB" ]; then
        measure "$f" "column split" pandas "$W/pandas" "$PY" "$HERE/peers/pandas_csv_split.py" "$f" "$COLUMN" "$W/pandas"
      else
        say "pandas skipped for $mb MB (PANDAS_MAX_MB=$PANDAS_MAX_MB)"
      fi
    fi
  done
fi

if want_case rows; then
  f=$(gen_csv "$ROWS_MB")
  need_disk_mb $((ROWS_MB * 2 + 512))
  warm "$f"
  avail dd && want dd && measure "$f" "copy" dd "$W/dd" bash -c 'mkdir -p "$2" && dd if="$1" of="$2/copy.csv" bs=1M status=none' _ "$f" "$W/dd"
  if avail tessaline && want tessaline; then
    o=$(ours_outdir "$f")
    measure "$f" "row split $ROWS_PER_PART" tessaline "$o" "$CLI" --mode rows --rows "$ROWS_PER_PART" \
      --header-rows "$HEADER_ROWS" "$f"
    measure "$f" "estimate rows (reader)" tessaline "$o" "$CLI" --mode rows --rows "$ROWS_PER_PART" \
      --header-rows "$HEADER_ROWS" --estimate "$f"
  fi
  avail mlr && want mlr && measure "$f" "row split $ROWS_PER_PART" mlr "$W/mlr" bash -c \
    'mkdir -p "$3" && mlr --icsv --ocsv split -n "$2" --prefix "$3/split" "$1"' _ "$f" "$ROWS_PER_PART" "$W/mlr"
fi

excel_case() {  # excel_case FILE ITER_TOOL ITER_SCRIPT
  local f=$1 iter_tool=$2 iter_script=$3 o
  warm "$f"
  if avail tessaline && want tessaline; then
    o=$(ours_outdir "$f")
    measure "$f" "read (estimate rows)" tessaline "$o" "$CLI" --mode rows --estimate "$f"
    measure "$f" "column split" tessaline "$o" "$CLI" --mode col --column "$COLUMN" "$f"
  fi
  avail "$iter_tool" && want "$iter_tool" && measure "$f" "read (iterate)" "$iter_tool" "$W/iter" \
    "$PY" "$HERE/peers/$iter_script" "$f"
  avail pandas && want pandas && measure "$f" "column split" pandas "$W/pandas" \
    "$PY" "$HERE/peers/pandas_excel_split.py" "$f" "$COLUMN" "$W/pandas"
}
want_case xlsx && excel_case "$(gen_xlsx)" openpyxl openpyxl_iter.py
want_case xls && excel_case "$(gen_xls)" xlrd xlrd_iter.py

# ---- report --------------------------------------------------------------------------------
"$PY" - "$RESULTS" "$CLI" <<'EOF' | tee "$OUT/results.md"
import csv, os, platform, subprocess, sys
rows = list(csv.DictReader(open(sys.argv[1], encoding="utf-8"), delimiter="\t"))
cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
mem = next((int(l.split()[1]) // 1024 for l in open("/proc/meminfo") if l.startswith("MemTotal")), 0)
try:
    rev = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(sys.argv[1])), "rev-parse", "--short", "HEAD"],
                         capture_output=True, text=True).stdout.strip()
except OSError:
    rev = "?"
print(f"Machine: {cpu}, {os.cpu_count()} cores, {mem} MB RAM; commit {rev}; "
      "inputs read from the page cache; load = 1-minute load average when the command started.\n")
print("| Input | Task | Tool | Time (s) | × dd | MB/s | CPU (s) | Peak RSS (MB) | Peak / input | Files | Load |")
print("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
dd = {r["input"]: float(r["seconds"]) for r in rows if r["tool"] == "dd" and r["status"] == "0"}
for r in rows:
    size = int(r["bytes"])
    secs = float(r["seconds"])
    peak = int(r["peak_kb"]) * 1024
    ok = r["status"] == "0"
    ratio = f"{secs / dd[r['input']]:.1f}" if r["input"] in dd and r["tool"] != "dd" and dd[r["input"]] > 0 else ""
    rate = f"{size / 1e6 / secs:.0f}" if secs > 0 else ""
    t = f"{secs:.2f}" if ok else f"{secs:.2f} (exit {r['status']})"
    name = f"{r['input']} ({size / 2**20:.0f} MiB)"
    print(f"| {name} | {r['task']} | {r['tool']} | {t} | {ratio} | {rate} | {r['cpu_seconds']} | "
          f"{peak / 2**20:.0f} | {peak / size:.2f} | {r['outputs']} | {r['load']} |")
EOF
