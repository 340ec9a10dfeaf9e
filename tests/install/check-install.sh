#!/usr/bin/env bash
# Installs the host libraries of a build into a fresh prefix, builds a plug-in and a program
# against them with find_package(VelmoraHost), and runs the program on the sample humanoid.
set -euo pipefail
build=$1 source=$2 urdf=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
cmake -S "$source" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/configure.log"
cmake --build "$work/consumer" > "$work/build.log"
[ -f "$work/consumer/libConsumerPlugin.so" ] || { echo "no plug-in built" >&2; exit 1; }
out=$(LD_LIBRARY_PATH="$work/prefix/lib" "$work/consumer/consumer" "$urdf")
echo "$out"
[ "$out" = "21 joints, 55.8 kg" ]
