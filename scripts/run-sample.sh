#!/usr/bin/env bash
# Builds the project and runs the main job on the built-in sample.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"
if [ ! -x "$build/apps/velmora-balance" ]; then
  echo "The host application is not built yet; only the libraries and tests exist." >&2
  exit 0
fi
exec "$build/apps/velmora-balance" "$@"
