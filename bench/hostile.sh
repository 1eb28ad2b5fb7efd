#!/usr/bin/env bash
# Times tessaline-cli (row split) on the hostile inputs of bench_gen_hostile: wall and CPU (user +
# system) seconds, peak memory and the first line of the outcome, one line per input. Inputs go to bench/data/hostile/.
#   bench/hostile.sh                      uses build/cli/tessaline-cli and build/bench/bench_gen_hostile
#   CLI=/other/tessaline-cli LIMIT=60 bench/hostile.sh   another build; runs cut off after LIMIT seconds
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cli="${CLI:-$root/build/cli/tessaline-cli}"
gen="${GEN:-$root/build/bench/bench_gen_hostile}"
limit="${LIMIT:-300}"
data="$root/bench/data/hostile"
mkdir -p "$data"

inputs=(
  "blanks_between_256M.xlsx blanks 256 between"
  "blanks_between_4G.xlsx blanks 4096 between"
  "blanks_cell_256M.xlsx blanks 256 cell"
  "blanks_cell_4G.xlsx blanks 4096 cell"
  "blanks_shared_256M.xlsx blanks 256 shared"
  "repeated_10k.xlsx repeated 10000"
  "deep_20M.xlsx deep 20000000"
  "big_5G.xlsx big 5120"
  "wide_2M.csv wide 2000000"
  "wide_10M.csv wide 10000000"
)
printf '%-26s %8s %8s %8s  %s\n' input wall_s cpu_s peak_MB outcome
for spec in "${inputs[@]}"; do
  read -r name kind size where <<<"$spec"
  [ -f "$data/$name" ] || "$gen" "$kind" "$data/$name" "$size" ${where:+"$where"}
  rm -rf "$data/${name%.*}_split"
  out=$( { /usr/bin/time -f "TIME %e %M %U %S" timeout "$limit" "$cli" --mode rows --rows 100000 "$data/$name"; } 2>&1 || true)
  read -r _ wall kb user sys <<<"$(grep '^TIME' <<<"$out" | tail -1)"
  outcome=$(grep -m1 -E '^\[ERROR\]|^完成' <<<"$out" || echo "cut off after ${limit} s")
  printf '%-26s %8s %8s %8s  %s\n' "$name" "$wall" "$(awk "BEGIN { print $user + $sys }")" "$((kb / 1024))" "${outcome#\[ERROR\] }"
  rm -rf "$data/${name%.*}_split"
done
