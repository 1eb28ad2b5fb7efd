#!/usr/bin/env bash
# Side-by-side speed and memory of tessaline-cli and the tools a user would otherwise reach for.
#
# Every measurement runs one command under `/usr/bin/time -f "%e %M %U %S"` (wall seconds, peak
# resident memory, CPU seconds) on the same generated input, after a `sync` so that no command pays
# for the write-back of the one before, then deletes its outputs. Each case runs its commands in
# ROUNDS rounds, the tools alternating (A, B, C, A, B, C, ...), its inputs read into the page cache
# before every round; a command that fails is not run again. Inputs are generated once into
# bench/data/ and kept for the next run; every run goes to bench/out/results.tsv, and the tables
# of medians to bench/out/results.md (and standard output).
#
# Cases (CASES, default "csv rows xlsx xls big"):
#   csv   orders CSV of each size in SIZES_MB: dd copy (the floor), our column split, Miller
#         split -g, DuckDB partitioned COPY, pandas groupby + to_csv; our reader alone (row
#         count), column-then-rows, and the estimate of each mode.
#   rows  one ROWS_MB file cut into parts of ROWS_PER_PART rows: dd, ours, Miller split -n.
#   xlsx  XLSX_ROWS x 10 workbook with shared strings: dd, our read alone, our column split (also
#         under a 16 MB budget), openpyxl read_only iteration, pandas read_excel + to_excel per group.
#   xls   XLS_ROWS x 10 legacy workbook: the same with xlrd instead of openpyxl.
#   big   orders CSV of each size in BIG_SIZES_MB: dd, our column split and DuckDB's; a size the
#         disk has no room for is skipped with a line in the results.
#
# Environment (defaults in brackets):
#   ROUNDS [3]: runs of every command; the tables show medians
#   BASE_CLI [""]: another tessaline-cli; when set, the tool "before" runs each of our commands
#         with it right after ours, and the tables get the column after/before
#   SIZES_MB ["100 1000"]  ROWS_MB [2048]  BIG_SIZES_MB ["2048 10240"]  ROWS_PER_PART [100000]
#   HEADER_ROWS [1]  XLSX_ROWS [1000000]  XLS_ROWS [65535]  COLUMN [城市]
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
. "$ROOT/scripts/lib.sh"
DATA="${DATA_DIR:-$HERE/data}"
OUT="${OUT_DIR:-$HERE/out}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-bench}"
CLI="${CLI:-$BUILD_DIR/cli/tessaline-cli}"
BASE_CLI="${BASE_CLI:-}"
ROUNDS="${ROUNDS:-3}"
SIZES_MB="${SIZES_MB:-100 1000}"
ROWS_MB="${ROWS_MB:-2048}"
BIG_SIZES_MB="${BIG_SIZES_MB:-2048 10240}"
ROWS_PER_PART="${ROWS_PER_PART:-100000}"
HEADER_ROWS="${HEADER_ROWS:-1}"
XLSX_ROWS="${XLSX_ROWS:-1000000}"
XLS_ROWS="${XLS_ROWS:-65535}"
COLUMN="${COLUMN:-城市}"
CASES="${CASES:-csv rows xlsx xls big}"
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
W="$OUT/work"

say() { printf '%s\n' "$*" >&2; }
want_case() { [[ " $CASES " == *" $1 "* ]]; }
want() {  # want TOOL: whether PEERS asks for it ("before" comes with "tessaline")
  local tool=$1
  [ "$tool" = before ] && tool=tessaline
  [[ " $PEERS " == *" $tool "* ]]
}

[[ "$ROUNDS" =~ ^[1-9][0-9]*$ ]] || { say "ROUNDS must be a whole number of at least 1, not '$ROUNDS'"; exit 2; }
if [ -n "$BASE_CLI" ] && [ ! -x "$BASE_CLI" ]; then
  say "BASE_CLI is not an executable file: $BASE_CLI"
  exit 2
fi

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
    install_packages "${pkgs[@]}" >&2 ||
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
    before) [ -n "$BASE_CLI" ] ;;
    mlr) command -v mlr >/dev/null ;;
    duckdb) command -v node >/dev/null && [ -d "$HERE/node_modules/@duckdb/node-api" ] ;;
    pandas) have_py pandas ;;
    openpyxl) have_py openpyxl ;;
    xlrd) have_py xlrd ;;
    *) false ;;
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

