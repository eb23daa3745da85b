#!/usr/bin/env bash
# Installs what is missing, builds the studio and kvarel-render (Release, in
# build/release) and starts the studio in run/, where it keeps its log and settings.
# Arguments go to the studio (a song to open, --help, --version). Run it as yourself:
# package installation asks for sudo.
set -euo pipefail
# A song named relative to the folder run.sh was started from still opens from run/.
args=()
for arg in "$@"; do
  case $arg in -* | /*) args+=("$arg") ;; *) args+=("$PWD/$arg") ;; esac
done
set -- ${args[@]+"${args[@]}"}
cd "$(dirname "$0")/.."
source scripts/owner.sh
kvarel_hand_to_owner scripts/run.sh "$@"
bash scripts/setup.sh
# The options are given every time, so the folder builds the same whatever set it up.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKVAREL_TESTS=OFF -DKVAREL_BENCH=OFF \
      -DKVAREL_SANITIZE=OFF -DKVAREL_TSAN=OFF -DKVAREL_FUZZ=OFF -DKVAREL_SDL=ON >/dev/null
cmake --build build/release -j"$(nproc)" --target kvarel kvarel-render
echo "run.sh: built build/release/app/kvarel and build/release/tools/kvarel-render"
mkdir -p run
cd run
# The profile in run/ keeps the studio portable: log, settings, the file dialogs' memory
# and recovery files stay in run/ instead of the XDG folders an installed Kvarel uses.
[ -e kvarel_config.ini ] || printf '/ Settings of the studio started by scripts/run.sh (see the README).\n' >kvarel_config.ini
echo "run.sh: starting Kvarel in run/ (log: run/kvarel_log.txt). A click or a key closes the logo; Escape quits."
exec ../build/release/app/kvarel "$@"
