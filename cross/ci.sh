#!/usr/bin/env bash
# The Windows part of CI: builds the Windows programs, the engine tests and the zip (cross/build.sh),
# then under wine: runs the engine tests through ctest, splits a CSV and an XLSX whose names and
# folder hold Chinese characters with the zipped tessaline-cli.exe, and opens the zipped desktop
# program under Xvfb and takes a screenshot of its window (build-win/windows-window.png). Then the
# installer (scripts/package.sh windows, NSIS) in a temporary wine prefix: a silent install, the
# installed programs at work (build-win/installed-window.png), a silent uninstall that leaves nothing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${WIN_BUILD_DIR:-$root/build-win}"
export WIN_BUILD_DIR="$build"
start=$(date +%s)
log() { echo "[windows] $*"; }

bash "$here/build.sh" --tests
built=$(date +%s)
log "build: $((built - start)) s"

# shellcheck source=cross/wine-env.sh
. "$here/wine-env.sh"
# A display for the desktop tests and the smoke run.
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
# A persistent wineserver, detached from ctest's pipes, warmed once: otherwise every test start
# pays for wine's start-up, and ctest can hang on the pipe the server inherits.
wineserver -p </dev/null >/dev/null 2>&1 || true  # (fails when one already runs)
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  wineserver -k </dev/null >/dev/null 2>&1 || true
}
trap cleanup EXIT

failures=0
passed=0

# --- engine tests: every one must pass ------------------------------------------------------------
# The desktop tests (tests/app) are run apart below: they are not yet all Windows-aware.
app_tests="$(cd "$build/tests/app" && ctest -N </dev/null 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: //p' \
  | sed 's/[.]/\\./g' | paste -sd'|' -)"
exclude=()
[ -n "$app_tests" ] && exclude=(-E "^($app_tests)\$")
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 300 "${exclude[@]}" </dev/null >"$build/ctest.log" 2>&1) || true
grep -E '^[0-9]+% tests passed|\(Failed\)|Not Run' "$build/ctest.log" || true
if grep -qE '^100% tests passed' "$build/ctest.log"; then
  passed=$((passed + 1)); log "engine tests under wine: passed"
else
  failures=$((failures + 1)); log "engine tests under wine: FAILED (see $build/ctest.log)"
fi
tested=$(date +%s)
log "engine tests: $((tested - built)) s"

# --- desktop tests: the Windows drop layer, the command line, the icon and the 关于 box must pass.
# The others are not yet all Windows-aware (Linux path forms in their expectations);
# TESSALINE_WIN_APP_TESTS=1 runs and reports them too.
if [ -n "$app_tests" ]; then
  windows_app_tests='^(WindowsDrop|CommandLine|WindowIcon|About)\.'
  (cd "$build/tests/app" && ctest --output-on-failure --timeout 300 -R "$windows_app_tests" </dev/null >"$build/ctest-drop.log" 2>&1) || true
  if grep -qE '^100% tests passed' "$build/ctest-drop.log"; then
    passed=$((passed + 1)); log "Windows drop, command-line and icon tests under wine: passed"
  else
    failures=$((failures + 1)); log "Windows drop, command-line and icon tests under wine: FAILED (see $build/ctest-drop.log)"
  fi
  if [ "${TESSALINE_WIN_APP_TESTS:-0}" = 1 ]; then
    (cd "$build/tests/app" && ctest -j "$(nproc)" --timeout 300 -E "$windows_app_tests" </dev/null >"$build/ctest-app.log" 2>&1) || true
    log "other desktop tests under wine (not required): $(grep -E '^[0-9]+% tests passed' "$build/ctest-app.log" || echo 'no result')"
    grep -E '\(Failed\)|Not Run' "$build/ctest-app.log" | sed 's/^/[windows]   /' || true
  fi
  log "desktop tests: $(($(date +%s) - tested)) s"
fi

# --- the zip, unpacked into a folder with Chinese characters ---------------------------------------
smoke="$build/smoke"
rm -rf "$smoke"
mkdir -p "$smoke/程序 目录" "$smoke/数据 文件夹"
unzip -q "$root/dist/tessaline-win64.zip" -d "$smoke/程序 目录"
app_dir="$smoke/程序 目录/tessaline-win64"

# --- CLI smoke: a CSV and an XLSX with Chinese names in a Chinese folder -----------------------------
printf '地区,名称,数量\r\n华东,苹果,3\r\n华北,香蕉,5\r\n华东,橙子,7\r\n' >"$smoke/数据 文件夹/销售 数据.csv"
python3 "$here/tools/make_xlsx.py" "$smoke/数据 文件夹/库存 清单.xlsx" \
  '地区,名称,数量' '华东,苹果,3' '华北,香蕉,5' '华东,橙子,7' '西南,,1'
