#!/usr/bin/env bash
# Installs what mirevo needs to build and run (and, with --test, to test) on
# Debian 12. Root runs apt-get directly; anyone else goes through sudo.
set -euo pipefail

# A Mac: Homebrew formulae by name; Apple's frameworks do the rest (and a
# plain C++ scaler stands in for libyuv, which Homebrew does not have).
if [ "$(uname)" = Darwin ]; then
  command -v brew >/dev/null 2>&1 || { echo "mirevo: Homebrew is needed (https://brew.sh)" >&2; exit 1; }
  FORMULAE=(cmake ninja pkg-config nlohmann-json boost isa-l jpeg-turbo)
  [ "${1:-}" = "--test" ] && FORMULAE+=(googletest google-benchmark libpng node)
  missing=()
  for f in "${FORMULAE[@]}"; do brew list --formula "$f" >/dev/null 2>&1 || missing+=("$f"); done
  [ ${#missing[@]} -eq 0 ] || brew install --quiet "${missing[@]}" >&2
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

PKGS=(cmake ninja-build g++ pkg-config
      nlohmann-json3-dev libboost-dev libyuv-dev libisal-dev libjpeg62-turbo-dev
      libx11-dev libx11-xcb-dev libxcb-shm0-dev libxext-dev libxtst-dev libxrandr-dev libxdamage-dev libxfixes-dev
      libwayland-dev libwayland-bin wayland-protocols libxkbcommon-dev libglib2.0-dev libpipewire-0.3-dev
      xvfb xclip x11-xserver-utils)
# dpkg-shlibdeps finds the package's runtime dependencies; patchelf gives the
# bundle's binary the run path to the libraries packed beside it.
if [ "${1:-}" = "--test" ] || [ "${1:-}" = "--package" ]; then PKGS+=(dpkg-dev file patchelf); fi
if [ "${1:-}" = "--test" ]; then
  PKGS+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
         # The Objective-C++ check of the macOS backend, with a clang as
         # current as the Xcode that builds it.
         clang-19
         xdotool python3-tk wrk libpng-dev chromium fonts-nanum
         libturbojpeg0-dev xterm zenity python3-pyqt5 libjpeg-turbo-progs x11-utils
         sway python3-gi gir1.2-gtk-3.0
         mutter pipewire pipewire-bin wireplumber dbus-daemon gir1.2-vte-2.91 qtwayland5 wl-clipboard at-spi2-core
         openjdk-17-jdk libreoffice-writer libreoffice-gtk3 foot konsole qterminal kwrite
         # Alacritty loads OpenGL when it starts (its package names none): EGL
         # and Mesa's software renderer, the test screen having no GPU.
         alacritty libegl1 libegl-mesa0 libgl1-mesa-dri
         g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64)
  # Node.js may come from elsewhere than Debian, with npm bundled: install
  # Debian's only when there is none.
  command -v node >/dev/null 2>&1 || PKGS+=(nodejs)
  command -v npm >/dev/null 2>&1 || PKGS+=(npm)
fi

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  $SUDO apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
