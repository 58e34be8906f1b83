#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
PKGS=(
  build-essential cmake ninja-build pkg-config git
  libwebkit2gtk-4.1-dev libgtk-3-dev
  bubblewrap xdg-dbus-proxy
  libicu-dev libbrotli-dev brotli nlohmann-json3-dev libasio-dev
  libcurl4-openssl-dev libsecret-1-dev libsecret-tools
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth dbus dbus-x11 gnome-keyring libxcb1-dev iproute2 util-linux
  speech-dispatcher xdg-utils imagemagick openssl openbox
  desktop-file-utils zlib1g-dev fonts-noto-color-emoji
  nodejs
  clang-19 libclang-rt-19-dev clang-format-19 clang-tidy-19
)
export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