# ---- inputs and disk room --------------------------------------------------------------------
SLACK_MB=1024

gb() { awk -v mb="$1" 'BEGIN { gb = mb / 1024; printf (gb < 10 ? "%.1f" : "%.0f"), gb }'; }

# room_for FILE FILE_MB OUTPUTS_MB: true when the disk under DATA holds FILE (unless it exists
# already), OUTPUTS_MB of outputs and some slack; otherwise prints the reason to skip.
room_for() {
  local free_mb need_mb=$(($3 + SLACK_MB))
  [ -s "$1" ] || need_mb=$((need_mb + $2))
  free_mb=$(df -Pm "$DATA" | awk 'NR==2 {print $4}')
  [ "$free_mb" -ge "$need_mb" ] && return 0
  echo "skipped: $(gb "$free_mb") GB free, $(gb "$need_mb") GB needed"
  return 1
}

# generate FILE TMP CMD...: unless FILE exists, runs the generator CMD, which writes TMP, and
# renames TMP to FILE.
generate() {
  local f=$1 tmp=$2
  shift 2
  [ -s "$f" ] && return 0
  say "generating $f"
  if "$@" >/dev/null && mv "$tmp" "$f"; then return 0; fi
  rm -f "$tmp"
  say "cannot generate $f"
  return 1
}
csv_input() { echo "$DATA/orders_${1}mb.csv"; }
gen_csv() { local f; f=$(csv_input "$1"); generate "$f" "$f.tmp" "$OUT/bin/bench_gen_csv" "$f.tmp" "$1"; }
XLSX_FILE="$DATA/orders_${XLSX_ROWS}rows.xlsx"
XLS_FILE="$DATA/orders_${XLS_ROWS}rows.xls"
gen_xlsx() { generate "$XLSX_FILE" "$XLSX_FILE.tmp" "$OUT/bin/bench_gen_xlsx" "$XLSX_FILE.tmp" "$XLSX_ROWS"; }
gen_xls() { generate "$XLS_FILE" "$XLS_FILE.tmp.xls" "$PY" "$HERE/gen_xls.py" "$XLS_FILE.tmp.xls" "$XLS_ROWS"; }

# ---- measuring -----------------------------------------------------------------------------
wait_quiet() {
  [ -n "$QUIET_LOAD" ] || return 0
  local waited=0
  while awk -v lim="$QUIET_LOAD" '{exit !($1 >= lim)}' /proc/loadavg && [ "$waited" -lt "$QUIET_WAIT" ]; do
    sleep 10
    waited=$((waited + 10))
  done
}

record() {  # record CASE ROUND INPUT BYTES TASK TOOL SECONDS PEAK_KB CPU OUTPUTS STATUS LOAD
  local IFS=$'\t'
  echo "$*" >>"$RESULTS"
}

# measure CASE ROUND TOOL INPUT TASK OUTDIR CMD...: runs CMD after a sync, records one result
# line, deletes OUTDIR (the folder the command writes into) and returns CMD's exit status.
measure() {
  local case=$1 round=$2 tool=$3 input=$4 task=$5 outdir=$6
  shift 6
  local tag log tf secs kb usr sys rc outputs load
  tag="$case.$(basename "$input").$task.$tool.r$round"
  tag="${tag// /_}"
  log="$OUT/log/$tag.log"
  tf="$OUT/log/$tag.time"
  rm -rf "$outdir"
  wait_quiet
  sync
  load=$(cut -d' ' -f1 /proc/loadavg)
  say "$(date +%H:%M:%S) [$case, round $round/$ROUNDS] $task, $tool: $(basename "$input") (load $load)"
  /usr/bin/time -o "$tf" -f "%e %M %U %S" timeout "$TIMEOUT" "$@" >"$log" 2>&1
  rc=$?
  read -r secs kb usr sys < <(tail -n 1 "$tf")
  secs=${secs:-0} kb=${kb:-0} usr=${usr:-0} sys=${sys:-0}
  outputs=0
  [ -d "$outdir" ] && outputs=$(find "$outdir" -type f | wc -l)
  rm -rf "$outdir"
  [ "$rc" -ne 0 ] && say "  exit status $rc; see $log"
  say "  ${secs}s, $((kb / 1024)) MB peak, $outputs files"
  record "$case" "$round" "$(basename "$input")" "$(stat -c %s "$input")" "$task" "$tool" "$secs" "$kb" \
    "$(awk -v u="$usr" -v s="$sys" 'BEGIN {printf "%.2f", u + s}')" "$outputs" "$rc" "$load"
  return "$rc"
}

