#!/usr/bin/env bash
# "Save song as" in the real studio window: loads a copy of the demo song through the
# main menu's file dialog, opens "Save song as" (which comes up in the song's folder
# with demo.kvarel chosen), erases the name, types "mysong" and presses Enter. The song
# must be written to mysong.kvarel without any question, and demo.kvarel must stay
# byte-identical to the fixture. Then Escape and Y end the studio.
#
# Coordinates as in songs_xvfb.sh (640 x 480 at scale 1, the interface font).
# Screenshots: saveas_xvfb_*.png in the studio's build folder. Skips, saying why, only
# when Xvfb is missing. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
studio=${KVAREL_STUDIO:-build/asan/app/kvarel}
demo=$root/tests/fixtures/songs/demo.kvarel

check=saveas_xvfb
. scripts/checks/lib/xvfb.sh
xvfb_require
[ -f "$demo" ] || fail "$demo is missing"
xvfb_start 301 370

menu() { tap 541 11; tap 600 $((19 + 13 * $1 + 6)); }
# The song dialogs open in the scratch folder (remembered state: disk "/", its folder).
{ printf '/\0/\0%s\0\377\377\377\377' "${scratch#/}/"; printf '0:/\0\0\377\377\377\377'; } >"$scratch/kvarel_song_l"
cp "$demo" "$scratch/demo.kvarel"

studio_start "Kvarel save-as check $$"
tap 320 240 # the logo

menu 1 # Load song
tap 480 139
type_text demo
keys Return
# The dialog below opens at the loaded song's file: wait until the load went through.
for _ in $(seq 100); do grep -aq "song $scratch/demo.kvarel loaded" "$scratch/kvarel_log.txt" 2>/dev/null && break; sleep 0.1; done
grep -aq "song $scratch/demo.kvarel loaded" "$scratch/kvarel_log.txt" || fail "demo.kvarel was not loaded"
sleep 0.5
shot loaded

menu 3 # Save song as: the name field holds demo.kvarel
shot dialog
tap 480 139
xdotool key --repeat 12 --delay 40 BackSpace
type_text mysong
shot typed
keys Return
wait_file "$scratch/mysong.kvarel"
shot saved

keys Escape
keys y
studio_exit_status
studio_memory_report_ok

cmp -s "$demo" "$scratch/demo.kvarel" || fail "demo.kvarel was changed"
[ "$(head -c 4 "$scratch/mysong.kvarel")" = KVRL ] || fail "mysong.kvarel is not a song file"
say "passed (mysong.kvarel written, demo.kvarel byte-identical; screenshots in $shots/saveas_xvfb_*.png)"
