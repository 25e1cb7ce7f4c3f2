#!/usr/bin/env bash
# Installs, builds and runs the server on stdio. Without a reachable X
# display it starts a virtual one (Xvfb) and says so on stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh -DMIREVO_TESTS=OFF -DMIREVO_BENCH=OFF
if [ "$(uname)" != Darwin ] && ! { [ -n "${DISPLAY:-}" ] && xset q >/dev/null 2>&1; }; then
  . scripts/xvfb.sh
  start_xvfb 1920x1080x24 90
  echo "mirevo: no X display reachable; started a virtual one (Xvfb $DISPLAY, 1920x1080)" >&2
fi
build/mirevo
