#!/usr/bin/env bash
# Packs the universal macOS bundle, for Apple silicon and Intel Macs alike,
# from the two bundles that scripts/bundle.sh packed on a Mac of each kind
# (Homebrew's libraries are of one architecture, so each half is built where
# its own are): the binary and each library beside it are joined with lipo,
# and scripts/bundle.sh packs the result as it is. Runs on a Mac; prints the
# bundle's path.
#
#   scripts/universal.sh ARM64.mcpb X64.mcpb [--out DIR]   (default DIR: build-universal/bundle)
set -euo pipefail
CALLER=$PWD
cd "$(dirname "$0")/.."

from_caller() { case "$1" in /*) echo "$1" ;; *) echo "$CALLER/$1" ;; esac; }
[ $# -ge 2 ] || { echo "usage: scripts/universal.sh ARM64.mcpb X64.mcpb [--out DIR]" >&2; exit 2; }
arm=$(from_caller "$1")
intel=$(from_caller "$2")
shift 2
out=build-universal/bundle
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=$(from_caller "$2"); shift 2 ;;
    *) echo "universal.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$arm" -d "$work/arm64"
unzip -q "$intel" -d "$work/x86_64"
joined="$work/joined"
mkdir -p "$joined/lib"

# One file of server/ from both halves, each of its own architecture only.
join() {
  local part=$1 arch
  for arch in arm64 x86_64; do
    [ -f "$work/$arch/server/$part" ] || { echo "universal.sh: the $arch bundle has no server/$part" >&2; exit 1; }
    [ "$(lipo -archs "$work/$arch/server/$part")" = "$arch" ] ||
      { echo "universal.sh: server/$part of the $arch bundle is $(lipo -archs "$work/$arch/server/$part")" >&2; exit 1; }
  done
  lipo -create "$work/arm64/server/$part" "$work/x86_64/server/$part" -output "$joined/$part"
}

join mirevo
chmod 755 "$joined/mirevo"
# The same libraries on both sides (their names carry the major version).
libs=$( (cd "$work/arm64/server" && ls lib 2>/dev/null) | sort)
[ "$libs" = "$( (cd "$work/x86_64/server" && ls lib 2>/dev/null) | sort)" ] ||
  { echo "universal.sh: the halves carry different libraries:" >&2; ls "$work"/*/server/lib >&2; exit 1; }
for name in $libs; do
  join "lib/$name"
  chmod 644 "$joined/lib/$name"
done

# The oldest macOS each part is built for: Homebrew builds its libraries for
# the release of the runner it built them on, which may be newer than the
# binary's own (the Intel half's runner is macOS 15); such a library may not
# load on an older Mac of that kind.
minos() {  # arch, file
  otool -arch "$1" -l "$2" |
    awk '/cmd LC_BUILD_VERSION/ {b = 1} b && $1 == "minos" {print $2; exit}
         /cmd LC_VERSION_MIN_MACOSX/ {v = 1} v && $1 == "version" {print $2; exit}'
}
newer() { awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, "."); split(b, y, ".");
  for (i = 1; i <= 3; i++) if (x[i] + 0 != y[i] + 0) exit !(x[i] + 0 > y[i] + 0); exit 1 }'; }
for arch in arm64 x86_64; do
  own=$(minos "$arch" "$joined/mirevo")
  echo "universal.sh: $arch: mirevo is built for macOS $own or later" >&2
  for lib in "$joined"/lib/*; do
    [ -e "$lib" ] || continue
    theirs=$(minos "$arch" "$lib")
    if newer "$theirs" "$own"; then
      echo "::warning::$arch: $(basename "$lib") is built for macOS $theirs, newer than mirevo's $own: it may not load on older $arch Macs" >&2
    fi
  done
done

scripts/bundle.sh --prebuilt "$joined" --out "$out"
