#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
#   BALANCER_WARNINGS_AS_ERRORS=ON   build with -Werror (CI does)
# The 3D view's tests need a real OpenGL: the suite runs under Xvfb when it is there.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DBALANCER_WARNINGS_AS_ERRORS="${BALANCER_WARNINGS_AS_ERRORS:-OFF}"
cmake --build "$build" -j "$(nproc)"
cd "$build"
run=()
if command -v xvfb-run > /dev/null; then
  run=(xvfb-run -a -s "-screen 0 1600x1000x24")
fi
QT_QPA_PLATFORM=offscreen "${run[@]}" ctest --output-on-failure -j "$(nproc)"
