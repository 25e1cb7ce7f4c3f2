#!/usr/bin/env bash
# Prints every speed figure: the capture/scale/encode micro-benchmarks, the
# whole screenshot tool call, pointer tool latency and dashboard speed, all
# on a private 2880x1800 Xvfb. Run after scripts/test.sh (or scripts/build.sh
# and npm ci in tests/e2e). Figures only; nothing here is a pass/fail test.
set -uo pipefail
cd "$(dirname "$0")/.."
for n in $(seq 170 200); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || break; done
Xvfb ":$n" -screen 0 2880x1800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
XVFB_PID=$!
trap 'kill $XVFB_PID 2>/dev/null' EXIT
export DISPLAY=":$n"
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done

echo "== capture, scale, encode (Google Benchmark)"
build/bench/mirevo_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
echo; echo "== whole screenshot tool call over stdio"
node bench/screenshot.mjs
# The pattern stays up while its standard input is open: fd 3 holds it.
exec 3> >(build/tests/xpattern desktop >/dev/null)
sleep 1
python3 bench/screenshot_raw.py build/mirevo
exec 3>&-
echo; echo "== pointer tool latency"
node bench/pointer.mjs build/mirevo
echo; echo "== dashboard"
node bench/dashboard.mjs build/mirevo
