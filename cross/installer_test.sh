#!/usr/bin/env bash
# Tests the Windows installer under wine, in a temporary wine prefix of its own (the shared one of
# the other cross/ scripts never sees an install):
#
#   bash cross/installer_test.sh [SETUP.exe]     (without one: scripts/package.sh windows builds it)
#
# Which check catches what:
#   version     the installer or an exe without version information, or with another version
#   install     a silent install (/S) that fails or misses a program, the uninstaller, the Start-menu,
#               "发送到" or desktop shortcut, the list-of-programs entry, or a "打开方式" entry
#   default     an extension whose default program the installer changed
#   cli         the installed tessaline-cli.exe failing on a CSV with a Chinese name in a Chinese folder
#   gui         the installed tessaline.exe, started with a file, not showing its window
#               (screenshot: build-win/installed-window.png)
#   uninstall   a silent uninstall that leaves a file, a shortcut or a registry value behind
# Also saves the installer's first page: build-win/installer-welcome.png.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${WIN_BUILD_DIR:-$root/build-win}"
setup="${1:-}"
failures=0
log() { echo "[installer] $*"; }
fail() { log "FAILED: $*"; failures=$((failures + 1)); }
# The first window whose name matches PATTERN, waited for up to a minute; empty when none came.
wait_for_window() {
  local id=""
  for _ in $(seq 1 60); do
    id="$(xdotool search --name "$1" 2>/dev/null | head -1)"
    [ -n "$id" ] && break
    sleep 1
  done
  echo "$id"
}

if [ -z "$setup" ]; then
  setup="$(WIN_BUILD_DIR="$build" bash "$root/scripts/package.sh" windows)" || { fail "scripts/package.sh windows"; exit 1; }
fi
version="$(sed -n 's/^project(tessaline VERSION \([^ ]*\) .*/\1/p' "$root/CMakeLists.txt")"

# shellcheck source=cross/wine-env.sh
. "$here/wine-env.sh"
work="$(mktemp -d)"
export WINEPREFIX="$work/prefix"
# Wine links the profile's Desktop and Documents to $HOME: a home of its own keeps them inside.
export HOME="$work/home"
mkdir -p "$HOME"
own_display=""
if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=":$((300 + RANDOM % 100))"
  Xvfb "$DISPLAY" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
  own_display=$!
