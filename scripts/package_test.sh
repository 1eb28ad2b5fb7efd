#!/usr/bin/env bash
# Tests the Debian package as a user gets it: builds it (scripts/package.sh deb) unless one is
# given, checks each piece, installs it on this machine, runs both installed programs, and purges it.
#
#   bash scripts/package_test.sh [--no-install] [PACKAGE.deb]
#
# Which check catches what:
#   contents      a missing program, desktop entry, metainfo, icon size, manual page or copyright
#   control       a wrong version, architecture or file name; Depends without tkdnd, Tk or libc;
#                 Recommends without xdg-utils (the opener of output folders)
#   desktop       desktop-file-validate errors; Name, Name[zh_CN], Comment[zh_CN], Categories,
#                 MimeType (CSV, TSV, XLSX, XLSM, XLS), Exec=tessaline %F, Icon
#   metainfo      appstreamcli validate errors; the release version, the desktop-file launchable
#   icons         a PNG whose pixel size is not the size of its folder
#   man page      a manual page of tessaline-cli that does not render, or lacks --version or an option
#                 that `tessaline-cli --help` names
#   lintian       any lintian error
#   install       apt-get install fails; an installed program is missing or not executable
#   cli           the installed tessaline-cli does not split a corpus file (or a fixture without it)
#   gui           the installed tessaline, started with two files, does not list exactly them, or
#                 comes up without drag and drop (tkdnd not found)
#   remove        purging leaves the package's files or its dpkg record behind
# Installing puts the programs into /usr/bin of this machine; the package is purged at the end,
# also when a check fails.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
install=yes
if [ "${1:-}" = "--no-install" ]; then install=no; shift; fi
deb="${1:-}"
start=$(date +%s)
failures=0
log() { echo "[deb] $*"; }
fail() { log "FAILED: $*"; failures=$((failures + 1)); }
. "$root/scripts/lib.sh"

need_packages --quiet lintian desktop-file-utils appstream xvfb xauth x11-utils tk imagemagick man-db

if [ -z "$deb" ]; then
  deb="$(bash "$root/scripts/package.sh" deb)" || { fail "scripts/package.sh deb"; exit 1; }
fi
work="$(mktemp -d)"
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "${gui_pid:-}" ] && kill "$gui_pid" 2>/dev/null
  if [ "$install" = yes ] && dpkg-query -W tessaline >/dev/null 2>&1; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tessaline >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

version="$(sed -n 's/^project(tessaline VERSION \([^ ]*\) .*/\1/p' "$root/CMakeLists.txt")"
arch="$(dpkg --print-architecture)"
dpkg-deb -x "$deb" "$work/root" || { fail "dpkg-deb cannot unpack $deb"; exit 1; }

# --- contents ---------------------------------------------------------------------------------------
contents_ok=yes
required=(usr/bin/tessaline usr/bin/tessaline-cli
  usr/share/applications/org.example.tessaline.desktop usr/share/metainfo/org.example.tessaline.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/tessaline.svg
  usr/share/man/man1/tessaline-cli.1.gz usr/share/man/man1/tessaline.1.gz usr/share/doc/tessaline/copyright)
for size in 16 22 24 32 48 64 128 256; do required+=("usr/share/icons/hicolor/${size}x${size}/apps/tessaline.png"); done
for f in "${required[@]}"; do
  [ -s "$work/root/$f" ] || { fail "contents: $f missing"; contents_ok=no; }
done
for exe in usr/bin/tessaline usr/bin/tessaline-cli; do
  [ -x "$work/root/$exe" ] || { fail "contents: $exe not executable"; contents_ok=no; }
done
[ "$contents_ok" = yes ] && log "contents: passed"

# --- control ----------------------------------------------------------------------------------------
control_ok=yes
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(basename "$deb")" = "tessaline_${version}_${arch}.deb" ] || { fail "control: file name $(basename "$deb")"; control_ok=no; }
[ "$(field Package)" = tessaline ] || { fail "control: Package"; control_ok=no; }
[ "$(field Version)" = "$version" ] || { fail "control: Version $(field Version), not $version"; control_ok=no; }
[ "$(field Architecture)" = "$arch" ] || { fail "control: Architecture"; control_ok=no; }
depends="$(field Depends)"
for dep in tkdnd libtk8.6 libtcl8.6 libc6; do
  echo ", $depends," | grep -Eq ", $dep( \([^)]*\))?," || { fail "control: Depends lacks $dep ($depends)"; control_ok=no; }
done
[ "$(field Recommends)" = xdg-utils ] || { fail "control: Recommends $(field Recommends), not xdg-utils"; control_ok=no; }
[ "$control_ok" = yes ] && log "control: passed ($depends)"

