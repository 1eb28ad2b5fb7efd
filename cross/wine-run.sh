#!/usr/bin/env bash
# Runs one Windows program under wine with the settings the Windows build relies on:
# its own wine prefix, a UTF-8 locale (under LANG=C wine cannot map non-ASCII file names),
# a Chinese user locale like the program's users have, and wine's own messages silenced.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=cross/wine-env.sh
. "$here/wine-env.sh"
# --dll-path=FOLDER: a Unix folder whose DLLs the program may load (WINEPATH).
while [ $# -gt 0 ] && [ "${1#--dll-path=}" != "$1" ]; do
  dir="${1#--dll-path=}"
  WINEPATH="Z:${dir//\//\\}${WINEPATH:+;$WINEPATH}"  # wine's drive Z: is the Unix root
  export WINEPATH
  shift
done
exec wine "$@"
