#!/usr/bin/env bash
# A waiting question holds the keys in the real studio window: Escape asks "Exit to
# OS?"; taps on the pattern grid, on the main menu button and on the sound net behind
# the question deliver nothing (no menu opens, no second question); Enter then answers
# Yes and the studio ends with status 0. Before that, Escape while the main menu is
# open closes the menu only: the studio must still run and ask nothing.
#
# Coordinates as in songs_xvfb.sh (640 x 480 at scale 1). Screenshots: modal_xvfb_*.png
# in the studio's build folder. Skips, saying why, only when Xvfb is missing. Exits
# non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
studio=${KVAREL_STUDIO:-build/asan/app/kvarel}

check=modal_xvfb
. scripts/checks/lib/xvfb.sh
xvfb_require
xvfb_start 371 440

studio_start "Kvarel modal check $$"
tap 320 240 # the logo

# The main menu, then Escape: the menu closes and nothing is asked (a question would
# take the Return below as Yes and end the studio).
tap 541 11
shot menu
keys Escape
shot menu_closed
tap 100 100 # the grid gets the focus again
keys Return
sleep 1
alive || fail "Escape in the menu (or the Return after it) ended the studio"

keys Escape
shot question
tap 100 100 # the pattern grid
tap 541 11  # the main menu button
tap 320 420 # the sound net
shot after_taps
keys Return
studio_exit_status
studio_memory_report_ok
say "passed (the question kept the keys after taps behind it; screenshots in $shots/modal_xvfb_*.png)"
