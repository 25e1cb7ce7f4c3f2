#!/usr/bin/env bash
# Packs the MCP Bundle (.mcpb) of mirevo for the platform it runs on, the
# file a desktop chat app installs with a double-click, and writes server.json
# for the MCP Registry, which lists every bundle in the output folder with its
# SHA-256. Prints the bundle's path.
#
#   scripts/bundle.sh                       build a release binary (build-bundle/) and pack it
#   scripts/bundle.sh --binary-dir build    pack the binary of an existing build
#   scripts/bundle.sh --prebuilt DIR        pack DIR/mirevo and the libraries in DIR/lib as they are: a
#                                           binary already made to load them from lib/ beside it (the
#                                           universal Mac binary that scripts/universal.sh joins)
#   scripts/bundle.sh --registry DIR        only write DIR/server.json, from the bundles in DIR
#                                           (a release job that gathered every platform's)
#   --out DIR                               where the bundle and server.json go (default: <build>/bundle)
#
# The bundle: manifest.json (tools from the binary's own tools/list), the
# Korean strings, server/mirevo (server/mirevo.exe on Windows) with the
# dashboard page in server/static/ beside it, and on Linux and macOS the
# libraries a desktop does not have in server/lib/, found through the
# binary's run path. The MCPB tool comes from tests/e2e's lock file.
# The registry entry names downloads of the GitHub release v<version> of
# $MIREVO_GITHUB_REPO (owner/name; in a GitHub workflow $GITHUB_REPOSITORY).
set -euo pipefail
CALLER=$PWD
cd "$(dirname "$0")/.."
ROOT=$PWD

