#!/usr/bin/env bash
# The sound stream through a real sound server: starts a PulseAudio server of its own
# (as whoever runs the check, root included, with its runtime folders in a scratch
# folder and no session bus) with a null sink, opens tests/fixtures/songs/demo.kvarel in
# the studio (build/asan/app/kvarel, or $KVAREL_STUDIO) on a virtual X server, plays it
# with F9 through the studio's SDL2 stream into that sink while parec records the sink's
# monitor, and checks that the recording, aligned on the first sound, equals
# kvarel-render's 16-bit samples of the same song frame for frame: after the stream's
# start no buffer was dropped, repeated or changed. Skips, saying why, only when Xvfb,
# the server or parec is missing (scripts/setup.sh installs xvfb, pulseaudio and
# pulseaudio-utils) or the server cannot start here.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
check=pulse_stream
studio=${KVAREL_STUDIO:-build/asan/app/kvarel}
. scripts/checks/lib/xvfb.sh

tools=${KVAREL_TOOLS:-$(dirname "$(dirname "$studio")")/tools}
case $tools in /*) ;; *) tools=$root/$tools ;; esac
song=tests/fixtures/songs/demo.kvarel
for t in pulseaudio parec pactl; do
  command -v "$t" >/dev/null || { say "SKIPPED: $t is missing (packages pulseaudio, pulseaudio-utils); run scripts/setup.sh"; exit 0; }
done
xvfb_require
[ -x "$tools/kvarel-render" ] || fail "$tools/kvarel-render is not built"
command -v python3 >/dev/null || fail "python3 is missing; it compares the samples"

server_pid=
parec_pid=
cleanup() { # the studio and the virtual display first (xvfb_cleanup removes the scratch folder)
  [ -n "$parec_pid" ] && kill "$parec_pid" 2>/dev/null && wait "$parec_pid" 2>/dev/null
  [ -n "$studio_pid" ] && kill "$studio_pid" 2>/dev/null && wait "$studio_pid" 2>/dev/null
  studio_pid=
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  xvfb_cleanup
}
trap cleanup EXIT

# A server of this check's own: runtime, state and home folders in the scratch folder,
# so it meets no other server and needs no login session; as root it only warns.
mkdir -p "$scratch/run/pulse" "$scratch/home"
export XDG_RUNTIME_DIR=$scratch/run HOME=$scratch/home PULSE_RUNTIME_PATH=$scratch/run/pulse
export PULSE_STATE_PATH=$scratch/home/state PULSE_SERVER=unix:$scratch/run/pulse/native PULSE_SINK=kvarel_null
unset DBUS_SESSION_BUS_ADDRESS
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no --disable-shm=yes \
  --log-target=file:"$scratch/pulse.log" \
  -L "module-null-sink sink_name=kvarel_null format=s16le rate=44100 channels=2" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$scratch/run/pulse/native" \
  -L "module-always-sink" >"$scratch/pulse.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
if ! pactl info >/dev/null 2>&1; then
  say "SKIPPED: the PulseAudio server cannot start here: $(tail -n 3 "$scratch/pulse.out" "$scratch/pulse.log" 2>/dev/null | tr '\n' ' ')"
  exit 0
fi
pactl set-sink-volume kvarel_null 100% # unity: the samples pass unchanged

play_and_compare() {
parec --device=kvarel_null.monitor --format=s16le --rate=44100 --channels=2 --raw --latency-msec=500 \
  >"$scratch/recorded.raw" 2>"$scratch/parec.err" &
parec_pid=$!
sleep 0.5
# The longest device buffer, and a second of buffering in the server (the client
# library's PULSE_LATENCY_MSEC), for a machine busy with builds. The studio opens the
# song, F9 plays it from the beginning; after its 18.89 s (and a little of the next
# round, which the comparison does not read) F12 stops it and Escape, Y leave.
studio_config=$'buffer 4096\n' studio_audio=pulseaudio studio_song=$root/$song
export PULSE_LATENCY_MSEC=1000
studio_start "Kvarel sound server check $$-$attempt"
sleep 2 # the first screen is drawn
tap 320 240 # the logo, if it shows
keys F9
sleep 3
shot playing
sleep 18
keys F12
keys Escape
keys y
studio_exit_status
studio_memory_report_ok
sleep 0.5
kill "$parec_pid"; wait "$parec_pid" 2>/dev/null || true
parec_pid=

python3 - "$scratch/render.wav" "$scratch/recorded.raw" <<'PY'
import sys, wave, array
with wave.open(sys.argv[1]) as w:
    assert w.getnchannels() == 2 and w.getsampwidth() == 2 and w.getframerate() == 44100
    ref = array.array("h", w.readframes(w.getnframes()))
rec = array.array("h", open(sys.argv[2], "rb").read())
frames = lambda a: len(a) // 2
def first_sound(a):
    for i, s in enumerate(a):
        if s:
            return i // 2
    return None
r0, c0 = first_sound(ref), first_sound(rec)
if c0 is None:
    sys.exit("the recording is silent (%d frames)" % frames(rec))
offset = c0 - r0
if offset < 0:
    sys.exit("the recording starts %d frames before the render: not the same sound" % -offset)
n = frames(ref)
if frames(rec) - offset < n:
    sys.exit("the recording holds %d frames after the start, the song %d" % (frames(rec) - offset, n))
# Walks both: equal frames advance both; silence the server put in where the stream
# came late (an underrun on a busy machine) is passed over in the recording; any other
# difference is a sample the stream dropped, repeated or changed.
i, j, gaps, gap_frames, total = 0, offset, 0, 0, frames(rec)
while i < n:
    if j >= total:
        sys.exit("the recording ends at song frame %d of %d" % (i, n))
    if rec[2 * j] == ref[2 * i] and rec[2 * j + 1] == ref[2 * i + 1]:
        i += 1
        j += 1
        continue
    if rec[2 * j] == 0 and rec[2 * j + 1] == 0:
        gaps += j == 0 or rec[2 * j - 2] != 0 or rec[2 * j - 1] != 0
        gap_frames += 1
        j += 1
        continue
    if j > 0 and rec[2 * j - 2] == 0 and rec[2 * j - 1] == 0 and gap_frames:
        # Right after the server's silence: the server let the stream's late samples
        # go (an underrun on a busy machine), not a fault of the stream. Run again.
        print("song frame %d: samples lost in an underrun after %d frames of the server's silence" % (i, gap_frames))
        sys.exit(2)
    print("song frame %d of %d differs (recorded %d %d, rendered %d %d): a dropped, repeated or changed buffer"
          % (i, n, rec[2 * j], rec[2 * j + 1], ref[2 * i], ref[2 * i + 1]))
    sys.exit(1)
if gaps:
    print("%d late buffers: the server played %d frames of silence in between (a busy machine)" % (gaps, gap_frames))
print("%d frames equal after an offset of %d frames" % (n, offset))
PY
}

"$tools/kvarel-render" "$root/$song" "$scratch/render.wav" >/dev/null 2>&1 || fail "kvarel-render could not render $song"
# A machine busy with other work can starve the player (an underrun); that alone is
# tried again, up to three times. Any other difference fails at once.
xvfb_start 301 370
for attempt in 1 2 3; do
  status=0
  play_and_compare || status=$?
  [ "$status" -eq 0 ] && break
  [ "$status" -eq 2 ] || fail "the recorded stream differs from kvarel-render's samples (the studio's sound lines: $(grep -i -E 'sound|audio|stream' "$scratch/kvarel_log.txt" 2>/dev/null | head -n 5 | tr '\n' ' '))"
  [ "$attempt" -lt 3 ] || fail "the player came late (underruns) in all three attempts: the machine is too busy"
  say "attempt $attempt: an underrun; playing again"
done
say "passed: the studio's stream through the PulseAudio null sink equals kvarel-render's samples"