# skip CASE FILE MB TASK TOOL REASON: a line in the results for something that did not run.
skip() {
  say "$(basename "$2") ($4${5:+, $5}): $6"
  record "$1" 0 "$(basename "$2")" $(($3 * 1024 * 1024)) "$4" "$5" "" "" "" "" "$6" ""
}

# The commands of one round of the current case, in the order they run, each a quoted argument
# list for measure: TOOL INPUT TASK OUTDIR CMD...
JOBS=()
job() {  # job TOOL INPUT TASK OUTDIR CMD...: adds a command when its tool is wanted and here
  want "$1" && avail "$1" || return 0
  JOBS+=("$(printf '%q ' "$@")")
}

ours_outdir() {  # the folder our CLI writes for an input: beside it, named {stem}_split
  local b
  b="$(basename "$1")"
  echo "$(dirname "$1")/${b%.*}_split"
}

# ours INPUT TASK ARGS...: our CLI on INPUT, and right after it the one of BASE_CLI, if any.
ours() {
  local input=$1 task=$2 o
  shift 2
  o=$(ours_outdir "$input")
  job tessaline "$input" "$task" "$o" "$CLI" "$@" "$input"
  job before "$input" "$task" "$o" "$BASE_CLI" "$@" "$input"
}

floor() {  # floor INPUT: dd copies the input from the page cache, the least any tool can take
  job dd "$1" "copy" "$W/dd" bash -c 'mkdir -p "$2" && dd if="$1" of="$2/copy" bs=1M status=none' _ "$1" "$W/dd"
}

# run_rounds CASE INPUT...: runs JOBS ROUNDS times, reading the inputs into the page cache before
# each round; a command that fails is dropped from later rounds. Empties JOBS.
run_rounds() {
  local case=$1 round i f
  shift
  for ((round = 1; round <= ROUNDS; round++)); do
    for f in "$@"; do cat "$f" >/dev/null; done
    for i in "${!JOBS[@]}"; do
      eval "measure $case $round ${JOBS[i]}" || unset 'JOBS[i]'
    done
  done
  JOBS=()
}

printf 'case\tround\tinput\tbytes\ttask\ttool\tseconds\tpeak_kb\tcpu_seconds\toutputs\tstatus\tload\n' >"$RESULTS"

if want_case csv; then
  for mb in $SIZES_MB; do
    f=$(csv_input "$mb")
    # A column split that spills holds its temporary files and its outputs at once.
    if ! why=$(room_for "$f" "$mb" $((mb * 2))); then skip csv "$f" "$mb" "every task" "" "$why"; continue; fi
    gen_csv "$mb" || continue
    floor "$f"
    ours "$f" "count rows (reader)" --mode rows --estimate
    ours "$f" "column split" --mode col --column "$COLUMN"
    job mlr "$f" "column split" "$W/mlr" bash -c \
      'mkdir -p "$3" && mlr --icsv --ocsv split -g "$2" --prefix "$3/split" "$1"' _ "$f" "$COLUMN" "$W/mlr"
    job duckdb "$f" "column split" "$W/duckdb" node "$HERE/peers/duckdb_split.mjs" "$f" "$COLUMN" "$W/duckdb"
    if [ "$mb" -le "$PANDAS_MAX_MB" ]; then
      job pandas "$f" "column split" "$W/pandas" "$PY" "$HERE/peers/pandas_csv_split.py" "$f" "$COLUMN" "$W/pandas"
    elif want pandas; then
      skip csv "$f" "$mb" "column split" pandas "skipped: over PANDAS_MAX_MB=$PANDAS_MAX_MB"
    fi
    ours "$f" "estimate col" --mode col --column "$COLUMN" --estimate
    ours "$f" "col_then_rows $ROWS_PER_PART" --mode col_then_rows --column "$COLUMN" \
      --rows "$ROWS_PER_PART" --header-rows "$HEADER_ROWS"
    ours "$f" "estimate col_then_rows" --mode col_then_rows --column "$COLUMN" \
      --rows "$ROWS_PER_PART" --header-rows "$HEADER_ROWS" --estimate
    run_rounds csv "$f"
  done
