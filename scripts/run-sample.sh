#!/usr/bin/env bash
# Builds the project and runs the main job: velmora-balance balances the brisk walk
# (data/motions/brisk-walk.yaml on data/humanoid.urdf) with the panel's defaults, checks both
# motions in the physics engine and prints the summary. The balanced motion, the ZMP plot, the
# physics plot (docs/images/brisk-walk-physics.png is one) and the HTML report go into the build
# folder. Any arguments are passed to velmora-balance instead (see --help).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"
if [ $# -eq 0 ]; then
  set -- --motion "$root/data/motions/brisk-walk.yaml" --robot "$root/data/humanoid.urdf" \
         --physics --output "$build/brisk-walk-balanced.csv" --plot "$build/brisk-walk-zmp.png" \
         --physics-plot "$build/brisk-walk-physics.png" --report "$build/brisk-walk.html"
fi
exec "$build/bin/velmora-balance" "$@"
