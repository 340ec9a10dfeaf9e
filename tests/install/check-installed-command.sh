#!/usr/bin/env bash
# Installs a build into a fresh prefix and runs the installed velmora-balance on its sample, as
# a user would: no flag, no environment pointing anywhere, in an empty folder. The command
# must find its plug-in and its sample in the prefix, not in the build tree.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
prefix=$work/prefix
for f in bin/velmora-balance bin/velmora-studio lib/velmora/plugins/libBalancerPlugin.so \
         share/velmora/data/humanoid.urdf share/velmora/data/motions/walk.yaml \
         share/doc/Balancer/README.md; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
mkdir "$work/run"
cd "$work/run"
unset VELMORA_BALANCER_PLUGIN
env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "$prefix/bin/velmora-balance" > out.txt 2> err.txt || {
  cat out.txt err.txt >&2; exit 1; }
grep -q "^Motion  $prefix/share/velmora/data/motions/walk.yaml on $prefix/share/velmora/data/humanoid.urdf" out.txt || {
  echo "the installed command did not take the installed sample:" >&2; cat out.txt >&2; exit 1; }
[ -s walk-balanced.csv ] || { echo "no walk-balanced.csv written" >&2; exit 1; }
# The modules are loaded only by a run that needs them: an installation that lacks one refuses
# that run with one line naming it, and writes nothing. Removed one after the other: the
# physics engine (--physics), the pictures (--plot), the tool bar session (any run).
libdir=$(dirname "$(find "$prefix" -name libvelmora_host.so -print -quit)")
for case in "libvelmora_dart_engine.so --physics" "libvelmora_balance_pictures.so --plot plot.png" \
            "libvelmora_balance_session.so"; do
  set -- $case
  module=$1
  shift
  [ -e "$libdir/$module" ] || continue # an engine not built
  rm "$libdir/$module"
  status=0
  env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "$prefix/bin/velmora-balance" "$@" \
    --output missing.csv > /dev/null 2> err.txt || status=$?
  [ "$status" -ne 0 ] && [ ! -e missing.csv ] && [ ! -e plot.png ] && [ "$(wc -l < err.txt)" -eq 1 ] &&
    grep -q "$module cannot be loaded" err.txt || {
    echo "a missing $module was not refused in one line (status $status):" >&2; cat err.txt >&2; exit 1; }
done
env -u DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/velmora-studio" --version > version.txt
echo "installed command ran: $(head -1 version.txt), $(wc -l < walk-balanced.csv) CSV lines"
