# Environment for running the Windows build under wine; sourced by the other cross/ scripts.
: "${TESSALINE_CROSS_CACHE:=/var/cache/tessaline-cross}"
export WINEPREFIX="${TESSALINE_WINEPREFIX:-$TESSALINE_CROSS_CACHE/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# zh_CN.UTF-8 when the machine has it (code page 936 for the narrow API, as on a Chinese Windows),
# else C.UTF-8. Never C: wine then turns every non-ASCII file name into question marks.
if locale -a 2>/dev/null | grep -ix 'zh_CN.utf8' >/dev/null; then
  export LANG=zh_CN.UTF-8
else
  export LANG=C.UTF-8
fi
export LC_ALL="$LANG"
unset LANGUAGE
