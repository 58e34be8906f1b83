#!/usr/bin/env bash
# tools/build.sh DIR [cmake options...] [-- targets...]: configure (once)
# and build one tree, all of it or the targets given.
set -euo pipefail
dir=$1; shift
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
[ $# -gt 0 ] && shift
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cd "$(dirname "$0")/.."
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
fi
cmake --build "$dir" "${targets[@]}" -- -j"${DORVO_BUILD_JOBS:-$(nproc)}"