fi

if want_case rows; then
  f=$(csv_input "$ROWS_MB")
  if ! why=$(room_for "$f" "$ROWS_MB" "$ROWS_MB"); then
    skip rows "$f" "$ROWS_MB" "every task" "" "$why"
  elif gen_csv "$ROWS_MB"; then
    floor "$f"
    ours "$f" "row split $ROWS_PER_PART" --mode rows --rows "$ROWS_PER_PART" --header-rows "$HEADER_ROWS"
    job mlr "$f" "row split $ROWS_PER_PART" "$W/mlr" bash -c \
      'mkdir -p "$3" && mlr --icsv --ocsv split -n "$2" --prefix "$3/split" "$1"' _ "$f" "$ROWS_PER_PART" "$W/mlr"
    ours "$f" "estimate rows (reader)" --mode rows --rows "$ROWS_PER_PART" --header-rows "$HEADER_ROWS" --estimate
    run_rounds rows "$f"
  fi
fi

excel_case() {  # excel_case CASE FILE ITER_TOOL ITER_SCRIPT
  local case=$1 f=$2 iter_tool=$3 iter_script=$4
  floor "$f"
  ours "$f" "read (estimate rows)" --mode rows --estimate
  job "$iter_tool" "$f" "read (iterate)" "$W/iter" "$PY" "$HERE/peers/$iter_script" "$f"
  ours "$f" "column split" --mode col --column "$COLUMN"
  ours "$f" "column split, 16 MB budget" --mode col --column "$COLUMN" --memory-mb 16
  job pandas "$f" "column split" "$W/pandas" "$PY" "$HERE/peers/pandas_excel_split.py" "$f" "$COLUMN" "$W/pandas"
  # openpyxl streams both ways (read_only in, write_only out); it reads .xlsx only.
  if [ "$case" = xlsx ]; then
    job openpyxl "$f" "column split" "$W/openpyxl" "$PY" "$HERE/peers/openpyxl_split.py" "$f" "$COLUMN" "$W/openpyxl"
  fi
  run_rounds "$case" "$f"
}
# Workbooks are small next to the CSV inputs: a gigabyte for the file and as much for outputs.
if want_case xlsx; then
  if ! why=$(room_for "$XLSX_FILE" 1024 1024); then skip xlsx "$XLSX_FILE" 0 "every task" "" "$why"
  elif gen_xlsx; then excel_case xlsx "$XLSX_FILE" openpyxl openpyxl_iter.py
  fi
fi
if want_case xls; then
  if ! why=$(room_for "$XLS_FILE" 1024 1024); then skip xls "$XLS_FILE" 0 "every task" "" "$why"
  elif gen_xls; then excel_case xls "$XLS_FILE" xlrd xlrd_iter.py
  fi
fi

if want_case big; then
  for mb in $BIG_SIZES_MB; do
    f=$(csv_input "$mb")
    if ! why=$(room_for "$f" "$mb" $((mb * 2))); then skip big "$f" "$mb" "column split" tessaline "$why"; continue; fi
    gen_csv "$mb" || continue
    floor "$f"
    ours "$f" "column split" --mode col --column "$COLUMN"
    job duckdb "$f" "column split" "$W/duckdb" node "$HERE/peers/duckdb_split.mjs" "$f" "$COLUMN" "$W/duckdb"
    run_rounds big "$f"
  done
fi

# ---- report --------------------------------------------------------------------------------
"$PY" "$HERE/report.py" "$RESULTS" "$ROOT" "$ROUNDS" "$CLI" "$BASE_CLI" | tee "$OUT/results.md"
