#!/usr/bin/env bash
# Shows the Debian package's menu entry as a launcher renders it (rofi's application list, in a
# Chinese locale, under Xvfb) and saves a screenshot: docs/menu-entry.png. The package is only
# unpacked, never installed: the launcher finds the entry and icon through XDG_DATA_DIRS.
#
#   bash scripts/menu_screenshot.sh [PACKAGE.deb]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deb="${1:-$(bash "$root/scripts/package.sh" deb)}"
. "$root/scripts/lib.sh"
# librsvg2-common: the launcher's image loader for the SVG icon.
missing_packages rofi librsvg2-common xvfb imagemagick fonts-noto-cjk
if [ "${#missing[@]}" -gt 0 ]; then install_packages "${missing[@]}" >/dev/null; fi
work="$(mktemp -d)"
display=":$((400 + RANDOM % 100))"
Xvfb "$display" -screen 0 760x200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; [ -n "${rofi_pid:-}" ] && kill "$rofi_pid" 2>/dev/null; rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
sleep 1
# The launcher's own cache and configuration stay in the temporary folder; PATH lets the entry's
# TryExec find the unpacked program.
PATH="$work/root/usr/bin:$PATH" DISPLAY="$display" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 HOME="$work" XDG_CACHE_HOME="$work/cache" \
  XDG_DATA_DIRS="$work/root/usr/share:/usr/share" \
  rofi -show drun -show-icons -filter 表格 -theme-str 'listview { lines: 2; } window { width: 700px; } element-icon { size: 48px; }' \
  -font 'Noto Sans CJK SC 14' >/dev/null 2>&1 &
rofi_pid=$!
sleep 4
DISPLAY="$display" import -window root "$root/docs/menu-entry.png"
echo "$root/docs/menu-entry.png"
