#!/usr/bin/env bash
# Builds the project and runs the main job: velmora-balance balances the walking sample
# (data/motions/walk.yaml on data/humanoid.urdf) with the panel's defaults and prints the
# summary. The balanced motion and the ZMP plot go into the build folder. Any arguments are
# passed to velmora-balance instead (see --help).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"
if [ $# -eq 0 ]; then
  set -- --motion "$root/data/motions/walk.yaml" --robot "$root/data/humanoid.urdf" \
         --output "$build/walk-balanced.csv" --plot "$build/walk-zmp.png"
fi
exec "$build/bin/velmora-balance" "$@"
