#!/usr/bin/env bash
# tools/format.sh [--check]: formats every tracked C++ file (.cpp, .h) of
# platform, framework, shared-signin, config, src, tests and bench in place
# with clang-format-19 and the repository's .clang-format. With --check it
# changes nothing and fails, naming the files that are not formatted.
# tests/data holds inputs kept as they came, so it is left out.
set -euo pipefail
cd "$(dirname "$0")/.."
check=false
case "${1:-}" in
  --check) check=true ;;
  "") ;;
  *) echo "usage: tools/format.sh [--check]" >&2; exit 2 ;;
esac
format=${CLANG_FORMAT:-clang-format-19}
mapfile -d '' files < <(git ls-files -z -- \
  {platform,framework,shared-signin,config,src,tests,bench}/'*.cpp' \
  {platform,framework,shared-signin,config,src,tests,bench}/'*.h' \
  ':!:tests/data/*')
[ ${#files[@]} -gt 0 ] || exit 0
if ! $check; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P "$(nproc)" "$format" -i --style=file
  exit 0
fi
# A bad .clang-format would fail every file below: say so once instead.
"$format" --style=file --dump-config >/dev/null
# Each file that would change is named on a line of its own, so parallel
# runs do not mix their output.
# shellcheck disable=SC2016
unformatted=$(printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P "$(nproc)" sh -c '
  for f; do "$0" --dry-run -Werror --style=file "$f" 2>/dev/null || echo "$f"; done' "$format" | sort)
if [ -n "$unformatted" ]; then
  echo "not formatted (tools/format.sh formats them):"
  sed 's/^/  /' <<<"$unformatted"
  exit 1
fi
