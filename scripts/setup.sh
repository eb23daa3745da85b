#!/usr/bin/env bash
# Installs what building, running and testing Kvarel needs on Debian 12, and nothing
# when it is all there already. As root it installs directly; as another user through
# sudo, saying so first; without sudo it names the command for an administrator.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsdl2-dev
  librtmidi-dev libjack-jackd2-dev  # MIDI in (ALSA sequencer and JACK); jackd2's libjack, not jack1's
  libsndfile1-dev           # sample formats beyond XI and WAV
  libflac-dev               # FLAC export
  clang libclang-rt-14-dev  # libFuzzer targets
  python3 sox imagemagick libjpeg-turbo-progs  # independent readers and writers used by tests
  sndfile-programs          # Opus and MP3 test samples (SoX writes neither here)
  xvfb xauth xdotool        # a real window without a screen, driven as a user would
  g++-aarch64-linux-gnu qemu-user  # the render checked on a second architecture
  desktop-file-utils libxml2-utils shared-mime-info groff-base dpkg-dev  # install and .deb checks
  jackd2 python3-jack-client        # a JACK server (dummy driver) and a test client sending MIDI
  pulseaudio pulseaudio-utils       # a sound server with a null sink, recorded with parec
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: missing Debian packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get)
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: cannot install them: you are not root and sudo is not installed." >&2
    echo "setup: ask an administrator to run, as root:" >&2
    echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: installing them with sudo (it may ask for your password)"
  apt=(sudo env DEBIAN_FRONTEND=noninteractive apt-get)
fi
if ! "${apt[@]}" update -qq || ! "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"; then
  echo "setup: installing the packages failed (see above). As root, run:" >&2
  echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "setup: done"
