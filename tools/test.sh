#!/usr/bin/env bash
# Installs what is missing, builds the test tree, the AddressSanitizer tree
# and the ThreadSanitizer tree, runs the lint (tools/lint.sh: the format
# check and clang-tidy over the test tree), and runs, each inside
# tools/session.sh (a private network namespace where the machine allows
# one, a D-Bus session, an Xvfb display, a fresh home and an unlocked
# gnome-keyring):
#   1. every test of the test tree;
#   2. the window and end-to-end tests once more (they depend on timing);
#   3. the unit, vault and window tests (not the end-to-end ones) under
#      AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer
#      (tests/sanitizers/lsan.supp);
#   4. the suites of the parts that run threads (label "threads") under
#      ThreadSanitizer (tests/sanitizers/tsan.supp).
# It fails when any of them fails; the sanitizers' settings come with each
# test (cmake/helpers.cmake), so a plain ctest in a tree runs the same way.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)
# The ThreadSanitizer tree builds only the suites it runs.
tsan_targets=(framework_test shell_test shell_signin_test shell_signin_vault_test signin_store_test signin_api_test vault_test)

bash tools/build.sh build/test -DDORVO_TEST_BUILD=ON -DDORVO_BUILD_BENCH=OFF
bash tools/build.sh build/asan -DDORVO_TEST_BUILD=ON -DDORVO_SANITIZE=ON -DDORVO_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug
bash tools/build.sh build/tsan -DDORVO_TEST_BUILD=ON -DDORVO_THREAD_SANITIZER=ON -DDORVO_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug -- "${tsan_targets[@]}"

failed=()
echo "== lint"
bash tools/lint.sh build/test || failed+=("lint (format check and clang-tidy)")
run() {
  local name=$1; shift
  echo "== $name"
  bash tools/session.sh ctest --output-on-failure "$@" || failed+=("$name")
}
run "all tests (test build)" --test-dir build/test -j"$jobs"
run "window and end-to-end tests, second run" --test-dir build/test -L 'window|e2e' -j"$jobs"
run "unit, vault and window tests under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer" \
  --test-dir build/asan -LE 'e2e|js' -j"$jobs"
# ThreadSanitizer slows the threads down several times over: fewer at once
# keep the tests' deadlines (a Secret Service answer in 300 ms) in reach.
run "suites of the threaded parts under ThreadSanitizer" --test-dir build/tsan -L threads -j"$(( (jobs + 4) / 5 ))"
# The fuzz tree: every reader of outside input under libFuzzer, from its
# corpus for a short while, and the kept crash inputs (tests/fuzz).
CC=clang-19 CXX=clang++-19 bash tools/build.sh build/fuzz -DDORVO_FUZZ=ON
echo "== fuzz targets"
ctest --test-dir build/fuzz --output-on-failure -j"$jobs" -L fuzz || failed+=("fuzz targets")

if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all runs passed"
