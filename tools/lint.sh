#!/usr/bin/env bash
# tools/lint.sh [TREE]: the format check (tools/format.sh --check), then
# clang-tidy-19 with the repository's .clang-tidy over every source of
# platform, framework, shared-signin, config, src and tests in the
# compile_commands.json of TREE (default build/test; build it first), one
# clang-tidy a core at once. Fails when a file is not formatted or on any
# clang-tidy finding (the .clang-tidy makes every warning an error).
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/test}
if [ ! -f "$tree/compile_commands.json" ]; then
  echo "lint: $tree/compile_commands.json is missing: build the tree first (tools/build.sh $tree ...)" >&2
  exit 2
fi
failed=()
echo "== format check"
bash tools/format.sh --check || failed+=("format check")

echo "== clang-tidy ($tree)"
# The tree's own sources only: the generated ones (embedded assets) live
# in the build tree.
root=$(pwd)
source_filter="^$root/(platform|framework|shared-signin|config|src|tests)/"
# asio 1.22 turns its coroutine support on for g++ only; the build tree is
# g++'s, clang-tidy is clang (cmake/deps.cmake does the same for clang).
if ! run-clang-tidy-19 -p "$tree" -j "$(nproc)" -quiet -config-file=.clang-tidy \
  -extra-arg=-DASIO_HAS_CO_AWAIT -extra-arg=-DASIO_HAS_STD_COROUTINE \
  "$source_filter" >"$tree/clang-tidy.log" 2>&1; then
  # Only the findings and what goes with them; not the progress lines and
  # the counts of suppressed warnings.
  grep -v -e '^\[ *[0-9]*/[0-9]*\]' -e '^[0-9]* warnings\( and [0-9]* errors\)\? generated' \
    -e '^Suppressed [0-9]* warnings' -e '^Use -header-filter' "$tree/clang-tidy.log" || true
  echo "clang-tidy: findings above (all of it in $tree/clang-tidy.log)"
  failed+=("clang-tidy")
fi

if [ ${#failed[@]} -gt 0 ]; then
  printf 'lint FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "lint passed"
