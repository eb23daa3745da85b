#!/usr/bin/env bash
# Kvarel as a desktop installs it, from the Release build (build/release, the folder
# scripts/run.sh builds; $KVAREL_RELEASE_BUILD_DIR for another):
#  1. `cmake --install` into a temporary prefix installs exactly the expected files; the
#     desktop entry passes desktop-file-validate, the MIME file xmllint and
#     update-mime-database, the man pages groff's warnings; the installed studio answers
#     --help and --version without a display.
#  2. `cpack -G DEB` makes a package holding exactly the same files under /usr, with
#     dependencies computed by dpkg-shlibdeps (the C library, the C++ runtime, SDL2);
#     unpacked with dpkg-deb -x, its kvarel-render renders the demo song to the same
#     bytes as the build's own, and the small song to its committed checksum.
# Skips, saying why, when dpkg-deb or dpkg-shlibdeps is missing (not a Debian system).
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${KVAREL_RELEASE_BUILD_DIR:-build/release}

say() { echo "install_deb: $*"; }
fail() { say "FAILED: $*"; exit 1; }

for tool in dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { say "SKIPPED: $tool is missing (package dpkg-dev): not a Debian system"; exit 0; }
done
for tool in desktop-file-validate xmllint update-mime-database groff python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing; run scripts/setup.sh"
done

# The options scripts/run.sh gives, so that the two share the folder and its objects.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
say "building the Release programs in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKVAREL_TESTS=OFF -DKVAREL_BENCH=OFF \
      -DKVAREL_SANITIZE=OFF -DKVAREL_TSAN=OFF -DKVAREL_FUZZ=OFF -DKVAREL_SDL=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target kvarel kvarel-render kvarel-play >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kvarel_install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

expected="bin/kvarel
bin/kvarel-play
bin/kvarel-render
share/applications/kvarel.desktop
share/icons/hicolor/128x128/apps/kvarel.png
share/icons/hicolor/16x16/apps/kvarel.png
share/icons/hicolor/24x24/apps/kvarel.png
share/icons/hicolor/256x256/apps/kvarel.png
share/icons/hicolor/32x32/apps/kvarel.png
share/icons/hicolor/48x48/apps/kvarel.png
share/icons/hicolor/64x64/apps/kvarel.png
share/man/man1/kvarel-render.1
share/man/man1/kvarel.1
share/mime/packages/kvarel.xml"

# 1. Into a temporary prefix.
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
got=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[ "$got" = "$(echo "$expected" | LC_ALL=C sort)" ] \
  || fail "the install into a prefix holds other files than expected:
$(diff <(echo "$expected" | LC_ALL=C sort) <(echo "$got") || true)"
say "install into a prefix: exactly the $(echo "$got" | wc -l) expected files"

desktop-file-validate "$prefix/share/applications/kvarel.desktop" \
  || fail "desktop-file-validate refuses the desktop entry"
xmllint --noout "$prefix/share/mime/packages/kvarel.xml" || fail "xmllint refuses the MIME file"
mkdir -p "$scratch/mime/packages"
cp "$prefix/share/mime/packages/kvarel.xml" "$scratch/mime/packages/"
XDG_DATA_HOME="$scratch" update-mime-database "$scratch/mime" 2>"$scratch/mime.err" || fail "update-mime-database: $(cat "$scratch/mime.err")"
! grep -q . "$scratch/mime.err" || fail "update-mime-database warns: $(cat "$scratch/mime.err")"
grep -qx '50:application/x-kvarel-song:\*\.kvarel' "$scratch/mime/globs2" || fail "no glob for .kvarel songs"
grep -qx '50:application/x-kvarel-synth:\*\.kvarmod' "$scratch/mime/globs2" || fail "no glob for .kvarmod synths"
grep -qx 'application/x-kvarel-song:kvarel' "$scratch/mime/icons" || fail "songs do not show Kvarel's icon"
grep -qx 'application/x-kvarel-synth:kvarel' "$scratch/mime/icons" || fail "synths do not show Kvarel's icon"
# The menu entry opens exactly the songs: a synth is loaded into a song, not opened.
grep -qx 'MimeType=application/x-kvarel-song;' "$prefix/share/applications/kvarel.desktop" \
  || fail "the menu entry does not open songs (its MimeType line)"
