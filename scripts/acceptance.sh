#!/usr/bin/env bash
# The measured acceptance of the balancer: velmora-balance with the panel's defaults on every
# sample motion (data/motions/*.yaml, on data/humanoid.urdf), and on the Talos motions of
# tests/talos when ../shared/models/talos_reduced.urdf is there. Prints a Markdown table of the
# horizontal ZMP error against the desired ZMP, recomputed from the written motion, before
# (0 iterations) and after balancing, max and RMS per axis in millimetres, counted outside the
# boundary smoother windows. The target: the largest horizontal error (max xy) at least five
# times smaller after than before. Exit status 1 when a motion misses it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ ! -x "$build/bin/velmora-balance" ]; then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc)" --target velmora-balance >/dev/null
fi
cmd="$build/bin/velmora-balance"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

runs=()
for m in "$root"/data/motions/*.yaml; do runs+=("$root/data/humanoid.urdf|$m"); done
talos="$root/../shared/models/talos_reduced.urdf"
if [ -f "$talos" ]; then
  for m in "$root"/tests/talos/*.yaml; do runs+=("$talos|$m"); done
fi

echo "| robot | motion | before max x | before max y | before RMS x | before RMS y | after max x | after max y | after RMS x | after RMS y | max xy before / after | |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
status=0
for run in "${runs[@]}"; do
  robot=${run%%|*}
  motion=${run#*|}
  name=$(basename "$motion" .yaml)
  summary=$("$cmd" --robot "$robot" --motion "$motion" --output "$out/$name.csv")
  # The last five fields of the two rows: max x, max y, RMS x, RMS y, max xy [mm].
  before=$(awk '/^  unbalanced /{print $(NF-4), $(NF-3), $(NF-2), $(NF-1), $NF}' <<<"$summary")
  after=$(awk '/^  balanced /{print $(NF-4), $(NF-3), $(NF-2), $(NF-1), $NF}' <<<"$summary")
  read -r bx by brx bry bxy <<<"$before"
  read -r ax ay arx ary axy <<<"$after"
  ratio=$(awk -v b="$bxy" -v a="$axy" 'BEGIN { if (a > 0) printf "%.0f", b / a; else print "inf" }')
  verdict=$(awk -v b="$bxy" -v a="$axy" 'BEGIN { print (b >= 5 * a) ? "met" : "MISSED" }')
  [ "$verdict" = met ] || status=1
  echo "| $(basename "$robot" .urdf) | $name | $bx | $by | $brx | $bry | $ax | $ay | $arx | $ary | $bxy / $axy (${ratio}x) | $verdict |"
done
exit $status
