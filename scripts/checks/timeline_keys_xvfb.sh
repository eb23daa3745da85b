#!/usr/bin/env bash
# Delete on the timeline, in the real studio window driven with xdotool: starts
# build/asan/app/kvarel (or $KVAREL_STUDIO) on a virtual X server, writes four notes in
# record mode and leaves the pattern cursor on the first (record mode stays on, so a
# Delete that reached the grid would clear it), goes to the timeline, clones the pattern
# with the timeline menu and saves the song. Then it taps the clone, presses Delete,
# answers Yes to "Remove selected patterns?" and saves again. The second file must hold
# one slot where the first held two, and the pattern's cells byte for byte as before.
#
# Window coordinates assume the studio's 640 x 480 screen at scale 1 with its interface
# font (control size 22, font height 13). Screenshots go into the studio's build folder
# (timeline_keys_xvfb_*.png). Skips, saying why, only when Xvfb is missing
# (scripts/setup.sh installs it). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
studio=${KVAREL_STUDIO:-build/asan/app/kvarel}

check=timeline_keys_xvfb
. scripts/checks/lib/xvfb.sh
xvfb_require
command -v python3 >/dev/null || fail "python3 is missing; it reads the saved songs' chunks"
xvfb_start 301 370

# (Pauses leave a busy machine time to draw each popup before the next tap.)
menu() { tap 541 11; sleep 1; tap 600 $((19 + 13 * $1 + 6)); sleep 1; }
file_dialog() { tap 480 139; sleep 0.5; keys ctrl+a; type_text "$1"; keys Return; } # Enter confirms, as OK does
{ printf '/\0/\0%s\0\377\377\377\377' "${scratch#/}/"; printf '0:/\0\0\377\377\377\377'; } >"$scratch/kvarel_song_l"

studio_start "Kvarel timeline keys check $$"
sleep 2 # the studio draws its first screen
tap 320 240 # the logo
sleep 1

# Record mode on the note field of channel 0, line 0: four notes, then back to line 0.
tap 36 100
keys space
keys q w e r
keys Up Up Up Up
shot notes

# "Go to patterns", select the pattern, "Clone pattern" from the timeline menu.
tap 607 271
tap 320 372
tap 585 271
tap 600 $((260 + 19 + 13 * 2 + 6))
menu 2 # Save song: no name yet, so the file dialog asks
file_dialog tune
wait_file "$scratch/tune.kvarel"
cp "$scratch/tune.kvarel" "$scratch/before.kvarel"

# The clone lies just right of the pattern: tap it, Delete, Yes.
tap 348 372
shot selected
keys Delete
shot question
keys y
shot deleted
rm "$scratch/tune.kvarel"
menu 2 # Save song, to the same file
wait_file "$scratch/tune.kvarel"

keys Escape
keys y
studio_exit_status
studio_memory_report_ok

python3 - "$scratch/before.kvarel" "$scratch/tune.kvarel" <<'PY' || fail "Delete on the timeline did not remove just the clone"
import struct, sys
def read(path):
    data = open(path, 'rb').read()
    assert data[:4] == b'KVRL', 'not a song file'
    pos, slots, cells = 8, 0, []
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        if cid == b'PDTA':
            cells.append(data[pos + 8:pos + 8 + size])
        if cid in (b'PPAR', b'PCHN'):
            slots += 1
        pos += 8 + size
    return slots, cells
before, after = read(sys.argv[1]), read(sys.argv[2])
notes = sum(1 for i in range(0, len(before[1][0]) - 7, 8) if 0 < before[1][0][i] < 128)
print('timeline_keys_xvfb: slots', before[0], '->', after[0], '; notes before', notes)
assert before[0] == 2 and after[0] == 1, (before[0], after[0])
assert notes == 4, notes
assert after[1] == before[1], 'the pattern cells changed'
PY
say "passed (the clone removed, the pattern's cells unchanged; screenshots in $shots/${check}_*.png)"
