#!/usr/bin/env bash
# Installs what building, running and testing Kvarel needs on Debian 12, and nothing
# when it is all there already. Run as root (or with sudo available).
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsdl2-dev
  clang libclang-rt-14-dev  # libFuzzer targets
  python3 sox imagemagick libjpeg-turbo-progs  # independent readers and writers used by tests
  xvfb xauth xdotool        # a real window without a screen, driven as a user would
  g++-aarch64-linux-gnu qemu-user  # the render checked on a second architecture
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
