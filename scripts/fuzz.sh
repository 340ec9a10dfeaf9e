#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz and runs each on its seed corpus for a bounded time, one after the other:
#   balancer_fuzz  the waist balancer (seeds fuzz/corpus/)
#   motion_fuzz    the key-pose motion loader and its pose provider (fuzz/motion/corpus/,
#                  data/motions/; dictionary fuzz/motion.dict)
#   urdf_fuzz      the URDF loader (fuzz/urdf/corpus/, data/humanoid.urdf; fuzz/urdf.dict)
#   mesh_fuzz      a mesh file read and embedded as a report does (fuzz/mesh/corpus/;
#                  fuzz/mesh.dict)
#   mjcf_fuzz      the robot entry point with MJCF models (fuzz/mjcf/corpus/; fuzz/mjcf.dict)
#   dense_fuzz     the dense CSV readers, both formats, and their pose provider
#                  (fuzz/dense/corpus/, the CSV files of data/motions/; fuzz/dense.dict)
#   numpy_fuzz     the NumPy file reader (.npy, .npz) and the pose provider (fuzz/numpy/corpus/;
#                  fuzz/numpy.dict)
# Fails on any finding; the input that failed is left in build-fuzz/findings/TARGET/ (add it
# to the target's regressions: fuzz/regressions/, fuzz/motion/regressions/,
# fuzz/urdf/regressions/, fuzz/mesh/regressions/, fuzz/mjcf/regressions/,
# fuzz/dense/regressions/, fuzz/numpy/regressions/).
#   FUZZ_SECONDS   time to fuzz each target (default 50: about six minutes in all)
#   FUZZ_JOBS      parallel fuzzing processes per target (default: the cores, at most 8)
#   FUZZ_TARGETS   the targets to run (default: all seven)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-50}
cores=$(nproc)
jobs=${FUZZ_JOBS:-$(( cores < 8 ? cores : 8 ))}
targets=${FUZZ_TARGETS:-balancer_fuzz motion_fuzz urdf_fuzz mesh_fuzz mjcf_fuzz dense_fuzz numpy_fuzz}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBALANCER_FUZZ=ON -DBALANCER_BUILD_GUI=OFF -DBALANCER_BUILD_APPS=OFF \
  -DBALANCER_BUILD_TESTS=OFF -DBALANCER_BUILD_BENCHMARKS=OFF -DBALANCER_WITH_PHYSICS=OFF \
  -DBALANCER_WITH_REPORT=OFF -DBALANCER_BUILD_PYTHON=OFF -DBALANCER_BUILD_VIEW3D=OFF
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/fuzz/lsan.supp:print_suppressions=0

# The humanoid and the dense samples are files of data/, not directories of their own: their
# seed directories are made here.
mkdir -p "$build/seeds/urdf" "$build/seeds/dense"
cp "$root/data/humanoid.urdf" "$build/seeds/urdf/"
cp "$root"/data/motions/*.csv "$build/seeds/dense/"

failed=0
for target in $targets; do
  case $target in
    balancer_fuzz) seeds=("$root/fuzz/corpus"); extra=(-max_len=1024) ;;
    motion_fuzz)   seeds=("$root/fuzz/motion/corpus" "$root/data/motions")
                   extra=(-max_len=4096 -dict="$root/fuzz/motion.dict") ;;
    urdf_fuzz)     seeds=("$root/fuzz/urdf/corpus" "$build/seeds/urdf")
                   extra=(-max_len=16384 -dict="$root/fuzz/urdf.dict") ;;
    mesh_fuzz)     seeds=("$root/fuzz/mesh/corpus")
                   extra=(-max_len=16384 -dict="$root/fuzz/mesh.dict") ;;
    mjcf_fuzz)     seeds=("$root/fuzz/mjcf/corpus")
                   extra=(-max_len=16384 -dict="$root/fuzz/mjcf.dict") ;;
    dense_fuzz)    seeds=("$root/fuzz/dense/corpus" "$build/seeds/dense")
                   extra=(-max_len=4096 -dict="$root/fuzz/dense.dict") ;;
    numpy_fuzz)    seeds=("$root/fuzz/numpy/corpus")
                   extra=(-max_len=8192 -dict="$root/fuzz/numpy.dict") ;;
    *) echo "fuzz.sh: unknown target $target" >&2; exit 2 ;;
  esac
  # New inputs go to a scratch corpus; the seed corpora in the repository are only read.
  work="$build/corpus/$target"
  findings="$build/findings/$target"
  rm -rf "$findings"
  mkdir -p "$work" "$findings"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$findings/" "${extra[@]}")
  if [ "$jobs" -gt 1 ]; then
    args+=(-fork="$jobs")
  fi
  echo "fuzz.sh: $target for ${seconds}s with $jobs process(es)"
  if ! "$build/fuzz/$target" "${args[@]}" "$work" "${seeds[@]}"; then
    echo "fuzz.sh: $target found a fault; inputs in $findings:" >&2
    ls -l "$findings" >&2
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then exit 1; fi
echo "fuzz.sh: no finding"
