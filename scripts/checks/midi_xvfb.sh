#!/usr/bin/env bash
# MIDI in through real MIDI systems, the studio in a real window (build/asan/app/kvarel
# or $KVAREL_STUDIO on a virtual X server).
#  JACK: starts a JACK server of its own with the dummy driver (a server name only this
#  run uses) and a test client "sender" (scripts/checks/lib/midi_sender.py) with a MIDI
#  output port; the studio, set to `midi_in sender:out`, connects its own port
#  Kvarel:midi_in to it. In record mode the client plays two notes, one of them through
#  running status with real-time bytes inside it, a chord of three, and a note off
#  channel; the saved song must hold exactly those notes at the right lines and
#  channels with their velocities, its render must sound, and while the keys were
#  held the level meter must have been lit (the notes were heard live). Then the
#  Generator's Volume bar learns CC 7 through its right-button menu and the client's
#  knob moves it: the saved song holds the binding and the value.
#  ALSA: where /dev/snd/seq exists, the studio set to `midi_in all` must open the
#  sequencer's inputs as client "Kvarel"; where it does not, that part says it skipped
#  and why.
# Skips (saying why) what cannot run: Xvfb, jackd or the python JACK client missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
studio=${KVAREL_STUDIO:-build/asan/app/kvarel}
render=${KVAREL_RENDER:-$(dirname "$(dirname "$studio")")/tools/kvarel-render}
py=/usr/bin/python3 # Debian's, where python3-jack-client installs