cli_ok=yes
(cd "$smoke" && wine "$app_dir/bin/tessaline-cli.exe" --column 地区 \
    '数据 文件夹\销售 数据.csv' "$(winepath -w "$smoke/数据 文件夹/库存 清单.xlsx" 2>/dev/null)" \
    </dev/null >"$smoke/cli.out" 2>&1) || cli_ok=no
sed 's/\r$//' "$smoke/cli.out"
expect_file() {
  if [ ! -s "$1" ]; then log "missing output: $1"; cli_ok=no; fi
}
expect_file "$smoke/数据 文件夹/销售 数据_split/销售 数据__华东.csv"
expect_file "$smoke/数据 文件夹/销售 数据_split/销售 数据__华北.csv"
expect_file "$smoke/数据 文件夹/库存 清单_split/库存 清单__华东.xlsx"
expect_file "$smoke/数据 文件夹/库存 清单_split/库存 清单__西南.xlsx"
if [ "$cli_ok" = yes ]; then
  # The CSV output: byte-order mark, CR LF, the two 华东 rows in order.
  expected=$'\xef\xbb\xbf地区,名称,数量\r\n华东,苹果,3\r\n华东,橙子,7\r\n'
  actual="$(cat "$smoke/数据 文件夹/销售 数据_split/销售 数据__华东.csv"; echo x)"
  [ "${actual%x}" = "$expected" ] || { log "unexpected CSV output"; cli_ok=no; }
  # The XLSX output holds the 华东 rows as text.
  unzip -p "$smoke/数据 文件夹/库存 清单_split/库存 清单__华东.xlsx" >"$smoke/xlsx-parts.txt" 2>/dev/null || true
  grep '橙子' "$smoke/xlsx-parts.txt" >/dev/null && ! grep '香蕉' "$smoke/xlsx-parts.txt" >/dev/null \
    || { log "unexpected XLSX output"; cli_ok=no; }
fi
if [ "$cli_ok" = yes ]; then passed=$((passed + 1)); log "CLI smoke run: passed"
else failures=$((failures + 1)); log "CLI smoke run: FAILED"; fi

# --- GUI smoke: the window opens under Xvfb ----------------------------------------------------------
gui_ok=no
(cd "$smoke" && DISPLAY="$display" wine "$app_dir/bin/tessaline.exe" </dev/null >"$smoke/gui.out" 2>&1) &
gui_pid=$!
window=""
for _ in $(seq 1 60); do
  window="$(DISPLAY="$display" xdotool search --name '^Tessaline' 2>/dev/null | head -1 || true)"
  [ -n "$window" ] && break
  kill -0 "$gui_pid" 2>/dev/null || break
  sleep 1
done
if [ -n "$window" ]; then
  sleep 3  # let the window draw itself
  DISPLAY="$display" import -window "$window" "$build/windows-window.png" 2>/dev/null || true
  title="$(DISPLAY="$display" xdotool getwindowname "$window" 2>/dev/null || true)"
  log "window: $title"
  # The built-in drop package loaded: no "drag and drop off" suffix in the title.
  case "$title" in *拖拽未启用*) log "drag and drop did not load"; title_ok=no ;; *) title_ok=yes ;; esac
  if kill -0 "$gui_pid" 2>/dev/null && [ -s "$build/windows-window.png" ] && [ "$title_ok" = yes ]; then gui_ok=yes; fi
  DISPLAY="$display" xdotool windowclose "$window" 2>/dev/null || true
  for _ in $(seq 1 10); do kill -0 "$gui_pid" 2>/dev/null || break; sleep 1; done
fi
kill "$gui_pid" 2>/dev/null || true
wait "$gui_pid" 2>/dev/null || true
sed 's/\r$//' "$smoke/gui.out" | head -20
if [ "$gui_ok" = yes ]; then passed=$((passed + 1)); log "GUI smoke run: passed ($build/windows-window.png)"
else failures=$((failures + 1)); log "GUI smoke run: FAILED"; fi

# --- the installer, in a temporary wine prefix ----------------------------------------------------------
installer_start=$(date +%s)
if bash "$here/installer_test.sh"; then passed=$((passed + 1)); log "installer: passed"
else failures=$((failures + 1)); log "installer: FAILED"; fi
log "installer: $(($(date +%s) - installer_start)) s"

log "total: $(($(date +%s) - start)) s"
log "$passed of $((passed + failures)) Windows checks passed (engine tests, drop tests, CLI smoke run, GUI smoke run, installer)"
[ "$failures" -eq 0 ]
