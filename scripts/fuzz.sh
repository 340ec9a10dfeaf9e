#!/usr/bin/env bash
# Builds the balancer's libFuzzer target with clang (AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz and runs it on the seed corpus for a bounded time. Fails on any finding; the
# input that failed is left in build-fuzz/findings/ (add it to fuzz/regressions/).
#   FUZZ_SECONDS   time to fuzz (default 60)
#   FUZZ_JOBS      parallel fuzzing processes (default: the cores, at most 8)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
cores=$(nproc)
jobs=${FUZZ_JOBS:-$(( cores < 8 ? cores : 8 ))}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBALANCER_FUZZ=ON -DBALANCER_BUILD_GUI=OFF -DBALANCER_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target balancer_fuzz

# New inputs go to a scratch corpus; the seed corpus in the repository is only read.
work="$build/corpus"
findings="$build/findings"
rm -rf "$findings"
mkdir -p "$work" "$findings"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=1024
      -print_final_stats=1 -artifact_prefix="$findings/")
if [ "$jobs" -gt 1 ]; then
  args+=(-fork="$jobs")
fi
echo "fuzzing for ${seconds}s with $jobs process(es)"
if ! "$build/fuzz/balancer_fuzz" "${args[@]}" "$work" "$root/fuzz/corpus"; then
  echo "fuzz.sh: the fuzz target found a fault; inputs in $findings:" >&2
  ls -l "$findings" >&2
  exit 1
fi
echo "fuzz.sh: no finding"
