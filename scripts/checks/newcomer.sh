#!/usr/bin/env bash
# A newcomer's first run, on the studio build/asan/app/kvarel (or $KVAREL_STUDIO):
#  1. without any display: the studio ends with a non-zero status and says on standard
#     error what is missing (started from a folder without a profile, it keeps its log
#     and settings in the XDG folders and writes nothing where it started);
#  2. on a virtual X server without a usable sound device (SDL pointed at an audio driver
#     that does not exist): the window comes up and tells the user that Kvarel runs
#     without sound; the dialog closes with Enter, the song plays on the silent clock,
#     "Exit to OS?" answered with Yes ends the program with status 0, and the log shows
#     the device's error, the silent clock's buffers rendered by the application, and
#     the memory report "0 0" before "BYE !".
# Screenshots go into the studio's build folder (newcomer_*.png) for people to look at.
# Skips, saying why, only when Xvfb is missing (scripts/setup.sh installs it). Runs in a
# scratch folder of its own; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
studio=${KVAREL_STUDIO:-build/asan/app/kvarel}

say() { echo "newcomer: $*"; }
fail() { say "FAILED: $*"; exit 1; }

[ -x "$studio" ] || fail "$studio is not built (scripts/test.sh builds build/asan first)"
case $studio in /*) ;; *) studio=$root/$studio ;; esac
shots=$(dirname "$(dirname "$studio")")

# Leaks are the memory report's business here; LeakSanitizer is off for the studio
# (see scripts/checks/lib/xvfb.sh: the system's GL driver leaves blocks whose stacks
# point into a library unloaded at exit).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" # the last setting wins

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kvarel_newcomer.XXXXXX")
xvfb_pid=
studio_pid=
# A studio left running after a failure may answer SIGTERM with its exit question: it
# gets a few seconds, then SIGKILL.
stop() { # pid
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 30); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  [ -n "$studio_pid" ] && stop "$studio_pid"
  [ -n "$xvfb_pid" ] && stop "$xvfb_pid"
  rm -rf "$scratch"
}
trap cleanup EXIT

# 1. No display at all, started as an installed studio is: from a folder without a
#    profile, so the settings and the log go to the XDG folders (pointed into the scratch
#    folder) and nothing is written where it started.
mkdir "$scratch/nodisplay"
status=0
(cd "$scratch/nodisplay" && exec env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 \
   XDG_CONFIG_HOME="$scratch/config" XDG_STATE_HOME="$scratch/state" \
   SDL_AUDIODRIVER=dummy "$studio" >"$scratch/out.txt" 2>"$scratch/err.txt") || status=$?
[ "$status" -ne 0 ] || fail "without a display the studio ended with status 0"
grep -q "Kvarel cannot start: it found no display.*(the reason is in $scratch/state/kvarel/kvarel_log.txt)" \
  "$scratch/err.txt" || fail "without a display standard error does not say so: $(cat "$scratch/err.txt")"
grep -q '^BYE !$' "$scratch/state/kvarel/kvarel_log.txt" || fail "without a display the log does not end with BYE !"
[ -f "$scratch/config/kvarel/kvarel_config.ini" ] || fail "no settings file was made in XDG_CONFIG_HOME"
[ -z "$(ls -A "$scratch/nodisplay")" ] || fail "the studio wrote into its working folder: $(ls -A "$scratch/nodisplay")"
say "without a display: status $status and '$(head -c 60 "$scratch/err.txt")...'"

# 2. A virtual display and no sound device.
if ! command -v Xvfb >/dev/null; then
  say "SKIPPED the run without sound: Xvfb is missing (package xvfb); run scripts/setup.sh to install it."
  exit 0
fi
command -v xdotool >/dev/null || fail "xdotool is missing (package xdotool); run scripts/setup.sh"
display=
for n in $(seq 161 230); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=:$n; break; fi
done
[ -n "$display" ] || fail "no free X display number between :161 and :230"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
xdotool getdisplaygeometry >/dev/null 2>&1 || fail "Xvfb did not start on $display: $(cat "$scratch/xvfb.log")"

shot() { # name: the whole virtual screen, into the build folder
  if command -v import >/dev/null; then
    import -window root "$shots/newcomer_$1.png" 2>/dev/null || say "screenshot $1 failed"
  fi
}
alive() { kill -0 "$studio_pid" 2>/dev/null; }
keys() { alive || fail "the studio died before keys $*"; xdotool key --delay 60 "$@"; sleep 0.3; }
tap() { # x y in window pixels
  alive || fail "the studio died before a tap at $1,$2"
  xdotool mousemove --window "$wid" "$1" "$2" click 1
  sleep 0.3
}

title="Kvarel newcomer check $$"
mkdir "$scratch/nosound"
printf 'windowname %s\nscale 1\n' "$title" >"$scratch/nosound/kvarel_config.ini"
(cd "$scratch/nosound" && exec env SDL_AUDIODRIVER=kvarel_no_such_driver "$studio" >out.txt 2>err.txt) &
studio_pid=$!

wid=$(timeout 60 xdotool search --sync --name "^$title\$" | head -n 1) || true
[ -n "$wid" ] || fail "no studio window appeared within 60 s: $(tail -n 5 "$scratch/nosound/out.txt")"
xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
sleep 1
# The dialog's white face, below its text and right of its button (window pixels), is
# what tells it is open: mean brightness of that strip, 0..1.
dialog_face() {
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  convert "$shots/newcomer_$1.png" -crop "200x30+$((X + 260))+$((Y + 278))" -colorspace Gray \
    -format '%[fx:mean]' info:
}
shot no_sound_dialog
if command -v convert >/dev/null; then
  awk -v m="$(dialog_face no_sound_dialog)" 'BEGIN { exit !(m > 0.95) }' \
    || fail "no dialog about the missing sound device (see $shots/newcomer_no_sound_dialog.png)"
fi
keys Return
shot after_dialog
if command -v convert >/dev/null; then
  awk -v m="$(dialog_face after_dialog)" 'BEGIN { exit !(m < 0.9) }' \
    || fail "Enter did not close the dialog (see $shots/newcomer_after_dialog.png)"
fi

# Play from the beginning for a while, then stop (the buttons at the grid's lower left).
tap 320 240
keys Home
tap "${KVAREL_PLAY_X:-10}" "${KVAREL_PLAY_Y:-229}"
sleep 1.5
shot playing_silently
tap "${KVAREL_STOP_X:-98}" "${KVAREL_STOP_Y:-229}"

keys Escape
alive && xdotool key y
for _ in $(seq 300); do alive || break; sleep 0.1; done
alive && fail "the studio did not end after answering Yes"
status=0
wait "$studio_pid" || status=$?
studio_pid=
[ "$status" -eq 0 ] || fail "the studio ended with status $status: $(tail -n 20 "$scratch/nosound/err.txt")"

log=$scratch/nosound/kvarel_log.txt
grep -q "ERROR: Kvarel found no usable sound device: " "$log" || fail "the log lost the sound device's error"
grep -q "it runs without sound. Export to WAV works as usual." "$scratch/nosound/err.txt" \
  || fail "standard error does not say that Kvarel runs without sound"
clock=$(grep -o 'silent clock stopped after [0-9]* buffers, [0-9]* of them rendered' "$log" || true)
rendered=$(echo "$clock" | awk '{print $7}')
[ -n "$rendered" ] && [ "$rendered" -gt 0 ] || fail "the silent clock rendered nothing: '${clock:-no line}'"
grep -q '^BYE !$' "$log" || fail "the log does not end with BYE !"
report=$(grep -B 8 '^BYE !$' "$log" | grep -E '^-?[0-9]+ -?[0-9]+$' | tail -n 1)
[ "$report" = "0 0" ] || fail "memory report says '${report:-nothing}', not 0 0"
say "passed ($clock by the application; memory report 0 0; screenshots in $shots/newcomer_*.png)"
