#!/usr/bin/env bash
# Playback from the keyboard in the real studio window, driven with xdotool: starts
# build/asan/app/kvarel (or $KVAREL_STUDIO) on a virtual X server, dismisses the logo,
# writes a note so that the song has something to play, and then, with the keyboard
# last on the timeline (not the grid), plays with F9, stops with F12, turns follow mode off
# with Ctrl+F and plays again, turns it on and plays the pattern with F10, and plays from
# the cursor line with F11. Follow mode shows itself as a yellow band on the grid's
# cursor row while the song plays: the check reads the screenshots for it (present while
# playing with follow on; absent when stopped and with follow off). The window title
# names the changed song with its mark. Ends with Escape, Y, and the memory report.
#
# Window coordinates assume the studio's 640 x 480 screen at scale 1 with its interface
# font (control size 22): the grid's cursor row then starts at y 96. Screenshots go into
# the studio's build folder (transport_xvfb_*.png). Skips, saying why, only when Xvfb is
# missing (scripts/setup.sh installs it). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
studio=${KVAREL_STUDIO:-build/asan/app/kvarel}

check=transport_xvfb
. scripts/checks/lib/xvfb.sh
xvfb_require
command -v convert >/dev/null || fail "convert is missing (package imagemagick); run scripts/setup.sh"
command -v python3 >/dev/null || fail "python3 is missing; it reads the screenshots' pixels"
xvfb_start 231 300

# Yellow pixels (much red and green, little blue) along the grid's left edge around its
# cursor row, in screenshot NAME: the band of follow mode.
band_pixels() { # name
  convert "$shots/${check}_$1.png" -crop 6x14+0+90 +repage -depth 8 txt:- | python3 -c '
import re, sys
n = 0
for line in sys.stdin:
    m = re.search(r"\((\d+),(\d+),(\d+)", line)
    if m and not line.startswith("#"):
        r, g, b = map(int, m.groups())
        n += r > 170 and g > 170 and b < 100
print(n)'
}
expect_band() { # name: a band while playing with follow on
  local n; n=$(band_pixels "$1")
  [ "$n" -gt 3 ] || fail "no follow band on the cursor row in $1 ($n yellow pixels)"
}
expect_no_band() { # name
  local n; n=$(band_pixels "$1")
  [ "$n" -eq 0 ] || fail "a follow band in $1 where there should be none ($n yellow pixels)"
}

title="Kvarel transport check $$"
studio_start "$title"
tap 320 240 # the logo closes when the pen is released

# A note on line 0 of channel 0 in record mode: the song is then changed.
tap 36 100
keys space
keys q
keys space
shot written
name=$(xdotool getwindowname "$wid")
[ "$name" = "$title - untitled *" ] || fail "the window title is '$name', not '$title - untitled *'"

# "Go to patterns", then a tap on the timeline's empty ground: the keys below are
# pressed with the pen last on the timeline, and act all the same.
tap 607 271
tap 100 420

keys F9
sleep 1
shot playing
expect_band playing
keys F12
sleep 0.5
shot stopped
expect_no_band stopped

keys ctrl+f # follow off
keys F9
sleep 1
shot playing_unfollowed
expect_no_band playing_unfollowed
keys F12
keys ctrl+f # follow on again

keys F10
sleep 1
shot pattern_loop
expect_band pattern_loop
keys F12

# The cursor eight lines down (the grid takes the keyboard again), then F11.
tap 36 100
keys Down Down Down Down Down Down Down Down
keys F11
sleep 0.5
shot from_line
expect_band from_line
keys F12
sleep 0.5
shot end

keys Escape
keys y
# The changed song: "Discard the changes?" asks once more.
sleep 0.5
keys Return
studio_exit_status
studio_memory_report_ok
say "passed (F9 / F10 / F11 / F12 and Ctrl+F from the timeline, follow band seen and unseen, title with the song's mark; screenshots in $shots/${check}_*.png)"
