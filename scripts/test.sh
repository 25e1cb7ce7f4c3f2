#!/usr/bin/env bash
# Installs, builds and runs every test: unit tests (plain and under
# ASan+UBSan), the fuzz corpus replay, and the end-to-end tests against the
# real binary on a private Xvfb screen, its Debian package and its MCP Bundle
# (packed by scripts/bundle.sh into build/bundle/), and mirevo.exe and its
# unit tests, cross-built with MinGW-w64, under Wine on the same screen. Ends
# with one summary line.
# On a Mac: the unit tests and the end-to-end tests of the real desktop (those
# that need Screen Recording and Accessibility only with MIREVO_MAC_DESKTOP=1).
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
scripts/deps.sh --test || exit 1

LOGS=$(mktemp -d)
passed=0; failed=0; broken=0
# Adds a suite's test counts (read from its runner's closing lines: ctest's,
# node's, or with a fourth argument "gtest" a GoogleTest program's own) to
# the totals; a suite that failed without reporting counts one failure.
count() {  # name, exit code, log[, gtest]
  local p f
  if [ "${4:-}" = gtest ]; then
    p=$(sed -n -e 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*$/P \1/p' \
               -e 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below:.*$/F \1/p' "$3")
  else
    p=$(sed -n -e 's/^.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*$/\2 \1/p' \
               -e 's/^ℹ pass \([0-9]*\)$/P \1/p' -e 's/^ℹ fail \([0-9]*\)$/F \1/p' "$3")
  fi
  local tp=0 tf=0
  while read -r a b; do
    case "$a" in
      P) tp=$((tp + b)) ;;
      F) tf=$((tf + b)) ;;
      "") ;;
      *) tp=$((tp + a - b)); tf=$((tf + b)) ;;
    esac
  done <<< "$p"
  if [ "$2" -ne 0 ] && [ "$tf" -eq 0 ]; then tf=1; fi
  [ "$2" -ne 0 ] && broken=$((broken + 1))
  passed=$((passed + tp)); failed=$((failed + tf))
  echo "== $1: $tp passed, $tf failed"
}

summary() {
  echo
  echo "total: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] && [ "$broken" -eq 0 ]
}

if [ "$(uname)" = Darwin ]; then
  BUILD_DIR=build scripts/build.sh -DMIREVO_TESTS=ON -DMIREVO_BENCH=OFF || exit 1
  (cd build && ctest --output-on-failure -j3) 2>&1 | tee "$LOGS/unit"; count "unit tests" "${PIPESTATUS[0]}" "$LOGS/unit"
  (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error) || exit 1
  MIREVO_BUNDLE=$(scripts/bundle.sh --binary-dir build) || exit 1
  export MIREVO_BIN="$ROOT/build/mirevo" MIREVO_TOOLS="$ROOT/build/tests" MIREVO_BUNDLE
  (cd tests/e2e && node --test --test-concurrency=1 --test-reporter=spec anywhere.test.mjs mac_desktop.test.mjs \
    bundle.test.mjs) 2>&1 |
    tee "$LOGS/e2e"
  count "end-to-end tests" "${PIPESTATUS[0]}" "$LOGS/e2e"
  summary
  exit
fi

# Line tables only in the test builds: debug information is most of their
# compile time.
BUILD_DIR=build scripts/build.sh -DMIREVO_TESTS=ON -DMIREVO_BENCH=ON -DMIREVO_SANITIZE=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" || exit 1
# The sanitizers' build at -O1, the level they are made for: its stack
# traces keep their files and lines.
BUILD_DIR=build-asan TARGETS="unit_tests fuzz_replay" scripts/build.sh -DMIREVO_SANITIZE=ON -DMIREVO_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" || exit 1
# mirevo.exe, cross-built with MinGW-w64, for the suite that runs it under
# Wine on the private screen (tests/e2e/windows.test.mjs).
# Without debug information, which takes the most of its build time.
BUILD_DIR=build-win scripts/build.sh -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DMIREVO_TESTS=ON \
  -DMIREVO_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" || exit 1

(cd build && ctest --output-on-failure -j2) 2>&1 | tee "$LOGS/unit"; count "unit tests" "${PIPESTATUS[0]}" "$LOGS/unit"
(cd build-asan && ctest --output-on-failure -j2) 2>&1 | tee "$LOGS/asan"; count "unit tests (ASan+UBSan)" "${PIPESTATUS[0]}" "$LOGS/asan"

# A private virtual screen, high-density sized, for the end-to-end tests.
. scripts/xvfb.sh
start_xvfb 2880x1800x24 120
# Run from a Wayland desktop, nothing here may reach it: the tests' servers
# and applications go to the private screen, and the Wayland tests name
# their own compositors.
unset WAYLAND_DISPLAY XDG_SESSION_TYPE

# The Windows unit tests under Wine, in a Wine prefix made once here that
# the Wine suite then uses too; its server ends before that suite starts its
# own screen.
export MIREVO_WINEPREFIX="$LOGS/wine-prefix"
(export WINEPREFIX="$MIREVO_WINEPREFIX" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winedbg.exe=d'
 wineboot -i >/dev/null 2>&1 && wine build-win/unit_tests.exe; status=$?; wineserver -k; exit $status) 2>&1 |
  tee "$LOGS/winunit"
count "unit tests (Windows, under Wine)" "${PIPESTATUS[0]}" "$LOGS/winunit" gtest

(cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error) || exit 1
# The Debian package of this build, for the suite that runs it unpacked, and
# its MCP Bundle, for the suite that installs it as a chat app does.
(cd build && cpack -G DEB >/dev/null) || exit 1
MIREVO_BUNDLE=$(scripts/bundle.sh --binary-dir build) || exit 1
export MIREVO_BIN="$ROOT/build/mirevo" MIREVO_TEST_BIN="$ROOT/build/mirevo_test" MIREVO_TOOLS="$ROOT/build/tests"
export MIREVO_DEB="$(ls "$ROOT"/build/mirevo_*.deb)"
export MIREVO_BUNDLE MIREVO_EXE="$ROOT/build-win/mirevo.exe" MIREVO_WINPROBE="$ROOT/build-win/winprobe.exe"
(cd tests/e2e && node --test --test-concurrency=1 --test-reporter=spec *.test.mjs) 2>&1 | tee "$LOGS/e2e"
count "end-to-end tests" "${PIPESTATUS[0]}" "$LOGS/e2e"
rm -rf "$MIREVO_WINEPREFIX"

summary
