#!/bin/sh
# Runs a program on an X display: the caller's when DISPLAY is set (CI may run ctest under
# xvfb-run), otherwise a private Xvfb server started for it, whose display number the server
# picks itself (-displayfd), so that tests run in parallel never race for one.
# The 3D view renders with Mesa's software OpenGL there; the offscreen platform grabs blank.
if [ -n "$DISPLAY" ]; then exec "$@"; fi
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "with-display.sh: no DISPLAY and no Xvfb (install xvfb)" >&2
  exit 1
fi
dir=$(mktemp -d) || exit 1
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
read -r number < "$dir/display"
if [ -z "$number" ]; then
  echo "with-display.sh: Xvfb did not start: $(cat "$dir/log")" >&2
  rm -rf "$dir"
  exit 1
fi
DISPLAY=":$number" "$@"
rc=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit $rc