check=midi_xvfb
. scripts/checks/lib/xvfb.sh
xvfb_require
[ -x "$render" ] || fail "$render is not built"
case $render in /*) ;; *) render=$root/$render ;; esac

alsa_part() {
  if [ ! -e /dev/snd/seq ]; then
    say "ALSA: SKIPPED: /dev/snd/seq is missing (no ALSA sequencer on this machine: kernel module snd-seq not loaded, or a container without sound devices)"
    return 0
  fi
  studio_config=$'midi_in all\n' studio_start "Kvarel ALSA MIDI check $$"
  tap 320 240
  sleep 1
  grep -q 'MIDI: opened input' "$scratch/kvarel_log.txt" \
    || fail "ALSA: the studio opened no sequencer input: $(grep MIDI "$scratch/kvarel_log.txt" | tail -n 3)"
  say "ALSA: $(grep 'MIDI: opened input' "$scratch/kvarel_log.txt" | head -n 1)"
  keys Escape
  keys y
  studio_exit_status
  rm -f "$scratch/kvarel_log.txt"
}

jack_part() {
  if ! command -v jackd >/dev/null; then
    say "JACK: SKIPPED: jackd is missing (package jackd2); run scripts/setup.sh"; return 0
  fi
  if ! "$py" -c 'import jack' 2>/dev/null; then
    say "JACK: SKIPPED: the python JACK client is missing (package python3-jack-client); run scripts/setup.sh"; return 0
  fi
  export JACK_DEFAULT_SERVER=kvarel_check_$$ JACK_NO_AUDIO_RESERVATION=1
  # A long client timeout: on a busy machine a slow cycle must not get a client dropped.
  jackd --no-realtime -t 10000 -d dummy -r 44100 -p 4096 >"$scratch/jackd.log" 2>&1 &
  jack_pid=$!
  for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; kill -0 "$jack_pid" 2>/dev/null || break; sleep 0.1; done
  if ! jack_lsp >/dev/null 2>&1; then
    say "JACK: SKIPPED: the JACK server cannot start here: $(tail -n 3 "$scratch/jackd.log" | tr '\n' ' ')"
    return 0
  fi
  mkfifo "$scratch/commands"
  "$py" scripts/checks/lib/midi_sender.py "$scratch/commands" >"$scratch/sender.out" 2>&1 &
  sender_pid=$!
  for _ in $(seq 100); do grep -q ready "$scratch/sender.out" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$scratch/sender.out" \
    || fail "JACK: the test client did not start: $(tail -n 3 "$scratch/sender.out" | tr '\n' ' ')"
  exec 3>"$scratch/commands" # the client opens it for reading once ready

  studio_config=$'midi_in sender:out\n' studio_start "Kvarel JACK MIDI check $$"
  tap 320 240
  for _ in $(seq 50); do jack_lsp -c 2>/dev/null | grep -q 'Kvarel.*:midi_in' && break; sleep 0.1; done
  jack_lsp -c >"$scratch/ports.txt" 2>&1 || true
  grep -q 'Kvarel[^:]*:midi_in' "$scratch/ports.txt" || fail "JACK: no Kvarel:midi_in port: $(tr '\n' ' ' <"$scratch/ports.txt")"
  grep -A2 '^sender:out' "$scratch/ports.txt" | grep -q 'Kvarel[^:]*:midi_in' \
    || fail "JACK: sender:out is not connected to Kvarel:midi_in: $(tr '\n' ' ' <"$scratch/ports.txt")"

  # Record mode on the note field of channel 0, line 0.
  tap 36 100
  keys space
  sleep 1.5 # a busy machine: record mode is on before the first note comes
  send() { echo "$*" >&3; sleep 0.3; }
  send note 60 127                # line 0: C-4 at full velocity
  shot held
  meter=$(grey_at held 379 250)
  send off 60
  send raw 90 F8 3E 40             # line 1: D-4, velocity 64, a clock byte inside
  send raw 3E 00                   # its note off by running status
  send note 64 100                 # line 2: a chord across channels 0..2
  send note 67 100
  send note 71 100
  send off 64
  send off 67
  send off 71
  send raw F0 01 02 03 04 05 F7   # System Exclusive: nothing
  send note 72 127                 # line 3
  send off 72
  sleep 1.5
  keys space
  shot notes

  # MIDI learn: the Generator's Volume bar (right button, "Learn MIDI control") learns
  # CC 7 on channel 1, then follows the knob; the saved song holds the binding and the
  # knob's last value.
  tap 270 368                      # the Generator's box: its controllers show
  alive || died "the right click on a bar"
  xdotool mousemove --window "$wid" 60 286 click 3
  sleep 0.6
  shot learn_menu
  tap 70 309                       # "Learn MIDI control"
  send cc 7 20                     # learned, moves nothing
  send cc 7 0
  send cc 7 64                     # Volume 0..256: 129
  sleep 1
  shot learned

  menu() { tap 541 11; tap 600 $((19 + 13 * $1 + 6)); }
  file_dialog() { tap 480 139; keys ctrl+a; type_text "$1"; keys Return; } # Enter confirms, as OK does
  { printf '/\0/\0%s\0\377\377\377\377' "${scratch#/}/"; printf '0:/\0\0\377\377\377\377'; } >"$scratch/kvarel_song_l"
  cp "$scratch/kvarel_song_l" "$scratch/kvarel_song_w"
  menu 2
  file_dialog played
  wait_file "$scratch/played.kvarel"
  keys Escape
  keys y
  studio_exit_status
  studio_memory_report_ok
  echo quit >&3
  exec 3>&-

  "$py" - "$scratch/played.kvarel" <<'PY' || fail "JACK: the recorded pattern is not what was played (studio log: $(grep -a MIDI "$scratch/kvarel_log.txt" | tr "\n" " "); server: $(tail -n 3 "$scratch/jackd.log" | tr "\n" " "))"
import struct, sys
data = open(sys.argv[1], 'rb').read()
assert data[:4] == b'KVRL', 'not a song file'
# A pattern's "PDTA" (lines x channels cells of 8 bytes) comes before its "PCHN".
pos, patterns, cells_block = 8, [], None
while pos + 8 <= len(data):
    cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    body = data[pos + 8:pos + 8 + size]
    if cid == b'PDTA':
        cells_block = body
    elif cid == b'PCHN' and cells_block is not None:
        patterns.append((struct.unpack('<i', body[:4])[0], cells_block))
        cells_block = None
    pos += 8 + size
width, body = patterns[0]
cells = {}
for i in range(0, len(body) - 7, 8):
    if body[i]:
        cells[(i // 8 // width, i // 8 % width)] = (body[i], body[i + 1])
want = {(0, 0): (49, 0x81), (1, 0): (51, 1 + 65), (2, 0): (53, 1 + 101), (2, 1): (56, 1 + 101),
        (2, 2): (60, 1 + 101), (3, 0): (61, 0x81)}
print('midi_xvfb: cells', cells)
assert cells == want, 'want %s' % want
# The binding (synth 1, controller 0, channel 1, CC 7) and the Generator's Volume.
pos, sends, volume, bindings = 8, 0, None, None
while pos + 8 <= len(data):
    cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    body = data[pos + 8:pos + 8 + size]
    if cid == b'SEND':
        sends += 1
    elif cid == b'CVAL' and sends == 1 and volume is None:
        volume = struct.unpack('<i', body)[0]
    elif cid == b'MIDL':
        bindings = struct.unpack('<%di' % (size // 4), body)
    pos += 8 + size
print('midi_xvfb: bindings', bindings, 'volume', volume)
assert bindings == (1, 1, 0, 0, 7), 'the learned binding is not saved'
assert volume == 129, 'the knob did not move the Volume controller'
PY
  "$render" "$scratch/played.kvarel" "$scratch/played.wav" >/dev/null 2>&1 || fail "JACK: kvarel-render failed on the played song"
  "$py" - "$scratch/played.wav" <<'PY' || fail "JACK: the render of the recorded notes is silent"
import sys, wave, array
with wave.open(sys.argv[1]) as w:
    s = array.array('h', w.readframes(w.getnframes()))
assert max(abs(x) for x in s) > 0
PY
  if [ -n "$meter" ]; then
    [ "$meter" -lt 150 ] || fail "JACK: the level meter was not lit while a MIDI key was held (grey $meter)"
  fi
  kill "$sender_pid" 2>/dev/null || true; wait "$sender_pid" 2>/dev/null || true
  kill "$jack_pid" 2>/dev/null || true; wait "$jack_pid" 2>/dev/null || true
  sender_pid= jack_pid=
  say "JACK: passed (notes heard live, recorded with their velocities, chord across channels; a learned knob moves its controller)"
}

xvfb_start 231 300
jack_pid=
sender_pid=
midi_cleanup() {
  exec 3>&- || true
  if [ -n "$sender_pid" ]; then kill "$sender_pid" 2>/dev/null || true; fi
  if [ -n "$jack_pid" ]; then kill "$jack_pid" 2>/dev/null || true; wait "$jack_pid" 2>/dev/null || true; fi
  xvfb_cleanup
}
trap midi_cleanup EXIT
jack_part
alsa_part
say "passed"