fi
cleanup() {
  wineserver -k </dev/null >/dev/null 2>&1
  [ -n "$own_display" ] && kill "$own_display" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1
win() { wine "$@" </dev/null 2>/dev/null | sed 's/\r$//'; }
unix_path() { winepath -u "$1" 2>/dev/null; }
# A registry branch as text (reg export writes UTF-16).
reg_text() {
  rm -f "$work/export.reg"
  wine reg export "$1" "$(winepath -w "$work/export.reg")" /y </dev/null >/dev/null 2>&1 || return 0
  iconv -f utf-16 -t utf-8 "$work/export.reg" | sed 's/\r$//'
}
# Every file below the user's profile and the prefix's program folders, by path.
files_now() { (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -type f -print | LC_ALL=C sort); }

# --- version information ------------------------------------------------------------------------
version_ok=yes
exe_version() {  # file: its ProductVersion string
  python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
key = "ProductVersion".encode("utf-16le") + b"\0\0"
i = data.rfind(key)
if i < 0:
    sys.exit(0)
i += len(key)
while data[i:i + 2] == b"\0\0":
    i += 2
j = data.find(b"\0\0", i)
while (j - i) % 2:
    j = data.find(b"\0\0", j + 1)
print(data[i:j].decode("utf-16le"))
PY
}
[ "$(exe_version "$setup")" = "$version" ] || { fail "version: the installer says '$(exe_version "$setup")'"; version_ok=no; }

# --- the installer's first page ------------------------------------------------------------------
(wine "$setup" </dev/null >/dev/null 2>&1 &)
window="$(wait_for_window 'Tessaline')"
if [ -n "$window" ]; then
  sleep 2
  import -window "$window" "$build/installer-welcome.png" 2>/dev/null
  log "first page: $build/installer-welcome.png"
else
  fail "the installer's window did not appear"
fi
wineserver -k </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

# --- silent install ---------------------------------------------------------------------------------------
# HKCU\Software\Classes always exists on Windows; a new wine prefix makes it on first use.
wine reg add 'HKCU\Software\Classes' /f </dev/null >/dev/null 2>&1
classes_before="$(reg_text 'HKCU\Software\Classes')"
files_before="$(files_now)"
win "$setup" /S >/dev/null || fail "install: the installer failed"
local_app_data="$(unix_path "$(win cmd /c echo %LOCALAPPDATA%)")"
app_data="$(unix_path "$(win cmd /c echo %APPDATA%)")"
desktop_dir="$(unix_path "$(win cmd /c echo %USERPROFILE%)")/Desktop"
inst="$local_app_data/Programs/Tessaline"
shortcuts=("$app_data/Microsoft/Windows/Start Menu/Programs/Tessaline 表格拆分.lnk"
  "$app_data/Microsoft/Windows/SendTo/Tessaline 表格拆分.lnk" "$desktop_dir/Tessaline 表格拆分.lnk")
install_ok=yes
for f in "$inst/bin/tessaline.exe" "$inst/bin/tessaline-cli.exe" "$inst/bin/tk86.dll" "$inst/lib/tcl8.6/init.tcl" \
    "$inst/uninstall.exe" "${shortcuts[@]}"; do
  [ -f "$f" ] || { fail "install: $f missing"; install_ok=no; }
done
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaline'
uninstall_entry="$(reg_text "$uninstall_key")"
for value in "\"DisplayName\"=\"Tessaline 表格拆分\"" "\"DisplayVersion\"=\"$version\"" '"UninstallString"='; do
  grep -qF "$value" <<<"$uninstall_entry" || { fail "install: the list of programs lacks $value"; install_ok=no; }
done
classes_after="$(reg_text 'HKCU\Software\Classes')"
for ext in csv tsv xlsx xlsm xls; do
  grep -A3 -F "[HKEY_CURRENT_USER\\Software\\Classes\\.$ext\\OpenWithProgids]" <<<"$classes_after" \
    | grep -qF '"Tessaline.Table"=' || { fail "install: no 打开方式 entry for .$ext"; install_ok=no; }
done
grep -qF '[HKEY_CURRENT_USER\Software\Classes\Tessaline.Table\shell\open\command]' <<<"$classes_after" \
  || { fail "install: no open command"; install_ok=no; }
[ "$install_ok" = yes ] && log "install: passed"
for exe in tessaline.exe tessaline-cli.exe; do
  [ "$(exe_version "$inst/bin/$exe")" = "$version" ] || { fail "version: $exe says '$(exe_version "$inst/bin/$exe")'"; version_ok=no; }
done
[ "$version_ok" = yes ] && log "version: passed ($version)"

# --- no extension's default program taken over ------------------------------------------------------------
default_ok=yes
for ext in csv tsv xlsx xlsm xls; do
  # The key's own default value (@=) names the default program; the installer never writes one.
  grep -A2 -xF "[HKEY_CURRENT_USER\\Software\\Classes\\.$ext]" <<<"$classes_after" | grep -q '^@=' \
    && { fail "default: .$ext now opens with $(grep -A2 -xF "[HKEY_CURRENT_USER\\Software\\Classes\\.$ext]" <<<"$classes_after" | grep '^@=')"; default_ok=no; }
done
[ "$default_ok" = yes ] && log "default: passed"

# --- the installed tessaline-cli.exe on a Chinese-named CSV -------------------------------------------------
cli_ok=yes
data="$WINEPREFIX/drive_c/数据 文件夹"
mkdir -p "$data"
printf '地区,名称,数量\r\n华东,苹果,3\r\n华北,香蕉,5\r\n华东,橙子,7\r\n' >"$data/销售 数据.csv"
[ "$(win "$inst/bin/tessaline-cli.exe" --version)" = "tessaline-cli $version" ] || { fail "cli: --version"; cli_ok=no; }
win "$inst/bin/tessaline-cli.exe" --column 地区 'C:\数据 文件夹\销售 数据.csv' >"$work/cli.out" || { fail "cli: exit status"; cli_ok=no; }
expected=$'\xef\xbb\xbf地区,名称,数量\r\n华东,苹果,3\r\n华东,橙子,7\r\n'
actual="$(cat "$data/销售 数据_split/销售 数据__华东.csv" 2>/dev/null; echo x)"
[ "${actual%x}" = "$expected" ] || { fail "cli: 销售 数据__华东.csv"; cat "$work/cli.out"; cli_ok=no; }
[ "$cli_ok" = yes ] && log "cli: passed"

# --- the installed tessaline.exe with a file, as "打开方式" starts it ------------------------------------------
gui_ok=no
(wine "$inst/bin/tessaline.exe" 'C:\数据 文件夹\销售 数据.csv' </dev/null >"$work/gui.out" 2>&1 &)
window="$(wait_for_window '^Tessaline')"
if [ -n "$window" ]; then
  sleep 3
  import -window "$window" "$build/installed-window.png" 2>/dev/null && gui_ok=yes
  xdotool windowclose "$window" 2>/dev/null
fi
if [ "$gui_ok" = yes ]; then log "gui: passed ($build/installed-window.png)"; else fail "gui: no window"; fi
wineserver -k </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
rm -rf "$data"

# --- silent uninstall -----------------------------------------------------------------------------------------
uninstall_ok=yes
win "$inst/uninstall.exe" /S >/dev/null
# The uninstaller runs on from a copy of itself in the temporary folder; wait for it.
for _ in $(seq 1 120); do [ -e "$inst" ] || break; sleep 0.5; done
sleep 1
[ -e "$inst" ] && { fail "uninstall: $inst left behind ($(cd "$inst" && find . | head -5 | tr '\n' ' '))"; uninstall_ok=no; }
for f in "${shortcuts[@]}"; do [ -e "$f" ] && { fail "uninstall: $f left behind"; uninstall_ok=no; }; done
[ -n "$(reg_text "$uninstall_key")" ] && { fail "uninstall: the list-of-programs entry left behind"; uninstall_ok=no; }
if [ "$(reg_text 'HKCU\Software\Classes')" != "$classes_before" ]; then
  fail "uninstall: HKCU\\Software\\Classes differs from before the install:"
  diff <(echo "$classes_before") <(reg_text 'HKCU\Software\Classes') | head -20
  uninstall_ok=no
fi
# Files: everything outside the temporary folder as before the install.
left="$(comm -13 <(echo "$files_before") <(files_now) | grep -v '/Temp/')"
[ -n "$left" ] && { fail "uninstall: files left behind:"; echo "$left" | head -10; uninstall_ok=no; }
[ "$uninstall_ok" = yes ] && log "uninstall: passed"

[ "$failures" -eq 0 ]
