#!/usr/bin/env bash
# The default build's dispatched kernels against a build for this very processor
# (-march=native, no dispatch): both benchmark executables run in turn, ROUNDS times, pinned to
# one core, the fastest of 5 repetitions each; per benchmark the ratio default / native of every
# round and their median. Builds build/ and build-native/ (Release) first.
#   ROUNDS=7 CORE=5 bench/native_compare.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
default=${BUILD_DIR:-$root/build}
native=${NATIVE_BUILD_DIR:-$root/build-native}
rounds=${ROUNDS:-5}
core=${CORE:-0}
filter='^(FrameEvaluation/(humanoid|talos_reduced|chain100)|MotionZmp/.*/lanes/.*|LinkPoses/.*/lanes)$'
cmake -S "$root" -B "$default" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-march=native \
  -DBALANCER_KERNEL_DISPATCH=OFF -DBALANCER_BUILD_TESTS=OFF > /dev/null
cmake --build "$default" --target balancer_bench -j 6 > /dev/null
cmake --build "$native" --target balancer_bench -j 6 > /dev/null 2>&1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((r = 0; r < rounds; ++r)); do
  for build in default native; do
    dir=$default
    [[ $build == native ]] && dir=$native
    taskset -c "$core" "$dir/bench/balancer_bench" --benchmark_filter="$filter" \
      --benchmark_repetitions=5 --benchmark_min_time=0.1 \
      --benchmark_out="$out/$build-$r.json" --benchmark_out_format=json > /dev/null
  done
done
/usr/bin/python3 - "$out" "$rounds" <<'PY'
import json, statistics, sys, re
out, rounds = sys.argv[1], int(sys.argv[2])
def fastest(path):
    best = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") != "iteration": continue
        # The native build has one variant, named "baseline": the same kernels, its flags.
        name = re.sub(r"/kernels:[a-z0-9-]+$", "", b["run_name"])
        if "/kernels:" in b["run_name"] and not b["run_name"].endswith(kernels[path]): continue
        t = b["cpu_time"]
        best[name] = min(best.get(name, t), t)
    return best
kernels = {}
for r in range(rounds):
    for build in ("default", "native"):
        path = f"{out}/{build}-{r}.json"
        ctx = json.load(open(path))
        names = [b["run_name"] for b in ctx["benchmarks"] if "/kernels:" in b["run_name"]]
        # The variant each executable runs: the widest of its lanes benchmarks' variants.
        order = ["baseline", "x86-64-v3", "x86-64-v4"]
        found = [v for v in order if any(n.endswith("kernels:" + v) for n in names)]
        kernels[path] = "kernels:" + (found[-1] if found else "baseline")
ratios = {}
for r in range(rounds):
    d, n = fastest(f"{out}/default-{r}.json"), fastest(f"{out}/native-{r}.json")
    for name in d:
        if name in n: ratios.setdefault(name, []).append(d[name] / n[name])
print(f"default build / -march=native build, CPU time, {rounds} alternated rounds (fastest of 5 each)")
for name, rs in ratios.items():
    print(f"  {name:48s} median {statistics.median(rs):.3f}   rounds " + " ".join(f"{x:.3f}" for x in rs))
PY