# --- desktop entry ----------------------------------------------------------------------------------
desktop="$work/root/usr/share/applications/org.example.tessaline.desktop"
if [ -f "$desktop" ]; then
  desktop_ok=yes
  desktop-file-validate "$desktop" >"$work/dfv.txt" 2>&1 || { fail "desktop: desktop-file-validate"; cat "$work/dfv.txt"; desktop_ok=no; }
  key() { sed -n "s/^$1=//p" "$desktop" | head -1; }
  [ "$(key 'Name')" = Tessaline ] || { fail "desktop: Name"; desktop_ok=no; }
  for k in 'Name\[zh_CN\]' 'Comment\[zh_CN\]'; do
    # Present, and Chinese (at least one CJK character).
    key "$k" | grep -qP '\p{Han}' || { fail "desktop: $k"; desktop_ok=no; }
  done
  # One main category, so that no menu lists the program twice.
  [ "$(key Categories)" = "Office;Spreadsheet;" ] || { fail "desktop: Categories"; desktop_ok=no; }
  [ "$(key Exec)" = "tessaline %F" ] || { fail "desktop: Exec"; desktop_ok=no; }
  [ "$(key Icon)" = tessaline ] || { fail "desktop: Icon"; desktop_ok=no; }
  mime=";$(key MimeType)"
  for type in text/csv text/tab-separated-values application/vnd.openxmlformats-officedocument.spreadsheetml.sheet \
      application/vnd.ms-excel.sheet.macroEnabled.12 application/vnd.ms-excel; do
    case "$mime" in *";$type;"*) ;; *) fail "desktop: MimeType lacks $type"; desktop_ok=no ;; esac
  done
  [ "$desktop_ok" = yes ] && log "desktop: passed"
fi

# --- AppStream metainfo -------------------------------------------------------------------------------
metainfo="$work/root/usr/share/metainfo/org.example.tessaline.metainfo.xml"
if [ -f "$metainfo" ]; then
  metainfo_ok=yes
  appstreamcli validate --no-net "$metainfo" >"$work/asv.txt" 2>&1 || { fail "metainfo: appstreamcli validate"; cat "$work/asv.txt"; metainfo_ok=no; }
  grep -q "<release version=\"$version\"" "$metainfo" || { fail "metainfo: no release $version"; metainfo_ok=no; }
  grep -q '<launchable type="desktop-id">org.example.tessaline.desktop</launchable>' "$metainfo" \
    || { fail "metainfo: launchable"; metainfo_ok=no; }
  [ "$metainfo_ok" = yes ] && log "metainfo: passed"
fi

# --- icons -------------------------------------------------------------------------------------------------
icons_ok=yes
for png in "$work/root/usr/share/icons/hicolor/"*x*/apps/tessaline.png; do
  [ -f "$png" ] || continue
  folder="$(basename "$(dirname "$(dirname "$png")")")"
  got="$(identify -format '%wx%h' "$png" 2>/dev/null)"
  [ "$got" = "$folder" ] || { fail "icons: $folder holds a $got image"; icons_ok=no; }
done
[ "$icons_ok" = yes ] && log "icons: passed"

