#!/usr/bin/env bash
# Songs in the real studio window, driven with xdotool as a musician would: starts
# build/asan/app/kvarel (or $KVAREL_STUDIO) on a virtual X server, dismisses the logo,
# writes notes into the pattern in record mode, goes to the timeline, selects the
# pattern, clones it with the timeline menu and drags the clone, saves the song through
# the main menu's file dialog, starts a new song, loads the saved one, exports it to a
# 16-bit WAV, and exits. Then it checks that the saved file holds the two slots (the
# clone where it was dropped, on the 4-line grid) and the notes, and that the WAV the
# studio exported is byte-identical to what kvarel-render (or $KVAREL_RENDER) makes of
# the saved file, which reads it through the song API; and that no memory block was
# left at the end (the log's report "0 0").
#
# Window coordinates assume the studio's 640 x 480 screen at scale 1 with its interface
# font (control size 22, font height 13). Screenshots go into the studio's build folder
# (songs_xvfb_*.png). Skips, saying why, only when Xvfb is missing (scripts/setup.sh
# installs it). Sound goes to SDL's dummy driver. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
studio=${KVAREL_STUDIO:-build/asan/app/kvarel}
render=${KVAREL_RENDER:-$(dirname "$(dirname "$studio")")/tools/kvarel-render}

check=songs_xvfb
. scripts/checks/lib/xvfb.sh
xvfb_require
command -v python3 >/dev/null || fail "python3 is missing; it reads the saved song's chunks"
[ -x "$render" ] || fail "$render is not built"
case $render in /*) ;; *) render=$root/$render ;; esac
xvfb_start 161 230

# The main menu's button at the pattern editor's top right and an item of its popup
# (opened at the button, items one font height apart under the title).
menu() { tap 541 11; tap 600 $((19 + 13 * $1 + 6)); }
# The file dialog: type a name into its name field, confirm with Enter.
file_dialog() { tap 480 139; keys ctrl+a; type_text "$1"; keys Return; } # Enter confirms, as OK does
# The file dialogs of songs and WAV exports open in the scratch folder (their remembered
# state: disk "/", its folder, no row; the built-in disk with none).
remember() {
  { printf '/\0/\0%s\0\377\377\377\377' "${scratch#/}/"; printf '0:/\0\0\377\377\377\377'; } >"$scratch/$1"
}
remember kvarel_song_l
remember kvarel_song_w

studio_start "Kvarel songs check $$"

# The logo closes when the pen is released.
tap 320 240

# Record mode on the note field of channel 0, line 0: four notes, record mode off.
tap 36 100
keys space
keys q w e r
keys space
shot notes

# "Go to patterns" uncovers the timeline under the sound net editor; the first pattern's
# box lies at the view's centre (the origin). Tap it, clone it with the timeline menu
# ("Clone pattern", item 2), and drag the clone (just right of it) 30 pixels right and
# 40 down: 36 lines and 48 units at the start zoom, which the 4-line grid keeps.
tap 607 271
tap 320 372
tap 585 271
tap 600 $((260 + 19 + 13 * 2 + 6))
shot cloned
drag 348 372 378 412
shot dragged

menu 2 # Save song: no name yet, so the file dialog asks
file_dialog tune
wait_file "$scratch/tune.kvarel"
cp "$scratch/tune.kvarel" "$scratch/saved.kvarel"
shot saved

menu 0 # New song: "Clear all?" Yes (the song was just saved: nothing else is asked)
keys y
shot new

menu 1 # Load song
file_dialog tune
shot loaded

menu 4 # Export to WAV: the export dialog's defaults (16-bit, the whole song), Enter
file_dialog tune
keys Return
wait_file "$scratch/tune.wav"
shot exported

keys Escape
keys y
studio_exit_status
studio_memory_report_ok

# The saved song: two slots, the clone at x 68, y 48; notes in the pattern's cells.
python3 - "$scratch/saved.kvarel" <<'EOF' || fail "the saved song is not what was made"
import struct, sys
data = open(sys.argv[1], 'rb').read()
assert data[:4] == b'KVRL', 'not a song file'
pos, slots, cur, notes = 8, [], None, 0
while pos + 8 <= len(data):
    cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    body = data[pos + 8:pos + 8 + size]
    if cid == b'PDTA':
        notes += sum(1 for i in range(0, len(body) - 7, 8) if 0 < body[i] < 128)
    elif cid in (b'PPAR', b'PCHN'):
        cur = {'clone': cid == b'PPAR'}
        slots.append(cur)
    elif cid in (b'PXXX', b'PYYY') and cur is not None:
        cur[cid.decode()] = struct.unpack('<i', body)[0]
    pos += 8 + size
print('songs_xvfb: slots', slots, 'notes', notes)
assert len(slots) == 2, slots
clones = [s for s in slots if s['clone']]
assert len(clones) == 1 and clones[0]['PXXX'] == 68 and clones[0]['PYYY'] == 48, slots
assert notes >= 4, notes
EOF

"$render" "$scratch/saved.kvarel" "$scratch/render.wav" >/dev/null 2>&1 || fail "kvarel-render failed on the saved song"
cmp -s "$scratch/tune.wav" "$scratch/render.wav" || fail "the studio's WAV differs from kvarel-render's"
say "passed (saved song as made, WAV identical to kvarel-render's; screenshots in $shots/songs_xvfb_*.png)"
