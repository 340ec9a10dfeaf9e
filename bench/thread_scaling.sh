#!/usr/bin/env bash
# Thread scaling of a whole apply (balancer_bench ApplyThreads: the walk at 10,000 frames/s,
# 93,001 frames) and of the command's batch (velmora-balance --batch, clips written to /dev/shm)
# on a shared machine, in two conditions, alternated round by round:
#   quiet  the measurement in a session of its own whose scheduling group has nice -20 (other
#          work on the machine runs on what it leaves), needs root;
#   load   the same, with 15 single-thread busy loops (multiply-add chains) in a second such
#          session: the measurement gets about half of the machine, whatever else runs on it.
# Prints per condition, thread count and round the wall time, and what the machine gave 15
# processes that share nothing at that time; the medians are left to the reader.
#   DATASET=/tmp/walks ROUNDS=3 bench/thread_scaling.sh
# (python/tools/make_walk_dataset.py --output-dir /tmp/walks makes the 1,000 clips.)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
dataset=${DATASET:-}
rounds=${ROUNDS:-3}
scratch=$(mktemp -d)
loadPids=()
# The busy loops are the load session's children: killing its shell alone would leave them
# running, so they are stopped by their path (unique to this run's scratch folder).
stopLoad() {
  if ((${#loadPids[@]})); then kill "${loadPids[@]}" 2> /dev/null || true; fi
  pkill -f "$scratch/busy" 2> /dev/null || true
  wait 2> /dev/null || true
  loadPids=()
}
trap 'stopLoad; rm -rf "$scratch" /dev/shm/velmora-scaling-*' EXIT
cat > "$scratch/busy.c" << 'EOF'
#include <stdio.h>
#include <unistd.h>
/* A busy loop that ends by itself after 15 minutes, should the script be killed before stopping it. */
int main(void) { alarm(900); double x[8] = {1, 2, 3, 4, 5, 6, 7, 8}; for (;;) { for (int k = 0; k < 8; ++k) x[k] = x[k] * 0.9999999 + 1e-7; if (x[0] < 0) printf("%g", x[0]); } }
EOF
cc -O2 "$scratch/busy.c" -o "$scratch/busy"
# A command in a session of its own, its scheduling group and itself at nice -20.
favoured() { setsid -w bash -c 'echo -20 > /proc/$$/autogroup; exec nice -n -20 "$@"' favoured "$@"; }
startLoad() {
  setsid bash -c 'echo -20 > /proc/$$/autogroup; for i in $(seq 15); do nice -n -20 "$0" & done; wait' "$scratch/busy" &
  loadPids+=($!)
  sleep 1
}
applyRound() {
  favoured "$build/bench/balancer_bench" --benchmark_filter='ApplyThreads' --benchmark_repetitions=3 \
    --benchmark_min_time=0.2 --benchmark_out="$scratch/apply.json" --benchmark_out_format=json > /dev/null 2>&1
  /usr/bin/python3 - "$scratch/apply.json" "$1" << 'PY'
import json, sys
best = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") != "iteration": continue
    n = b["name"].split("/")[3]
    best[n] = min(best.get(n, 1e300), b["real_time"])
print(f"apply {sys.argv[2]:5s} " + "  ".join(f"{k}={v:.1f} ms" for k, v in best.items()))
PY
}
# What the machine gives 15 threads that share nothing: 15 one-thread applies in 15 processes at
# once, each one's time against that of one alone.
machineRound() {
  local alone together
  alone=$(favoured "$build/bench/balancer_bench" --benchmark_filter='ApplyThreads/.*/threads:1/' \
    --benchmark_min_time=0.5 --benchmark_out="$scratch/alone.json" --benchmark_out_format=json > /dev/null 2>&1;
    /usr/bin/python3 -c 'import json,sys; print(min(b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]))' "$scratch/alone.json")
  favoured bash -c 'for i in $(seq 15); do "$0" --benchmark_filter="ApplyThreads/.*/threads:1/" --benchmark_min_time=0.5 \
    --benchmark_out="$1/together-$i.json" --benchmark_out_format=json > /dev/null 2>&1 & done; wait' \
    "$build/bench/balancer_bench" "$scratch"
  together=$(/usr/bin/python3 -c 'import json,sys,statistics; print(statistics.median(min(b["real_time"] for b in json.load(open(f))["benchmarks"]) for f in sys.argv[1:]))' "$scratch"/together-*.json)
  printf 'machine %s  one alone %.1f ms, each of 15 at once %.1f ms: %.2f of its speed alone\n' "$1" "$alone" "$together" "$(echo "$alone / $together" | bc -l)"
}
batchRound() {
  local line="batch $1"
  for j in 1 2 4 8 15; do
    local out=/dev/shm/velmora-scaling-$RANDOM
    local start end
    start=$(date +%s.%N)
    favoured "$build/bin/velmora-balance" --robot "$root/data/humanoid.urdf" --frame-rate 30 \
      --batch "$dataset" --output-dir "$out" -j "$j" > /dev/null 2>&1
    end=$(date +%s.%N)
    rm -rf "$out"
    line+=$(printf '  j%d=%.2f s' "$j" "$(echo "$end - $start" | bc)")
  done
  echo "$line"
}
for ((r = 0; r < rounds; ++r)); do
  for condition in quiet load; do
    [[ $condition == load ]] && startLoad
    machineRound "$condition"
    applyRound "$condition"
    [[ -n $dataset ]] && batchRound "$condition"
    stopLoad
  done
done
