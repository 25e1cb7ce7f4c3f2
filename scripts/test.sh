#!/usr/bin/env bash
# Installs, builds and runs every test: unit tests (plain and under
# ASan+UBSan), the fuzz corpus replay, and the end-to-end tests against the
# real binary on a private Xvfb screen. Ends with one summary line.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
scripts/deps.sh --test || exit 1

BUILD_DIR=build scripts/build.sh || exit 1
BUILD_DIR=build-asan scripts/build.sh -DMIREVO_SANITIZE=ON -DMIREVO_BENCH=OFF || exit 1

passed=0; failed=0
count() {  # name, exit code
  if [ "$2" -eq 0 ]; then passed=$((passed + 1)); echo "== $1: ok"; else failed=$((failed + 1)); echo "== $1: FAILED"; fi
}

(cd build && ctest --output-on-failure -j2); count "unit tests" $?
(cd build-asan && ctest --output-on-failure -j2); count "unit tests (ASan+UBSan)" $?

# A private virtual screen, high-density sized, for the end-to-end tests.
for n in $(seq 120 160); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || break; done
Xvfb ":$n" -screen 0 2880x1800x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
trap 'kill $XVFB_PID 2>/dev/null' EXIT
export DISPLAY=":$n"
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done

(cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error) || exit 1
export MIREVO_BIN="$ROOT/build/mirevo" MIREVO_TOOLS="$ROOT/build/tests"
(cd tests/e2e && node --test --test-concurrency=1 --test-reporter=spec *.test.mjs); count "end-to-end tests" $?

echo
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
