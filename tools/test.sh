#!/usr/bin/env bash
# Installs what is missing, builds the test tree and the sanitizer tree, and
# runs every test. Window tests run under Xvfb; everything runs inside a
# private D-Bus session with an unlocked gnome-keyring as the Secret Service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)

bash tools/build.sh build/test -DDORVO_TEST_BUILD=ON -DDORVO_BUILD_BENCH=OFF
bash tools/build.sh build/asan -DDORVO_TEST_BUILD=ON -DDORVO_SANITIZE=ON -DDORVO_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug

status=0
echo "== all tests (test build)"
bash tools/session.sh ctest --test-dir build/test --output-on-failure -j"$jobs" || status=1
echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  bash tools/session.sh ctest --test-dir build/asan --output-on-failure -j"$jobs" -LE 'window|e2e|js' || status=1
# The fuzz tree: every reader of outside input under libFuzzer, from its
# corpus for a short while, and the kept crash inputs (tests/fuzz).
CC=clang-19 CXX=clang++-19 bash tools/build.sh build/fuzz -DDORVO_FUZZ=ON
echo "== fuzz targets"
ctest --test-dir build/fuzz --output-on-failure -j"$jobs" -L fuzz || status=1
exit $status
