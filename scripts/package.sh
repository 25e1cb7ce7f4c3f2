#!/usr/bin/env bash
# Builds the Debian package of mirevo (binary and static/ under /opt/mirevo)
# into build-package/ and prints its path. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --package
BUILD_DIR=build-package scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DMIREVO_TESTS=OFF -DMIREVO_BENCH=OFF
(cd build-package && cpack -G DEB >&2)
ls "$PWD"/build-package/mirevo_*.deb
