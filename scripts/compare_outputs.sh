#!/usr/bin/env bash
# Runs two builds of tessaline-cli over the same inputs in every mode and with each output option,
# and compares their logs, exit statuses and output trees byte for byte: the check that a change of
# the pipeline left what users get as it was.
#   scripts/compare_outputs.sh OLD_CLI NEW_CLI [INPUT_FOLDER]
# INPUT_FOLDER defaults to the shared corpus beside the clone. Each case runs in the same folder for
# both builds, so paths in the logs match. Prints one line per differing case and a summary; exits
# 1 when anything differs.
set -euo pipefail

old="$(realpath "$1")"
new="$(realpath "$2")"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
inputs="$(realpath "${3:-$root/../shared/corpus}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mapfile -t files < <(find "$inputs" -maxdepth 1 -type f \
  \( -iname '*.csv' -o -iname '*.tsv' -o -iname '*.txt' -o -iname '*.xlsx' -o -iname '*.xlsm' -o -iname '*.xls' \) | sort)
mapfile -t delimited < <(printf '%s\n' "${files[@]}" | grep -iE '\.(csv|tsv|txt)$' || true)
mapfile -t workbooks < <(printf '%s\n' "${files[@]}" | grep -iE '\.(xlsx|xlsm|xls)$' || true)

# Each option set, as the words given before the files.
cases=(
  "--mode col --column 0"
  "--mode rows --rows 3 --header-rows 1"
  "--mode col_then_rows --column 0 --rows 2 --header-rows 0"
  "--mode col --column 0 --keep-types"
  "--mode col --column 0 --column 1"
  "--mode col --column 0 --format xlsx"
  "--mode rows --rows 2 --format csv"
  "--mode col --column 0 --output-dir out"
  "--mode col --column 0 --memory-mb 1"
)

differ=0
total=0
# run_case NAME WORDS FILE...: runs both builds on copies of the files in one folder.
run_case() {
  local name="$1" words="$2"
  shift 2
  local side
  for side in old new; do
    rm -rf "$work/run"
    mkdir -p "$work/run/in"
    cp -- "$@" "$work/run/in/"
    local copies=()
    local f
    for f in "$@"; do copies+=("$work/run/in/$(basename "$f")"); done
    local cli="$old"
    [ "$side" = new ] && cli="$new"
    # shellcheck disable=SC2086
    local rc=0
    (cd "$work/run" && "$cli" $words "${copies[@]}" >log 2>&1) || rc=$?
    echo "exit $rc" >>"$work/run/log"
    rm -rf "$work/$side"
    mv "$work/run" "$work/$side"
  done
  total=$((total + 1))
  if ! diff -r "$work/old" "$work/new" >"$work/diff" 2>&1; then
    differ=$((differ + 1))
    echo "DIFFERS: $name: $words"
    head -20 "$work/diff"
  fi
}

for f in "${files[@]}"; do
  for words in "${cases[@]}"; do run_case "$(basename "$f")" "$words" "$f"; done
done
if [ "${#delimited[@]}" -gt 1 ]; then
  run_case "merged text" "--merge 全部 --mode col --column 0" "${delimited[@]}"
  run_case "merged text, rows" "--merge 全部 --mode rows --rows 5 --output-dir out" "${delimited[@]}"
fi
if [ "${#workbooks[@]}" -gt 1 ]; then
  run_case "merged workbooks" "--merge 全部 --mode col --column 0 --keep-types" "${workbooks[@]}"
fi
echo "compare_outputs: $((total - differ)) passed, $differ failed"
[ "$differ" -eq 0 ]