for page in kvarel.1 kvarel-render.1; do
  warnings=$(groff -man -ww -z "$prefix/share/man/man1/$page" 2>&1) || fail "groff cannot read $page"
  [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
done
for size in 16 24 32 48 64 128 256; do
  python3 - "$prefix/share/icons/hicolor/${size}x${size}/apps/kvarel.png" "$size" <<'PY' || fail "icon ${size}x${size} is not a PNG of that size"
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
assert struct.unpack(">II", data[16:24]) == (int(sys.argv[2]),) * 2
PY
done

# The installed studio answers --help and --version without a window.
version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/kvarel" --version) || fail "kvarel --version failed"
[[ $version == "kvarel "[0-9]* ]] || fail "kvarel --version printed '$version'"
env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/kvarel" --help | grep -q '^usage: kvarel \[SONG.kvarel\]' \
  || fail "kvarel --help does not print the usage"
status=0
env -u DISPLAY "$prefix/bin/kvarel" --no-such-option 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "an unknown option ends with status $status, not 2"
say "the installed kvarel says '$version' and its usage without a display"

# 2. The Debian package.
(cd "$build" && cpack -G DEB -B "$scratch/deb" >"$scratch/cpack.log" 2>&1) \
  || fail "cpack -G DEB failed: $(tail -n 20 "$scratch/cpack.log")"
deb=$(find "$scratch/deb" -maxdepth 1 -name 'kvarel_*.deb')
[ -n "$deb" ] && [ "$(echo "$deb" | wc -l)" -eq 1 ] || fail "cpack made no single kvarel_*.deb: $(ls "$scratch/deb")"
listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | LC_ALL=C sort)
[ "$listed" = "$(echo "$expected" | LC_ALL=C sort)" ] \
  || fail "the package holds other files than expected:
$(diff <(echo "$expected" | LC_ALL=C sort) <(echo "$listed") || true)"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libsdl2-2.0-0; do
  [[ ", $depends," == *", $library "* ]] || fail "the package does not depend on $library: '$depends'"
done
say "package $(basename "$deb"): the $(echo "$listed" | wc -l) expected files; Depends: $depends"

dpkg-deb -x "$deb" "$scratch/unpacked"
render="$scratch/unpacked/usr/bin/kvarel-render"
fnv() { python3 -c '
import sys
h = 0xcbf29ce484222325
for b in open(sys.argv[1], "rb").read():
    h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
print("%016x" % h)' "$1"; }
mkdir "$scratch/work"
(cd "$scratch/work" && "$render" "$root/tests/fixtures/songs/demo.kvarel" demo.wav) \
  || fail "the packaged kvarel-render cannot render the demo song"
"$build/tools/kvarel-render" tests/fixtures/songs/demo.kvarel "$scratch/demo_build.wav"
cmp -s "$scratch/work/demo.wav" "$scratch/demo_build.wav" \
  || fail "the packaged kvarel-render renders the demo song otherwise than the build's own"
[ "$(stat -c %s "$scratch/work/demo.wav")" -gt 1000000 ] || fail "the demo song's WAV is too short"
sum=$(awk '$1 == "small.kvarel" && $2 == "int16" { print $3 }' tests/fixtures/songs/checksums.txt)
(cd "$scratch/work" && "$render" "$root/tests/fixtures/songs/small.kvarel" small.wav)
[ "$(fnv "$scratch/work/small.wav")" = "$sum" ] || fail "the packaged kvarel-render renders small.kvarel otherwise than committed"
[ "$(ls "$scratch/work")" = "$(printf 'demo.wav\nsmall.wav')" ] || fail "kvarel-render left files in its working folder"
say "the unpacked kvarel-render renders the demo song ($(stat -c %s "$scratch/work/demo.wav") bytes) as the build does"
