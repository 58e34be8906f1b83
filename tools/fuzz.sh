#!/usr/bin/env bash
# tools/fuzz.sh TARGET [SECONDS [FORKS]]: fuzzes one target of tests/fuzz
# for SECONDS (default 600) in FORKS processes (default 1), going on past
# crashes; builds the fuzz tree build/fuzz with clang 19 first. Crash
# inputs land in build/fuzz/tests/fuzz/crashes/TARGET/; one that shows a
# fault is kept, after the fix, in tests/fuzz/regressions/TARGET/.
# tools/fuzz.sh --list names the targets.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=build/fuzz
if [ ! -f "$tree/build.ninja" ]; then
  CC=clang-19 CXX=clang++-19 cmake -S . -B "$tree" -G Ninja -DDORVO_FUZZ=ON >/dev/null
fi
cmake --build "$tree" -- -j"$(nproc)" >/dev/null
if [ "${1:-}" = --list ]; then
  ls "$tree/tests/fuzz" | sed -n 's/^fuzz_//p'
  exit 0
fi
target=${1:?usage: tools/fuzz.sh TARGET [SECONDS [FORKS]]}
seconds=${2:-600}
forks=${3:-1}
binary=$PWD/$tree/tests/fuzz/fuzz_$target
if [ ! -x "$binary" ]; then
  echo "no fuzz target $target (tools/fuzz.sh --list)" >&2
  exit 2
fi
max_len=$(sed -n "s/^$target //p" "$tree/tests/fuzz/max_len.txt")
exec bash tests/fuzz/run.sh "$binary" "$target" "${max_len:-4096}" "$PWD/$tree/tests/fuzz/seeds/$target" \
  "$PWD/$tree/tests/fuzz/corpus/$target" "$PWD/tests/fuzz/regressions/$target" fuzz "$seconds" "$forks"
