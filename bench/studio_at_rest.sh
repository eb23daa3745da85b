#!/usr/bin/env bash
# What the studio costs as a whole program under a virtual X server (software only, as
# on machines without a GPU): the time from start to the first frame shown (the studio
# logs it, counted from the process's start, dynamic loading included; the first run is
# not counted, so the figures are warm), the resident memory and CPU of the idle studio,
# and its CPU while the demo song plays at scale 2 (the process's own utime + stime from
# /proc/PID/stat, all threads). A figure, not a test: say how busy the machine was.
#
#   bash bench/studio_at_rest.sh [STUDIO] [RUNS]   (default build/release/app/kvarel, 7)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
studio=${1:-$root/build/release/app/kvarel}
runs=${2:-7}
[ -x "$studio" ] || { echo "$studio is not built (cmake -B build/release -DCMAKE_BUILD_TYPE=Release)"; exit 1; }
studio=$(cd "$(dirname "$studio")" && pwd)/$(basename "$studio")
for t in Xvfb xdotool; do command -v $t >/dev/null || { echo "$t is missing (scripts/setup.sh)"; exit 1; }; done
work=$(mktemp -d)
xvfb_pid=
studio_pid=
cleanup() {
  [ -n "$studio_pid" ] && kill "$studio_pid" 2>/dev/null && wait "$studio_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for n in $(seq 400 460); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
Xvfb ":$n" -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=:$n
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
cd "$work"
cp "$root/tests/fixtures/songs/demo.kvarel" .

start() { # song...: starts the studio at scale 2, waits for its first frame
  printf 'windowname Kvarel at rest %s\nscale 2\n' "$$" >kvarel_config.ini
  : >kvarel_log.txt
  SDL_AUDIODRIVER=dummy "$studio" "$@" >/dev/null 2>&1 &
  studio_pid=$!
  for _ in $(seq 300); do grep -q 'first frame shown' kvarel_log.txt 2>/dev/null && return 0; sleep 0.05; done
  echo "the studio showed no frame within 15 s"; exit 1
}
stop() { kill "$studio_pid"; wait "$studio_pid" 2>/dev/null || true; studio_pid=; }
cpu_ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$studio_pid/stat"; }
cpu_percent() { # seconds: the studio's CPU over that long, in % of one core
  local a b
  a=$(cpu_ticks); sleep "$1"; b=$(cpu_ticks)
  awk -v d=$((b - a)) -v s="$1" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", 100 * d / hz / s }'
}

times=()
for i in $(seq 0 "$runs"); do
  start
  ms=$(sed -n 's/.*first frame shown \([0-9-]*\) ms.*/\1/p' kvarel_log.txt)
  [ "$i" -gt 0 ] && times+=("$ms")
  stop
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
echo "start to first frame, warm, $runs runs: median $median ms (all: $sorted)"

start
sleep 3
rss=$(awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$studio_pid/status")
echo "idle: resident $rss MB, CPU $(cpu_percent 10) % of a core over 10 s"
stop

start demo.kvarel
sleep 2
wid=$(xdotool search --name "^Kvarel at rest $$\$" | head -n 1)
xdotool windowfocus "$wid" 2>/dev/null || true
xdotool mousemove --window "$wid" 640 480 click 1 # the logo
sleep 1
xdotool key F9
sleep 2
echo "the demo song playing (F9): CPU $(cpu_percent 15) % of a core over 15 s"
stop
echo "load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg)"
