#!/usr/bin/env bash
# Pixels on the real window are the frame buffer magnified: starts build/asan/app/kvarel
# (or $KVAREL_STUDIO) at scale 2 on a virtual X server with the song the headless test
# ShellTest.MainWindowPicture saved beside its picture (shell_main_window.kvarel, so the
# pattern's icon and the volume are the same), closes the logo, waits until the status
# area's "Loaded" message is gone, and compares a screenshot of the window with the
# headless display's picture of the same state (shell_main_window.png) magnified twice
# by pixel repetition. They must be identical, pixel for pixel, over the whole window.
# The screenshots and the difference picture stay in the build folder
# (screen_xvfb_*.png).
#
# Skips, saying why, when Xvfb is missing or the headless picture was not written yet
# (run the unit tests first). Exits non-zero on any difference or failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
studio=${KVAREL_STUDIO:-build/asan/app/kvarel}
headless=${KVAREL_HEADLESS_PNG:-build/asan/tests/work/shell_main_window.png}

check=screen_xvfb
. scripts/checks/lib/xvfb.sh
xvfb_require
song=${headless%.png}.kvarel
[ -f "$headless" ] && [ -f "$song" ] || { say "SKIPPED: $headless or $song is missing (run the unit tests first)"; exit 0; }
case $song in /*) ;; *) song=$root/$song ;; esac
command -v convert >/dev/null && command -v compare >/dev/null || fail "ImageMagick (convert, compare) is missing"
xvfb_start 161 230 1600x1200

studio_song=$song studio_start "Kvarel screen check $$" 2
# The logo sits in the middle and closes when the pen is released.
tap 640 480
sleep 5 # the status area's message goes after 4 s
shot main
[ -f "$shots/${check}_main.png" ] || fail "no screenshot of the window"
size=$(identify -format '%wx%h' "$shots/${check}_main.png")
[ "$size" = "1280x960" ] || fail "the window is $size, not 1280x960"
convert "$headless" -filter point -scale 200% "$shots/${check}_headless_x2.png"
convert "$shots/${check}_main.png" "$shots/${check}_window.png"
# compare prints the count of differing pixels on stderr and exits 1 when they differ.
diff=$(compare -metric AE "$shots/${check}_window.png" "$shots/${check}_headless_x2.png" \
  "$shots/${check}_difference.png" 2>&1 >/dev/null) || true
[ "$diff" = "0" ] || fail "$diff pixels of the window differ from the magnified frame buffer (see $shots/${check}_difference.png)"
say "passed (the window at scale 2 is the headless picture magnified, pixel for pixel)"
