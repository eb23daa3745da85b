#!/usr/bin/env bash
# A sample in the real studio window, driven with xdotool as a musician would: starts
# build/asan/app/kvarel (or $KVAREL_STUDIO) on a virtual X server, adds a Sampler with
# the Synth menu, selects it, loads a WAV file with its "Load" button through the file
# dialog, opens the Sample editor with "Edit", selects the whole sample on the Samples
# page and reverses it with the Edit wave menu, closes the editor and saves the song;
# then Ctrl+Z takes the reversal back and the song is saved again; then the studio is
# left with Exit to OS. The two saved songs must hold the Sampler's sample data reversed
# and in the original order, and no memory block may be left at the end ("0 0").
#
# Window coordinates assume the studio's 640 x 480 screen at scale 1 with its interface
# font (control size 22, font height 13). Screenshots go into the studio's build folder
# (sampler_xvfb_*.png). Skips, saying why, only when Xvfb is missing (scripts/setup.sh
# installs it). Sound goes to SDL's dummy driver. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
studio=${KVAREL_STUDIO:-build/asan/app/kvarel}

check=sampler_xvfb
. scripts/checks/lib/xvfb.sh
xvfb_require
command -v python3 >/dev/null || fail "python3 is missing; it writes the WAV and reads the saved songs"
xvfb_start 231 300

# A 16-bit mono WAV of eight frames: 1000, 2000, ... 8000.
python3 - "$scratch/tone.wav" <<'EOF'
import struct, sys
data = struct.pack('<8h', *[1000 * i for i in range(1, 9)])
fmt = struct.pack('<IHHIIHH', 16, 1, 1, 44100, 88200, 2, 16)
head = b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' + fmt + b'data' + struct.pack('<I', len(data))
open(sys.argv[1], 'wb').write(head + data)
EOF
# The sample and song file dialogs open in the scratch folder (their remembered state:
# disk "/", its folder, no row; the built-in disk with none).
for f in kvarel_opensample kvarel_song_l; do
  { printf '/\0/\0%s\0\377\377\377\377' "${scratch#/}/"; printf '0:/\0\0\377\377\377\377'; } >"$scratch/$f"
done

studio_start "Kvarel sampler check $$"
tap 320 240 # the logo closes when the pen is released

# Synth menu (top right of the net view) -> New synth -> "Sampler" -> OK. Echo holds
# the view's centre, so the new box lies just above it; a tap on it selects it and the
# controllers panel shows the Sampler's bars with "Load" and "Edit" below them.
tap 585 271
tap 500 286
tap 185 184
tap 206 332
tap 436 316
shot panel

# Load: the file dialog lists tone.wav in the first row; OK loads it.
tap 46 394
tap 180 159
tap 197 392
# Edit opens the Sample editor on its Envelopes page; the Samples tab shows the wave.
tap 46 421
tap 268 392
tap 400 200
keys ctrl+a
tap 273 351 # Edit wave
shot menu
tap 285 471 # Reverse, the menu's last item
shot reversed
tap 126 392 # Close

menu_save() { tap 541 11; tap 600 $((19 + 13 * 2 + 6)); }
menu_save # no name yet: the file dialog asks
tap 480 139
keys ctrl+a
type_text tune
keys Return # confirms the name, as OK does
wait_file "$scratch/tune.kvarel"
cp "$scratch/tune.kvarel" "$scratch/reversed.kvarel"

keys ctrl+z
rm -f "$scratch/tune.kvarel"
menu_save # the song has a name now: saved without asking
wait_file "$scratch/tune.kvarel"
cp "$scratch/tune.kvarel" "$scratch/undone.kvarel"
shot undone

keys Escape
keys y
studio_exit_status
studio_memory_report_ok

# Sample 0's data chunk (chunk 2) of the synth whose type is the Sampler.
python3 - "$scratch/reversed.kvarel" "$scratch/undone.kvarel" <<'EOF' || fail "the saved songs do not hold the sample as edited"
import struct, sys
def sample_data(path):
    data = open(path, 'rb').read()
    assert data[:4] == b'KVRL', 'not a song file'
    pos, chunk, found = 8, None, []
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b'CHNM':
            chunk = struct.unpack('<i', body)[0]
        elif cid == b'CHDT' and chunk == 2:
            found.append(list(struct.unpack('<%dh' % (len(body) // 2), body)))
        pos += 8 + size
    assert len(found) == 1, found
    return found[0]
reversed_, undone = sample_data(sys.argv[1]), sample_data(sys.argv[2])
print('sampler_xvfb: reversed', reversed_, 'after Ctrl+Z', undone)
assert reversed_ == [1000 * i for i in range(8, 0, -1)], reversed_
assert undone == [1000 * i for i in range(1, 9)], undone
EOF
say "passed (sample loaded, reversed and the reversal undone in the real window; screenshots in $shots/sampler_xvfb_*.png)"
