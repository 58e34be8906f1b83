#!/usr/bin/env bash
# run.sh BINARY TARGET MAX_LEN SEEDS CORPUS REGRESSIONS replay|fuzz [SECONDS [FORKS]]
# replay: runs every seed and every kept regression input once.
# fuzz: fuzzes for SECONDS from the corpus, the seeds and the regressions;
# new inputs go to CORPUS and a crash input to CORPUS/../crashes/TARGET/.
# The first crash ends the run, unless FORKS is given: then FORKS child
# processes fuzz side by side and the run goes on past crashes and time-outs
# (for long runs; every crash input is kept).
set -euo pipefail
binary=$1 target=$2 max_len=$3 seeds=$4 corpus=$5 regressions=$6 mode=$7
seconds=${8:-20} forks=${9:-0}
crashes=$(dirname "$corpus")/../crashes/$target
mkdir -p "$corpus" "$crashes"
dirs=("$corpus")
for d in "$seeds" "$regressions"; do
  if [ -d "$d" ]; then dirs+=("$d"); fi
done
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-19/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
common=(-max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$crashes/" -print_final_stats=1)
case $mode in
  replay)
    # -runs=0: read and run the given corpora, then stop.
    exec "$binary" "${common[@]}" -runs=0 "${dirs[@]:1}" ;;
  fuzz)
    if [ "$forks" -gt 0 ]; then
      exec "$binary" "${common[@]}" -max_total_time="$seconds" -fork="$forks" \
        -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 "${dirs[@]}"
    fi
    exec "$binary" "${common[@]}" -max_total_time="$seconds" "${dirs[@]}" ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2 ;;
esac
