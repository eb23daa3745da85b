#!/usr/bin/env bash
# Playing a song changes nothing, in the real studio window driven with xdotool: starts
# build/asan/app/kvarel (or $KVAREL_STUDIO) on a virtual X server, loads a copy of the
# demo song (whose tempo cell near its end raises the tempo from 125 to 140), plays it
# for 21 s (through its end and round again), stops, and asks for a new song: the one
# question is "Clear all?" (no "Discard the changes?"), answered No. Then it saves the
# song to its own file and checks that the file is byte-identical to the loaded one and
# that kvarel-render (or $KVAREL_RENDER) makes the same WAV of both, 18.89 s long.
#
# Window coordinates assume the studio's 640 x 480 screen at scale 1 with its interface
# font (control size 22, font height 13). Screenshots go into the studio's build folder
# (playback_xvfb_*.png). Skips, saying why, only when Xvfb is missing (scripts/setup.sh
# installs it). Sound goes to SDL's dummy driver, which takes the sound in real time.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
studio=${KVAREL_STUDIO:-build/asan/app/kvarel}
render=${KVAREL_RENDER:-$(dirname "$(dirname "$studio")")/tools/kvarel-render}

check=playback_xvfb
. scripts/checks/lib/xvfb.sh
xvfb_require
[ -x "$render" ] || fail "$render is not built"
case $render in /*) ;; *) render=$root/$render ;; esac
command -v convert >/dev/null || fail "ImageMagick's convert is missing; it reads the question off the screen"
xvfb_start 231 300

# (Pauses leave a busy machine time to draw each popup before the next tap.)
menu() { tap 541 11; sleep 1; tap 600 $((19 + 13 * $1 + 6)); sleep 1; }
file_dialog() { tap 480 139; sleep 0.5; keys ctrl+a; type_text "$1"; keys Return; } # Enter confirms, as OK does
{ printf '/\0/\0%s\0\377\377\377\377' "${scratch#/}/"; printf '0:/\0\0\377\377\377\377'; } >"$scratch/kvarel_song_l"
cp tests/fixtures/songs/demo.kvarel "$scratch/demo.kvarel"
cp tests/fixtures/songs/demo.kvarel "$scratch/loaded.kvarel"

studio_start "Kvarel playback check $$"
sleep 2 # the studio draws its first screen
tap 320 240 # the logo
sleep 1

menu 1 # Load song
file_dialog demo
shot loaded

tap 11 202 # Play, from the beginning
sleep 21
shot played
tap 77 202 # Stop

# New song: the song is as loaded, so the one question is "Clear all?", a single line.
menu 0
shot new_question
dark_lines=$(convert "$shots/${check}_new_question.png" -crop 300x26+162+169 -colorspace Gray -format '%[fx:minima<0.3]' info:)
keys n
[ "$dark_lines" = 0 ] || fail "New song asked more than \"Clear all?\" after playing (see ${check}_new_question.png)"

menu 2 # Save song: to the loaded file, without asking
sleep 2
shot saved
keys Escape
keys y
studio_exit_status
studio_memory_report_ok

cmp -s "$scratch/loaded.kvarel" "$scratch/demo.kvarel" ||
  fail "the song saved after playing differs from the loaded one: $(cmp -l "$scratch/loaded.kvarel" "$scratch/demo.kvarel" | head -n 3 | tr '\n' ' ')"
"$render" "$scratch/loaded.kvarel" "$scratch/loaded.wav" >/dev/null 2>&1 || fail "kvarel-render failed on the demo song"
"$render" "$scratch/demo.kvarel" "$scratch/saved.wav" >/dev/null 2>&1 || fail "kvarel-render failed on the saved song"
cmp -s "$scratch/loaded.wav" "$scratch/saved.wav" || fail "the saved song renders differently from the loaded one"
seconds=$(python3 -c "import os,sys; print('%.2f' % ((os.path.getsize(sys.argv[1]) - 44) / 4 / 44100))" "$scratch/saved.wav")
[ "$seconds" = 18.89 ] || fail "the saved song renders to $seconds s, not 18.89 s"
say "passed (saved song byte-identical to the loaded one after 21 s of playing, renders to $seconds s; screenshots in $shots/${check}_*.png)"
