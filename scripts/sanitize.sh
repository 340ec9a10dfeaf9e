#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan
# and runs the whole test suite under them. Any sanitizer report (memory error, undefined
# behaviour, leak) ends the test process with an error and so fails this script.
# Qt and the system libraries it loads are not instrumented; leaks inside them alone are
# suppressed by fuzz/lsan.supp (never leaks whose allocation our code made).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
build=${ASAN_BUILD_DIR:-$root/build-asan}

# The report's script is the same bundle as in the normal build and its browser tests need no
# second run; the Python module cannot be loaded into an interpreter without the runtime; the
# 3D view's OpenGL driver and D-Bus leak on their own (not our allocations) and the view is
# tested in the normal build.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBALANCER_SANITIZE=ON \
  -DBALANCER_WITH_REPORT=OFF -DBALANCER_BUILD_PYTHON=OFF -DBALANCER_BUILD_VIEW3D=OFF
# The sanitizer options are also in force when the build runs test executables to list them.
export ASAN_OPTIONS=abort_on_error=1:halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1:detect_odr_violation=2
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/fuzz/lsan.supp:print_suppressions=0
cmake --build "$build" -j "$(nproc)"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)"
