#!/usr/bin/env bash
# bench/shell/run.sh [shell-start-bench options...]: builds the program, the
# bare engine and the runner in build-bench (a test build, for the loopback
# certificate) and runs the start-up bench inside tools/session.sh.
#   bash bench/shell/run.sh                 # 15 rounds of the three programs
#   bash bench/shell/run.sh --variants      # and the three explaining variants
# The programs' own complaints (WebKit, GTK, D-Bus) go to
# build-bench/bench-shell.stderr.log; per-run figures to
# build-bench/bench-shell.csv.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${DORVO_BENCH_BUILD_DIR:-$root/build-bench}
jobs=${DORVO_BENCH_JOBS:-6}

# Quiet unless a step fails.
quiet() {
  local out
  if ! out=$("$@" 2>&1); then
    printf '%s\n' "$out" >&2
    exit 1
  fi
}
quiet cmake -S "$root" -B "$build" -G Ninja -DDORVO_TEST_BUILD=ON -DDORVO_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
quiet cmake --build "$build" --target shell-start-bench -j"$jobs"

bash "$root/tools/session.sh" "$build/bench/shell/shell-start-bench" --csv "$build/bench-shell.csv" "$@" \
  2>"$build/bench-shell.stderr.log"
