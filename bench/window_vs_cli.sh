#!/usr/bin/env bash
# Times one column split of a file from the desktop program's click on 开始拆分 to its summary line,
# beside tessaline-cli's run of the same split, in alternating rounds with `sync` before each.
#   bench/window_vs_cli.sh APP CLI FILE COLUMN [ROUNDS]
# The program runs on an X server of its own (Xvfb, openbox); the clicks and the log come through
# Tk's send, as the program tests reach it. Prints one line per run and the medians.
set -euo pipefail

app="$(realpath "$1")"
cli="$(realpath "$2")"
file="$(realpath "$3")"
column="$4"
rounds="${5:-3}"
outdir="$(dirname "$file")/$(basename "${file%.*}")_split"
display=":$((200 + RANDOM % 100))"
work="$(mktemp -d)"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY="$display"
sleep 1
openbox >/dev/null 2>&1 &

# The remote side: waits for the program by name, then clicks and waits for the summary line.
cat >"$work/click.tcl" <<'EOF'
wm withdraw .
set column [lindex $argv 0]
for {set i 0} {$i < 200} {incr i} {
  if {"tessaline" in [winfo interps]} break
  after 50
}
send tessaline [list set ::app::col $column]
set start [clock milliseconds]
send tessaline {.bot.start invoke}
while {![string match "*（共输出 *" [send tessaline {.bot.logf.log get 1.0 end-1c}]]} { after 5 }
puts [expr {([clock milliseconds] - $start) / 1000.0}]
send tessaline {destroy .}
exit
EOF

window_times=()
cli_times=()
for ((r = 1; r <= rounds; r++)); do
  rm -rf "$outdir"; sync
  "$app" "$file" >/dev/null 2>&1 &
  program=$!
  t=$(wish "$work/click.tcl" "$column")
  wait "$program" || true
  window_times+=("$t")
  echo "round $r window $t s"
  rm -rf "$outdir"; sync
  s=$(date +%s.%N)
  "$cli" --column "$column" "$file" >/dev/null
  t=$(echo "$(date +%s.%N) - $s" | bc)
  cli_times+=("$t")
  echo "round $r cli $t s"
done
rm -rf "$outdir"
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
w=$(median "${window_times[@]}")
c=$(median "${cli_times[@]}")
echo "median: window $w s, cli $c s, window/cli $(echo "scale=2; $w / $c" | bc)"
