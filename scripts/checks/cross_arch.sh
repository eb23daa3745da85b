#!/usr/bin/env bash
# The same song renders to the same bytes on another architecture: builds kvarel-render
# for aarch64 with the cross compiler (Release, where the compiler would fuse
# floating-point multiply-adds if the build let it), runs it under qemu-user on every
# song listed in tests/fixtures/songs/*checksums.txt, in every format listed there
# (16-bit and float; @HZ marks another rate than 44100), and compares the FNV-1a 64 of
# each WAV file with the committed checksum (the x86-64 tests check the same files
# natively).
#
# Skips, saying why, when the cross compiler, its libraries or qemu-aarch64 are missing
# (scripts/setup.sh installs them). Reuses its build folder (build/cross-aarch64, or
# $KVAREL_CROSS_BUILD_DIR) when it is there. Exits non-zero on any difference.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

triple=aarch64-linux-gnu
sysroot=/usr/$triple
build=${KVAREL_CROSS_BUILD_DIR:-build/cross-aarch64}

missing=()
command -v "$triple-g++" >/dev/null || missing+=("$triple-g++ (package g++-$triple)")
command -v "$triple-gcc" >/dev/null || missing+=("$triple-gcc (package gcc-$triple)")
command -v qemu-aarch64 >/dev/null || missing+=("qemu-aarch64 (package qemu-user)")
[ -e "$sysroot/lib/ld-linux-aarch64.so.1" ] || missing+=("the aarch64 C library in $sysroot (package libc6-arm64-cross)")
command -v python3 >/dev/null || missing+=("python3")
if [ ${#missing[@]} -gt 0 ]; then
  echo "cross_arch: SKIPPED: the aarch64 render check needs ${missing[*]}; run scripts/setup.sh to install them."
  exit 0
fi
if [ "$(uname -m)" = aarch64 ]; then
  echo "cross_arch: SKIPPED: this machine is aarch64 itself, where the unit tests already check the checksums natively."
  exit 0
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
echo "cross_arch: building kvarel-render for aarch64 in $build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
      -DKVAREL_SDL=OFF -DKVAREL_TESTS=OFF -DKVAREL_BENCH=OFF --no-warn-unused-cli "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target kvarel-render >/dev/null
render="$root/$build/tools/kvarel-render"
"$triple-readelf" -h "$render" | grep -q AArch64 || { echo "cross_arch: FAILED: $render is not an aarch64 program"; exit 1; }

# kvarel-render writes its log in the working folder: a scratch folder of its own.
work="$build/check"
rm -rf "$work"
mkdir -p "$work"
songs=tests/fixtures/songs
status=0
checked=0
for sums in "$songs"/*checksums.txt; do
  while read -r song format sum; do
    case "$song" in ''|'#'*) continue ;; esac
    # Formats: int16 or float, with @HZ for a rate other than 44100 (--freq HZ).
    option=()
    [ "${format%@*}" = float ] && option=(--float)
    [ "$format" != "${format#*@}" ] && option+=(--freq "${format#*@}")
    out="$work/${song%.kvarel}.$format.wav"
    # MALLOC_PERTURB_: fresh heap memory holds a non-zero byte, so a render that read
    # memory it never wrote would show here instead of passing on zeroed pages.
    if ! (cd "$work" && qemu-aarch64 -L "$sysroot" -E MALLOC_PERTURB_=165 "$render" "${option[@]}" \
            "$root/$songs/$song" "$root/$out"); then
      echo "cross_arch: FAILED: kvarel-render (aarch64) could not render $song ($format)"
      status=1
      continue
    fi
    got=$(python3 -c '
import sys
h = 0xcbf29ce484222325
for b in open(sys.argv[1], "rb").read():
    h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
print("%016x" % h)' "$out")
    checked=$((checked + 1))
    if [ "$got" = "$sum" ]; then
      echo "cross_arch: ok      $song $format $got"
    else
      echo "cross_arch: FAILED  $song $format: aarch64 renders $got, committed $sum ($sums)"
      status=1
    fi
  done < "$sums"
done
if [ "$checked" -eq 0 ]; then
  echo "cross_arch: FAILED: no checksums found in $songs/*checksums.txt"
  exit 1
fi
[ "$status" -eq 0 ] && echo "cross_arch: aarch64 renders all $checked committed checksums exactly"
exit "$status"
