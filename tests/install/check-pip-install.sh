#!/bin/sh
# pip install --no-build-isolation of the package into a fresh prefix with Debian's interpreter,
# setup.py taking the build at hand (VELMORA_BUILD_DIR: only _velmora is brought up to date
# there), then the package imported from that prefix alone (no build tree on any path, the
# project's libraries those copied beside the extension) and the sample walk balanced.
# Usage: check-pip-install.sh BUILD_DIR SOURCE_DIR PYTHON DATA_DIR
set -eu
build=$1 source=$2 python=$3 data=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The package's sources alone, so that nothing is written into the source tree.
mkdir -p "$work/src/python"
cp "$source/setup.py" "$work/src/"
cp -r "$source/python/velmora" "$work/src/python/"
cd "$work/src"
VELMORA_BUILD_DIR="$build" PIP_ROOT_USER_ACTION=ignore "$python" -m pip install --quiet \
    --no-build-isolation --no-deps --no-index --prefix "$work/prefix" . > "$work/pip.log" 2>&1 ||
    { cat "$work/pip.log" >&2; exit 1; }
extension=$(find "$work/prefix" -path "*/velmora/_velmora*.so")
[ -n "$extension" ] || { echo "pip installed no extension under $work/prefix" >&2; exit 1; }
site=$(dirname "$(dirname "$extension")")
cd "$work"
env -u PYTHONPATH -u LD_LIBRARY_PATH PYTHONPATH="$site" "$python" -c "
import velmora
assert velmora.__file__.startswith('$work/prefix'), velmora.__file__
robot = velmora.Robot.from_urdf('$data/humanoid.urdf')
result = velmora.balance(robot, velmora.Motion.load(robot, '$data/motions/walk.yaml'))
assert result.summary['zmp_error']['balanced']['max_xy'] < 0.01, result.summary
print('pip-installed velmora balances:', result)
"
