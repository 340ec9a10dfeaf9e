#!/usr/bin/env bash
# Builds the benchmarks (Release, the project's default) and runs them: one table of the
# results (the fastest of a few repetitions, in random order so that a disturbance on the
# machine does not hit one benchmark alone) and the verdict of each speed target, all ratios
# measured in this same run. Arguments go to the benchmark executable, e.g.
#   scripts/bench.sh --benchmark_filter=Apply
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" --target balancer_bench -j "$(nproc)" > /dev/null
exec "$build/bench/balancer_bench" --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1 "$@"
