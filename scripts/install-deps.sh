#!/usr/bin/env bash
# Installs everything the agent's build and tests need on a Debian 12 machine.
# Safe to run again: apt-get skips what is there, npm reuses node_modules.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ pkg-config git ca-certificates
  libboost1.81-dev zlib1g-dev googletest libopus-dev libsrtp2-dev libmbedtls-dev libbenchmark-dev libgmock-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
  make patch xz-utils python3  # scripts/build-media-libs.sh
  wine wine64
  zbar-tools imagemagick fonts-noto-color-emoji
  chromium
  python3-websockets
  clang libclang-rt-14-dev
  xvfb pulseaudio pulseaudio-utils
  libpulse-dev libx11-dev libxtst-dev xdotool x11-utils sox
  libwayland-dev libwayland-bin libxkbcommon-dev xkb-data plasma-wayland-protocols sway wev
  libsystemd-dev dbus python3-dbus python3-gi dpkg-dev lintian man-db
  iproute2 procps curl
  vde2 nftables
  osslsigncode openssl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

command -v npm >/dev/null || missing_npm=1
if [ -n "${missing_npm:-}" ]; then DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm; fi
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund --silent 2>/dev/null || npm install --no-audit --no-fund --silent
fi
