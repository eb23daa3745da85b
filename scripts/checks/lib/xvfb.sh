# Shared by the real-window checks (sourced, not run): a virtual X server, the studio
# started in a scratch folder of its own, the hand's gestures through xdotool, and the
# end of a run (the program ends by itself with status 0 and its log's memory report
# says "0 0"). Before sourcing, a check sets:
#   check    its name (message prefix and screenshot prefix, e.g. "studio_xvfb")
#   studio   the studio binary (absolute or relative to the repository's root)
# and then calls, in order: xvfb_require (exits 0 with SKIPPED when Xvfb is missing),
# xvfb_start FIRST LAST (a free display number in FIRST..LAST), studio_start TITLE, the
# gestures, studio_exit_status and studio_memory_report_ok.
# Screenshots go into the studio's build folder as <check>_<name>.png.

say() { echo "$check: $*"; }
fail() { say "FAILED: $*"; exit 1; }

xvfb_require() {
  if ! command -v Xvfb >/dev/null; then
    say "SKIPPED: Xvfb is missing (package xvfb); run scripts/setup.sh to install it."
    exit 0
  fi
  command -v xdotool >/dev/null || fail "xdotool is missing (package xdotool); run scripts/setup.sh"
  [ -x "$studio" ] || fail "$studio is not built (scripts/test.sh builds build/asan first)"
  case $studio in /*) ;; *) studio=$root/$studio ;; esac
  # Leaks are the memory report's business here ("0 0": every block of Kvarel's own).
  # LeakSanitizer is off for the studio in these runs: the system's GL driver, which SDL
  # loads for its renderer and unloads at exit, leaves blocks whose stacks point into
  # the unloaded library, so no suppression can name them. The unit tests keep it on.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" # the last setting wins
  shots=$(dirname "$(dirname "$studio")")
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/kvarel_${check}.XXXXXX")
  xvfb_pid=
  studio_pid=
  trap xvfb_cleanup EXIT
}

xvfb_cleanup() {
  [ -n "$studio_pid" ] && kill "$studio_pid" 2>/dev/null && wait "$studio_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}

xvfb_start() { # first last [WxH]: display numbers to try, the screen size (1024x768)
  local display= n
  for n in $(seq "$1" "$2"); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=:$n; break; fi
  done
  [ -n "$display" ] || fail "no free X display number between :$1 and :$2"
  Xvfb "$display" -screen 0 "${3:-1024x768}x24" -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
  xdotool getdisplaygeometry >/dev/null 2>&1 || fail "Xvfb did not start on $display: $(cat "$scratch/xvfb.log")"
}

# Starts the studio in the scratch folder at scale 1 (or the one given) under a title
# only this run's window carries, and waits for its window ($wid). Sound goes to SDL's
# dummy driver, or to the one in $studio_audio (when set). Lines in $studio_config (when
# set) are added to its settings; a song in $studio_song (when set) is opened at the start.
studio_start() { # title [scale]
  printf 'windowname %s\nscale %s\n%s' "$1" "${2:-1}" "${studio_config:-}" >"$scratch/kvarel_config.ini"
  (cd "$scratch" && exec env SDL_AUDIODRIVER="${studio_audio:-dummy}" "$studio" ${studio_song:+"$studio_song"} \
    >"$scratch/studio.out" 2>&1) &
  studio_pid=$!
  wid=$(timeout 60 xdotool search --sync --name "^$1\$" | head -n 1) || true
  [ -n "$wid" ] || fail "no studio window appeared within 60 s: $(tail -n 5 "$scratch/studio.out")"
  xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
  sleep 1
}

shot() { # name: the studio's window, into the build folder
  if command -v import >/dev/null; then
    import -window "$wid" "$shots/${check}_$1.png" 2>/dev/null || say "screenshot $1 failed"
  fi
}
# Grey level (0..255) of a window pixel in a screenshot, or nothing without ImageMagick.
grey_at() { # name x y
  command -v convert >/dev/null || return 0
  convert "$shots/${check}_$1.png" -crop "1x1+$2+$3" -colorspace Gray -format '%[fx:int(255*p{0,0}.r)]' info: 2>/dev/null
}
alive() { kill -0 "$studio_pid" 2>/dev/null; }
died() { fail "the studio died before $*: $(tail -n 5 "$scratch/studio.out")"; }
keys() { alive || died "keys $*"; xdotool key --delay 60 "$@"; sleep 0.3; }
type_text() { alive || died "typing $1"; xdotool type --delay 60 "$1"; sleep 0.3; }
tap() { # x y in window pixels
  alive || died "a tap at $1,$2"
  xdotool mousemove --window "$wid" "$1" "$2" click 1
  sleep 0.4
}
drag() { # x1 y1 x2 y2, in steps, as a hand moves
  alive || died "a drag"
  xdotool mousemove --window "$wid" "$1" "$2" mousedown 1
  sleep 0.2
  for i in 1 2 3 4 5; do
    xdotool mousemove --window "$wid" $(($1 + ($3 - $1) * i / 5)) $(($2 + ($4 - $2) * i / 5))
    sleep 0.1
  done
  xdotool mouseup 1
  sleep 0.4
}
# Waits until the file exists and its size stays the same.
wait_file() {
  for _ in $(seq 200); do
    if [ -s "$1" ]; then
      a=$(stat -c %s "$1"); sleep 0.3; b=$(stat -c %s "$1")
      [ "$a" = "$b" ] && return 0
    fi
    sleep 0.1
  done
  fail "$1 did not appear"
}

# Waits up to 30 s for the studio to end by itself; fails unless its status is 0.
studio_exit_status() {
  for _ in $(seq 300); do alive || break; sleep 0.1; done
  alive && { shot not_ended; fail "the studio did not end"; }
  local status=0
  wait "$studio_pid" || status=$?
  studio_pid=
  [ "$status" -eq 0 ] || fail "the studio ended with status $status: $(tail -n 20 "$scratch/studio.out")"
}

# The log ends with "BYE !" after a memory report of "0 0" (no block left).
studio_memory_report_ok() {
  local log=$scratch/kvarel_log.txt report
  [ -f "$log" ] || fail "no kvarel_log.txt in the studio's folder"
  grep -q '^BYE !$' "$log" || fail "the log does not end with BYE !"
  report=$(grep -B 8 '^BYE !$' "$log" | grep -E '^-?[0-9]+ -?[0-9]+$' | tail -n 1)
  [ "$report" = "0 0" ] || fail "memory report says '${report:-nothing}', not 0 0: $(grep '^FREE' "$log" | head -n 5)"
}