# Folders named on the command line are the caller's.
from_caller() { case "$1" in /*) echo "$1" ;; *) echo "$CALLER/$1" ;; esac; }
binary_dir="" out="" registry_only="" prebuilt=""
while [ $# -gt 0 ]; do
  case "$1" in
    --binary-dir) binary_dir=$(from_caller "$2"); shift 2 ;;
    --prebuilt) prebuilt=$(from_caller "$2"); binary_dir=$prebuilt; shift 2 ;;
    --out) out=$(from_caller "$2"); shift 2 ;;
    --registry) registry_only=$(from_caller "$2"); shift 2 ;;
    *) echo "bundle.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

repo=${MIREVO_GITHUB_REPO:-${GITHUB_REPOSITORY:-}}
if [ -z "$repo" ]; then
  url=$(git config --get remote.origin.url 2>/dev/null || true)
  repo=$(printf '%s' "$url" | sed -n -E 's#^(https://|git@)github\.com[:/]([^/]+/[^/.]+)(\.git)?$#\2#p')
fi
if [ -z "$repo" ]; then
  echo "bundle.sh: the GitHub repository is not known (set MIREVO_GITHUB_REPO=owner/name); server.json names OWNER/mirevo" >&2
  repo=OWNER/mirevo
fi

if [ -n "$registry_only" ]; then
  version=$(ls "$registry_only" | sed -n -E 's/^mirevo-([0-9][^-]*)-.*\.mcpb$/\1/p' | sort -u)
  [ "$(printf '%s\n' "$version" | grep -c .)" = 1 ] || { echo "bundle.sh: need bundles of one version in $registry_only" >&2; exit 1; }
  node scripts/bundle_meta.mjs server-json "$registry_only" "$version" "$repo"
  echo "$(cd "$registry_only" && pwd)/server.json"
  exit 0
fi

case "$(uname -s)" in
  Linux) platform=linux ;;
  Darwin) platform=darwin ;;
  MINGW*|MSYS*|CYGWIN*) platform=win32 ;;
  *) echo "bundle.sh: no bundle for $(uname -s)" >&2; exit 1 ;;
esac
exe=mirevo
[ "$platform" = win32 ] && exe=mirevo.exe

if [ -z "$binary_dir" ]; then
  binary_dir=build-bundle
  scripts/deps.sh --package
  BUILD_DIR=$binary_dir scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DMIREVO_TESTS=OFF -DMIREVO_BENCH=OFF
fi
bin="$binary_dir/$exe"
[ -x "$bin" ] || { echo "bundle.sh: no binary at $bin" >&2; exit 1; }
out=${out:-$binary_dir/bundle}
mkdir -p "$out"
out=$(cd "$out" && pwd)

arch=$(uname -m)
case "$arch" in
  x86_64|amd64) arch=x64 ;;
  aarch64|arm64) arch=arm64 ;;
esac
if [ "$platform" = darwin ]; then
  archs=$(lipo -archs "$bin")
  case "$archs" in
    *x86_64*arm64*|*arm64*x86_64*) arch=universal ;;
    *) echo "bundle.sh: the binary is $archs only, not universal: the bundle runs on such Macs alone" >&2 ;;
  esac
fi

version=$("$bin" --version | awk '{print $2}')
[ -n "$version" ] || { echo "bundle.sh: $bin --version said nothing" >&2; exit 1; }

mcpb="$ROOT/tests/e2e/node_modules/.bin/mcpb"
if [ ! -x "$mcpb" ]; then
  (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error) >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage="$work/mirevo"
mkdir -p "$stage/server/lib"
cp "$bin" "$stage/server/$exe"
if [ -n "$prebuilt" ] && [ -d "$prebuilt/lib" ]; then cp -R "$prebuilt/lib/." "$stage/server/lib/"; fi
cp -R static "$stage/server/static"

case "$platform" in
  linux)
    # Libraries that a desktop has (C++ runtime, X11, Wayland, GLib,
    # PipeWire) come from the system; the image and compression ones do not,
    # and travel in server/lib, found through the run path.
    ldd "$bin" | awk '$2 == "=>" && $3 ~ /^\// {print $3}' | { grep -E '/lib(yuv|isal|turbojpeg|jpeg)\.so' || true; } |
      while read -r lib; do cp -L "$lib" "$stage/server/lib/"; done
    strip --strip-debug "$stage/server/$exe"
    patchelf --set-rpath '$ORIGIN/lib' "$stage/server/$exe"
    for lib in "$stage"/server/lib/*; do
      [ -e "$lib" ] || continue
      chmod 644 "$lib"
      patchelf --set-rpath '$ORIGIN' "$lib"
    done
    ;;
  darwin)
    # Homebrew's libraries are not on the person's Mac: copy them, point the
    # binary (and them) at the copies, and sign again, since any change
    # voids the signature that Apple silicon requires. A prebuilt binary
    # comes with its copies, already pointed at: only the signing is done
    # again. Ad hoc, unless $MIREVO_MAC_SIGN_IDENTITY names a Developer ID
    # certificate in the keychain (a release, which Apple then notarizes):
    # that one with the hardened runtime and a secure timestamp, as
    # notarization requires.
    sign=(--sign -)
    if [ -n "${MIREVO_MAC_SIGN_IDENTITY:-}" ]; then
      sign=(--options runtime --timestamp --sign "$MIREVO_MAC_SIGN_IDENTITY")
    fi
    homebrew_libs() { otool -L "$1" | awk 'NR > 1 {print $1}' | grep -E '^(/opt/homebrew|/usr/local)/' || true; }
    for lib in $(homebrew_libs "$bin"); do
      name=$(basename "$lib")
      cp -L "$lib" "$stage/server/lib/$name"
      chmod 644 "$stage/server/lib/$name"
      install_name_tool -change "$lib" "@executable_path/lib/$name" "$stage/server/$exe"
      install_name_tool -id "@executable_path/lib/$name" "$stage/server/lib/$name"
    done
    for copy in "$stage"/server/lib/*; do
      [ -e "$copy" ] || continue
      for dep in $(homebrew_libs "$copy"); do
        install_name_tool -change "$dep" "@executable_path/lib/$(basename "$dep")" "$copy"
      done
      codesign --force "${sign[@]}" "$copy"
    done
    codesign --force "${sign[@]}" "$stage/server/$exe"
    ;;
esac
rmdir "$stage/server/lib" 2>/dev/null || true

# Asked of the packed copy, so a library it cannot find stops the packing.
"$stage/server/$exe" --list-tools > "$work/tools.json"
node scripts/bundle_meta.mjs manifest "$stage" "$work/tools.json" "$version" "$platform"

bundle="$out/mirevo-$version-$platform-$arch.mcpb"
"$mcpb" pack "$stage" "$bundle" >&2
node scripts/bundle_meta.mjs server-json "$out" "$version" "$repo"
echo "$bundle"
