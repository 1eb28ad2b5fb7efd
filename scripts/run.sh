#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and starts the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="${BUILD_DIR:-$root/build}"
if [ -x "$build/app/tessaline" ]; then
  exec "$build/app/tessaline"
fi
exec "$build/cli/tessaline-cli" --help
