#!/usr/bin/env bash
# The measured acceptance of the balancer (scripts/acceptance.py): builds velmora-balance when
# it is not there, then prints the table of README.md's "Measured acceptance" and
# docs/acceptance.md; exit status 1 when a motion misses the target. Arguments go to the script
# (--check README.md docs/acceptance.md compares the tables written there with it).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ ! -x "$build/bin/velmora-balance" ]; then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc)" --target velmora-balance >/dev/null
fi
exec /usr/bin/python3 "$root/scripts/acceptance.py" --command "$build/bin/velmora-balance" "$@"
