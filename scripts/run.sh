#!/usr/bin/env bash
# Sets up what is missing, builds Kvarel (Release) and starts the studio.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKVAREL_TESTS=OFF -DKVAREL_BENCH=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target kvarel
mkdir -p run
cd run
exec ../build/release/app/kvarel "$@"
