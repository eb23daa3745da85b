#!/usr/bin/env bash
# Sets up what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test (unit tests and fuzz corpus replays); then builds the threading
# tests under ThreadSanitizer and runs them; then the whole-program checks. Exits
# non-zero on any failure. Run it as yourself: package installation asks for sudo.
# Extra arguments go to both ctest runs (e.g. -R Profile: those tests under both
# sanitizers); the whole-program checks then do not run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/owner.sh
kvarel_hand_to_owner scripts/test.sh "$@"
bash scripts/setup.sh
jobs="$(nproc)"

# The options are given every time, so each folder builds the same whatever set it up.
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DKVAREL_SANITIZE=ON -DKVAREL_WERROR=ON -DKVAREL_BENCH=OFF \
      -DKVAREL_TESTS=ON -DKVAREL_SDL=ON -DKVAREL_TSAN=OFF -DKVAREL_FUZZ=OFF -DKVAREL_TEST_ONLY= >/dev/null
cmake --build build/asan -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/asan && ctest --output-on-failure -j"$jobs" "$@")

# The two-thread tests (event ring, play/stop, stream handshake, slider drags while the
# song plays) under ThreadSanitizer.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DKVAREL_TSAN=ON -DKVAREL_WERROR=ON -DKVAREL_BENCH=OFF \
      -DKVAREL_TESTS=ON -DKVAREL_SDL=OFF -DKVAREL_SANITIZE=OFF -DKVAREL_FUZZ=OFF "-DKVAREL_TEST_ONLY=song;platform;app" >/dev/null
cmake --build build/tsan -j"$jobs" --target kvarel_tests
export TSAN_OPTIONS=halt_on_error=1
# A -R among the extra arguments takes the place of this selection.
(cd build/tsan && ctest --output-on-failure -j"$jobs" -R 'Thread|HeadlessStream' "$@")

# Whole-program checks that need more than one build or a real display: each script in
# scripts/checks/ exits non-zero on failure and says clearly when (and why) it skips.
if [ $# -gt 0 ]; then
  echo "test.sh: tests chosen by arguments ($*): the whole-program checks in scripts/checks/ are not run"
  exit 0
fi
for check in scripts/checks/*.sh; do
  [ -e "$check" ] || continue
  echo "== $check"
  bash "$check"
done
