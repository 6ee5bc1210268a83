#!/usr/bin/env bash
# Runs a test on an X server of its own (Xvfb with software OpenGL), so that GUI tests running
# side by side never share a screen, windows or keyboard focus. Xvfb picks a free display
# number itself and tells it through -displayfd, so parallel starts cannot race for one.
set -euo pipefail
fifo=$(mktemp -u "${TMPDIR:-/tmp}/arena-display.XXXXXX")
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$fifo"' EXIT
display=""
read -r -t 60 display <"$fifo" || true
if [[ -z "$display" ]]; then
  echo "with-display: Xvfb did not start" >&2
  exit 1
fi
# Under AddressSanitizer, tests with a display keep the memory error checks but not the leak
# check: Mesa's software driver is unloaded before the check runs, so its allocations can no
# longer be told apart from ours. The unit tests, which draw nothing, keep the leak check.
if [[ -n "${ASAN_OPTIONS:-}" ]]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"
fi
DISPLAY=":$display" "$@"
