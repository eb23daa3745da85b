#!/usr/bin/env bash
# Sets up what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test (unit tests and fuzz corpus replays); then builds the threading
# tests under ThreadSanitizer and runs them. Exits non-zero on any failure.
# Extra arguments go to the first ctest run (e.g. -R Profile).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs="$(nproc)"

cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DKVAREL_SANITIZE=ON -DKVAREL_WERROR=ON -DKVAREL_BENCH=OFF >/dev/null
cmake --build build/asan -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/asan && ctest --output-on-failure -j"$jobs" "$@")

# The two-thread tests (event ring, play/stop, stream handshake) under ThreadSanitizer.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DKVAREL_TSAN=ON -DKVAREL_WERROR=ON -DKVAREL_BENCH=OFF \
      -DKVAREL_SDL=OFF "-DKVAREL_TEST_ONLY=song;platform" >/dev/null
cmake --build build/tsan -j"$jobs" --target kvarel_tests
export TSAN_OPTIONS=halt_on_error=1
(cd build/tsan && ctest --output-on-failure -j"$jobs" -R 'Thread|HeadlessStream')

# Whole-program checks that need more than one build or a real display: each script in
# scripts/checks/ exits non-zero on failure and says clearly when (and why) it skips.
for check in scripts/checks/*.sh; do
  [ -e "$check" ] || continue
  echo "== $check"
  bash "$check"
done