# --- manual page ------------------------------------------------------------------------------------------
page="$work/root/usr/share/man/man1/tessaline-cli.1.gz"
if [ -f "$page" ]; then
  MANWIDTH=100 man -l "$page" 2>/dev/null >"$work/man.txt"
  man_ok=yes
  grep -q -- '--version' "$work/man.txt" || { fail "man page: tessaline-cli.1 does not render with --version"; man_ok=no; }
  # Every option the program's own usage text names.
  for option in $("$work/root/usr/bin/tessaline-cli" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" "$work/man.txt" || { fail "man page: tessaline-cli.1 lacks $option"; man_ok=no; }
  done
  [ "$man_ok" = yes ] && log "man page: passed"
fi

# --- lintian ----------------------------------------------------------------------------------------------
if lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1; then
  log "lintian: passed ($(grep -c '^W:' "$work/lintian.txt") warnings)"
else
  fail "lintian"; grep -E '^[EW]:' "$work/lintian.txt"
fi

checked=$(date +%s)
log "static checks: $((checked - start)) s"
if [ "$install" = no ]; then
  [ "$failures" -eq 0 ] && log "all static checks passed"
  exit $((failures > 0))
fi

# --- install -------------------------------------------------------------------------------------------------
if dpkg-query -W tessaline >/dev/null 2>&1; then
  as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tessaline >/dev/null 2>&1
fi
if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$(realpath "$deb")" \
    >"$work/apt.txt" 2>&1; then
  fail "install: apt-get install"; tail -20 "$work/apt.txt"; exit 1
fi
installed_ok=yes
for exe in /usr/bin/tessaline /usr/bin/tessaline-cli; do
  [ -x "$exe" ] || { fail "install: $exe missing"; installed_ok=no; }
done
[ "$installed_ok" = yes ] && log "install: passed"

# --- the installed tessaline-cli on a corpus file (a copy: outputs go beside the input) ----------------
cli_ok=yes
[ "$(/usr/bin/tessaline-cli --version)" = "tessaline-cli $version" ] || { fail "cli: --version"; cli_ok=no; }
mkdir -p "$work/数据"
corpus="$root/../shared/corpus/gbk_chinese_crlf.csv"
if [ -f "$corpus" ]; then
  cp "$corpus" "$work/数据/名单.csv"
else
  log "cli: corpus absent, a fixture of the same shape instead"
  printf '序号,姓名,年龄,职业,title\r\n1,张三,19,丐帮,小组长\r\n2,lisi,23,恒山派,堂主\r\n3,王五,22,华山派,入门弟子\r\n4,秦六,33,少林寺,\r\n' \
    | iconv -f utf-8 -t gbk >"$work/数据/名单.csv"
fi
(cd "$work/数据" && /usr/bin/tessaline-cli --column 职业 名单.csv >"$work/cli.txt" 2>&1) || { fail "cli: exit status"; cli_ok=no; }
expected=$'\xef\xbb\xbf序号,姓名,年龄,职业,title\r\n3,王五,22,华山派,入门弟子\r\n'
actual="$(cat "$work/数据/名单_split/名单__华山派.csv" 2>/dev/null; echo x)"
[ "${actual%x}" = "$expected" ] || { fail "cli: 名单__华山派.csv"; cli_ok=no; }
[ "$(ls "$work/数据/名单_split" 2>/dev/null | wc -l)" -eq 4 ] || { fail "cli: not four outputs"; cli_ok=no; }
[ "$cli_ok" = yes ] && log "cli: passed ($(tail -1 "$work/cli.txt"))"

# --- the installed tessaline with two files, under Xvfb --------------------------------------------------
# Tk's send works only on a display that takes connections by cookie.
display=":$((200 + RANDOM % 100))"
export XAUTHORITY="$work/Xauthority"
touch "$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add "$display" . "$(mcookie)"
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp -auth "$XAUTHORITY" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
printf 'a,b\n1,2\n' >"$work/数据/订单 一月.csv"
printf 'a,b\n3,4\n' >"$work/数据/订单{二月}.tsv"
(cd "$work/数据" && DISPLAY="$display" exec /usr/bin/tessaline "订单 一月.csv" "$work/数据/订单{二月}.tsv" \
  >"$work/gui.out" 2>&1) &
gui_pid=$!
# Tk's send, from a second Tk application on the display: the list's rows, the status line, the title.
cat >"$work/ask.tcl" <<'TCL'
wm withdraw .
set pid [lindex $argv 0]
for {set i 0} {$i < 600} {incr i} {
  foreach name [winfo interps] {
    if {![catch {send $name pid} p] && $p == $pid} {
      puts [send $name {join [lmap r [.mid.tree children {}] {.mid.tree set $r path}] |}]
      puts [send $name {.bot.status cget -text}]
      puts [send $name {wm title .}]
      send -async $name {destroy .}
      update
      exit 0
    }
  }
  after 50
}
puts "no answer"
exit 1
TCL
gui_ok=yes
answer="$(DISPLAY="$display" wish "$work/ask.tcl" "$gui_pid" 2>&1)" \
  || { fail "gui: the window did not come up"; echo "$answer"; cat "$work/gui.out"; gui_ok=no; }
mapfile -t lines <<<"$answer"
if [ "$gui_ok" = yes ]; then
  [ "${lines[0]}" = "$work/数据/订单 一月.csv|$work/数据/订单{二月}.tsv" ] || { fail "gui: list ${lines[0]}"; gui_ok=no; }
  [ "${lines[1]}" = "已添加 2 个文件（本次新增 2）" ] || { fail "gui: status ${lines[1]}"; gui_ok=no; }
  case "${lines[2]}" in
    Tessaline*拖拽未启用*) fail "gui: drag and drop off: ${lines[2]}"; gui_ok=no ;;
    Tessaline*) ;;
    *) fail "gui: title ${lines[2]}"; gui_ok=no ;;
  esac
fi
for _ in $(seq 1 50); do kill -0 "$gui_pid" 2>/dev/null || break; sleep 0.1; done
kill "$gui_pid" 2>/dev/null && { fail "gui: the window did not close"; gui_ok=no; }
gui_pid=""
[ "$gui_ok" = yes ] && log "gui: passed"

# --- remove ----------------------------------------------------------------------------------------------------
remove_ok=yes
as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tessaline >/dev/null 2>&1 || { fail "remove: apt-get purge"; remove_ok=no; }
dpkg-query -W -f='${Status}' tessaline 2>/dev/null | grep -q . && { fail "remove: dpkg still knows tessaline"; remove_ok=no; }
while read -r f; do
  [ -e "/$f" ] && { fail "remove: /$f left behind"; remove_ok=no; }
done < <(cd "$work/root" && find . -type f -printf '%P\n')
[ "$remove_ok" = yes ] && log "remove: passed"

log "total: $(($(date +%s) - start)) s"
[ "$failures" -eq 0 ] && log "all checks passed"
exit $((failures > 0))
