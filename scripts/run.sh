#!/usr/bin/env bash
# Installs what is missing, builds the studio and kvarel-render (Release, in
# build/release) and starts the studio in run/, where it keeps its log and settings.
# Arguments go to the studio. Run it as yourself: package installation asks for sudo.
set -euo pipefail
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
echo "run.sh: starting Kvarel in run/ (log: run/kvarel_log.txt). A click or a key closes the logo; Escape quits."
exec ../build/release/app/kvarel "$@"
