#!/usr/bin/env bash
# Installs, builds and runs the server on stdio. Without a reachable X
# display it starts a virtual one (Xvfb) and says so on stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh -DMIREVO_TESTS=OFF -DMIREVO_BENCH=OFF
if ! { [ -n "${DISPLAY:-}" ] && xset q >/dev/null 2>&1; }; then
  for n in $(seq 90 120); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || break; done
  echo "mirevo: no X display reachable; starting a virtual one (Xvfb :$n, 1920x1080)" >&2
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill $XVFB_PID 2>/dev/null' EXIT
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
fi
build/mirevo
