#!/usr/bin/env bash
# Sets up what the program needs on a fresh Debian machine, builds it and tessaline-cli (no tests,
# no benchmarks: scripts/test.sh has those) and starts the program, one line per step.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" run
build="${BUILD_DIR:-$root/build-run}"
echo "启动…"
if [ -x "$build/app/tessaline" ]; then
  exec "$build/app/tessaline"
fi
exec "$build/cli/tessaline-cli" --help
