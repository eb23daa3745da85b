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

say() { echo "studio_xvfb: $*"; }
fail() { say "FAILED: $*"; exit 1; }

if ! command -v Xvfb >/dev/null; then
  say "SKIPPED: Xvfb is missing (package xvfb); run scripts/setup.sh to install it."
  exit 0
fi
command -v xdotool >/dev/null || fail "xdotool is missing (package xdotool); run scripts/setup.sh"
[ -x "$studio" ] || fail "$studio is not built (scripts/test.sh builds build/asan first)"
case $studio in /*) ;; *) studio=$root/$studio ;; esac
# System libraries SDL loads keep some blocks to the end; Kvarel's own are in its report.
export LSAN_OPTIONS="suppressions=$root/scripts/checks/system_leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
if ldd "$studio" 2>/dev/null | grep -q 'libasan\|libtsan'; then default_limit=3; else default_limit=1; fi
IDLE_LIMIT_PERCENT=${KVAREL_IDLE_LIMIT:-$default_limit}
shots=$(dirname "$(dirname "$studio")")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kvarel_xvfb.XXXXXX")
xvfb_pid=
studio_pid=
cleanup() {
  [ -n "$studio_pid" ] && kill "$studio_pid" 2>/dev/null && wait "$studio_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# A display number nobody uses.
display=
for n in $(seq 91 160); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=:$n; break; fi
done
[ -n "$display" ] || fail "no free X display number between :91 and :160"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
xdotool getdisplaygeometry >/dev/null 2>&1 || fail "Xvfb did not start on $display: $(cat "$scratch/xvfb.log")"

shot() { # name: the studio's window, into the build folder
  if command -v import >/dev/null; then
    import -window "$wid" "$shots/studio_xvfb_$1.png" 2>/dev/null || say "screenshot $1 failed"
  fi
}
# Grey level (0..255) of a window pixel in a screenshot, or nothing without ImageMagick.
grey_at() { # name x y
  command -v convert >/dev/null || return 0
  convert "$shots/studio_xvfb_$1.png" -crop "1x1+$2+$3" -colorspace Gray -format '%[fx:int(255*p{0,0}.r)]' info: 2>/dev/null
}
alive() { kill -0 "$studio_pid" 2>/dev/null; }
keys() { alive || fail "the studio died before keys $*"; xdotool key --delay 60 "$@"; sleep 0.3; }
tap() { # x y in window pixels
  alive || fail "the studio died before a tap at $1,$2"
  xdotool mousemove --window "$wid" "$1" "$2" click 1
  sleep 0.3
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$studio_pid/stat"; }

# One screen pixel per window pixel, and a name only this run's window carries.
title="Kvarel xvfb check $$"
printf 'windowname %s\nscale 1\n' "$title" >"$scratch/kvarel_config.ini"
(cd "$scratch" && exec env SDL_AUDIODRIVER=dummy "$studio" >"$scratch/studio.out" 2>&1) &
studio_pid=$!

wid=$(timeout 60 xdotool search --sync --name "^$title\$" | head -n 1) || true
[ -n "$wid" ] || fail "no studio window appeared within 60 s: $(tail -n 5 "$scratch/studio.out")"
xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
sleep 1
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

for _ in $(seq 300); do alive || break; sleep 0.1; done
alive && fail "the studio did not end after answering Yes"
status=0
wait "$studio_pid" || status=$?
studio_pid=
[ "$status" -eq 0 ] || fail "the studio ended with status $status: $(tail -n 20 "$scratch/studio.out")"

log=$scratch/kvarel_log.txt
[ -f "$log" ] || fail "no kvarel_log.txt in the studio's folder"
grep -q '^BYE !$' "$log" || fail "the log does not end with BYE !"
report=$(grep -B 8 '^BYE !$' "$log" | grep -E '^-?[0-9]+ -?[0-9]+$' | tail -n 1)
[ "$report" = "0 0" ] || fail "memory report says '${report:-nothing}', not 0 0: $(grep '^FREE' "$log" | head -n 5)"
say "passed (memory report 0 0, screenshots in $shots/studio_xvfb_*.png)"
