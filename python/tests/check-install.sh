#!/bin/sh
# Installs the build into a scratch prefix and balances the sample walk with the installed
# package: the site folder under the prefix, the extension finding the host's libraries.
# Usage: check-install.sh BUILD_DIR PYTHON SITE_DIR_UNDER_PREFIX DATA_DIR
set -eu
build=$1 python=$2 site=$3 data=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
cd "$prefix"
env -u PYTHONPATH PYTHONPATH="$prefix/$site" "$python" -c "
import velmora, sys
assert velmora.__file__.startswith('$prefix'), velmora.__file__
robot = velmora.Robot.from_urdf('$data/humanoid.urdf')
motion = velmora.Motion.load(robot, '$data/motions/walk.yaml')
result = velmora.balance(robot, motion)
assert result.summary['zmp_error']['balanced']['max_xy'] < 0.01, result.summary
print('installed velmora balances:', result)
"
