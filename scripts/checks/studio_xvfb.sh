#!/usr/bin/env bash
# The studio in a real window: starts build/asan/app/kvarel (or $KVAREL_STUDIO) on a
# virtual X server, closes the logo with a tap, measures the idle studio's processor
# use, types notes in record mode, plays and stops, answers "Exit to OS?" with Yes, and
# checks that the program ended by itself with status 0 and that the log's memory report
# says "0 0" (no block left) before "BYE !". Screenshots go into the studio's build
# folder (studio_xvfb_*.png) for people to look at.
#
# Idle use is the share of one core the whole process (GUI, audio and back-end threads)
# takes over IDLE_SECONDS with nobody touching it. The GUI thread then sleeps; what is
# left is the audio thread rendering the silent network 44100 frames a second. It must
# stay below 1 % for an optimised build and below 3 % for a sanitizer build, which runs
# the render about three times slower (KVAREL_IDLE_LIMIT overrides the limit).
#
# Skips, saying why, only when Xvfb is missing (scripts/setup.sh installs it). The sound
# goes to SDL's dummy driver, so the check runs the same on machines without a sound
# device. Runs in a scratch folder of its own; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
studio=${KVAREL_STUDIO:-build/asan/app/kvarel}
IDLE_SECONDS=5

check=studio_xvfb
. scripts/checks/lib/xvfb.sh
xvfb_require
# (Not `ldd | grep -q`: grep leaving early kills ldd with SIGPIPE, and pipefail then
# takes a sanitizer build for an optimised one.)
case $(ldd "$studio" 2>/dev/null) in *libasan* | *libtsan*) default_limit=3 ;; *) default_limit=1 ;; esac
IDLE_LIMIT_PERCENT=${KVAREL_IDLE_LIMIT:-$default_limit}
xvfb_start 91 160

cpu_ticks() { awk '{print $14 + $15}' "/proc/$studio_pid/stat"; }

studio_start "Kvarel xvfb check $$"
shot logo

# The logo sits in the middle and closes when the pen is released.
tap 320 240
shot main

# At rest: the main loop sleeps until input or its next timer.
t0=$(cpu_ticks)
sleep "$IDLE_SECONDS"
t1=$(cpu_ticks)
hz=$(getconf CLK_TCK)
idle=$(awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$IDLE_SECONDS" 'BEGIN { printf "%.2f", 100 * d / hz / s }')
say "idle studio used $idle % of one core over $IDLE_SECONDS s"
awk -v u="$idle" -v l="$IDLE_LIMIT_PERCENT" 'BEGIN { exit !(u < l) }' \
  || fail "the idle studio used $idle % of a core (limit $IDLE_LIMIT_PERCENT %)"

# Record mode on the pattern grid (cursor on the note field of channel 0, line 0), four
# notes, record mode off again.
tap 36 100
keys space
keys q w e r
keys space
shot notes

# Play from the beginning, let it run, stop (the buttons at the grid's lower left).
keys Home
tap "${KVAREL_PLAY_X:-10}" "${KVAREL_PLAY_Y:-202}"
sleep 0.3
shot playing
# The notes are heard: the level meter's rightmost bar (just left of the volume bar, in
# the divider under the editor) is lit dark grey instead of the divider's light grey.
meter=$(grey_at playing 379 250)
if [ -n "$meter" ]; then
  [ "$meter" -lt 150 ] || fail "the level meter was not lit while playing (grey $meter at 379,250)"
fi
sleep 1
tap "${KVAREL_STOP_X:-77}" "${KVAREL_STOP_Y:-202}"
alive || fail "the studio died while playing: $(tail -n 5 "$scratch/studio.out")"

# Escape asks "Exit to OS?"; Y answers Yes. The typed notes changed the song, so the
# studio then asks whether to discard them; Enter answers Discard.
keys Escape
shot exit_dialog
alive && xdotool key y
for _ in $(seq 30); do alive || break; sleep 0.1; done
if alive; then
  shot discard_dialog
  xdotool key Return
fi

studio_exit_status
studio_memory_report_ok
say "passed (memory report 0 0, screenshots in $shots/studio_xvfb_*.png)"
