#!/usr/bin/env bash
# Crash recovery in the real studio window, driven with xdotool: starts
# build/asan/app/kvarel (or $KVAREL_STUDIO) on a virtual X server in a scratch folder,
# types four notes in record mode and takes the last back with Ctrl+Z, waits for the
# autosave (30 s without changes) to write untitled.recovery, and kills the studio with
# SIGKILL. The recovery file must survive the kill. A second studio started in the same
# folder asks "Restore unsaved work?"; Y restores the song, which is saved through the
# main menu's file dialog and the studio is left normally. Then the saved song must be
# byte-identical to the last autosaved state, hold the three notes left after the undo,
# the recovery file must be gone, and no memory block may be left at the end.
#
# Window coordinates assume the studio's 640 x 480 screen at scale 1 with its interface
# font, as in songs_xvfb.sh. Screenshots go into the studio's build folder
# (recovery_xvfb_*.png). Skips, saying why, when Xvfb or xdotool is missing
# (scripts/setup.sh installs both). Takes about a minute, most of it the autosave's 30
# idle seconds.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
studio=${KVAREL_STUDIO:-build/asan/app/kvarel}

check=recovery_xvfb
. scripts/checks/lib/xvfb.sh
if command -v Xvfb >/dev/null && ! command -v xdotool >/dev/null; then
  say "SKIPPED: xdotool is missing (package xdotool); run scripts/setup.sh to install it."
  exit 0
fi
xvfb_require
command -v python3 >/dev/null || fail "python3 is missing; it reads the saved song's chunks"
xvfb_start 231 300

menu() { tap 541 11; tap 600 $((19 + 13 * $1 + 6)); }
file_dialog() { tap 480 139; keys ctrl+a; type_text "$1"; keys Return; } # Enter confirms, as OK does
remember() {
  { printf '/\0/\0%s\0\377\377\377\377' "${scratch#/}/"; printf '0:/\0\0\377\377\377\377'; } >"$scratch/$1"
}
remember kvarel_song_l

recovery=$scratch/untitled.recovery

studio_start "Kvarel recovery check $$"
tap 320 240 # the logo

# Record mode on channel 0, line 0: four notes, the last one undone.
tap 36 100
keys space
keys q w e r
keys space
keys ctrl+z
shot typed

# The autosave comes 30 s after the last change; it is written beside and renamed.
for _ in $(seq 450); do [ -s "$recovery" ] && break; sleep 0.1; done
[ -s "$recovery" ] || fail "no recovery file 45 s after the last change"
sleep 0.5
cp "$recovery" "$scratch/autosaved.kvarel"
grep -q 'unsaved work written' "$scratch/kvarel_log.txt" || fail "the log does not mention the autosave"

kill -KILL "$studio_pid"
wait "$studio_pid" 2>/dev/null || true
studio_pid=
[ -f "$recovery" ] || fail "the recovery file did not survive the kill"
cmp -s "$recovery" "$scratch/autosaved.kvarel" || fail "the recovery file changed with the kill"
say "killed the studio; $(stat -c %s "$recovery") bytes of unsaved work wait"

studio_start "Kvarel recovery check again $$"
tap 320 240 # the logo; then the question
sleep 0.5
shot asked
keys y
grep -q 'unsaved work restored' "$scratch/kvarel_log.txt" || fail "the song was not restored: $(tail -n 5 "$scratch/kvarel_log.txt")"
shot restored

menu 2 # Save song: a new song's recovery has no name, so the file dialog asks
file_dialog tune
wait_file "$scratch/tune.kvarel"
[ -f "$recovery" ] && fail "the save left the recovery file"

keys Escape
keys y
studio_exit_status
studio_memory_report_ok

cmp -s "$scratch/tune.kvarel" "$scratch/autosaved.kvarel" || fail "the recovered song differs from the last autosaved state"
python3 - "$scratch/tune.kvarel" <<'EOF' || fail "the recovered song does not hold the three notes"
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos, notes = 8, 0
while pos + 8 <= len(data):
    cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    if cid == b'PDTA':
        body = data[pos + 8:pos + 8 + size]
        notes += sum(1 for i in range(0, len(body) - 7, 8) if 0 < body[i] < 128)
    pos += 8 + size
print('recovery_xvfb: notes', notes)
assert notes == 3, notes
EOF
say "passed (recovered song identical to the last autosave; screenshots in $shots/recovery_xvfb_*.png)"
