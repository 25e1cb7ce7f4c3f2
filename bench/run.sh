#!/usr/bin/env bash
# Prints every speed figure: the capture/scale/encode micro-benchmarks, the
# whole screenshot tool call, pointer tool latency, typing speed and dashboard
# speed, all
# on a private 2880x1800 Xvfb. Run after scripts/test.sh (or scripts/build.sh
# and npm ci in tests/e2e). Figures only; nothing here is a pass/fail test.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/xvfb.sh
start_xvfb 2880x1800x24 170

echo "== capture, scale, encode (Google Benchmark)"
# BM_LiveFrame needs a Wayland desktop that takes typing: bench/wayland.mjs runs it.
build/bench/mirevo_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_filter=-BM_LiveFrame
echo; echo "== whole screenshot tool call over stdio"
node bench/screenshot.mjs
python3 bench/screenshot_raw.py build/mirevo
node bench/first_moments.mjs
echo; echo "== the screenshot call on each Wayland backend (headless mutter, sway)"
node bench/wayland.mjs
echo; echo "== pointer tool latency"
node bench/pointer.mjs build/mirevo
echo; echo "== typing speed"
node bench/typing.mjs build/mirevo
echo; echo "== dashboard"
node bench/dashboard.mjs build/mirevo
node bench/live_view.mjs build/mirevo
echo; echo "== the stop under a flood of dashboard connections"
(ulimit -n 8192 && node bench/flood.mjs build/mirevo)
node bench/stop_under_lookups.mjs build/mirevo_test 25
