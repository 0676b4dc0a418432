#!/usr/bin/env bash
# Checks that every C++ file of the repository is formatted as .clang-format says
# (clang-format 14, the version Debian 12 ships; another version formats some
# lines differently). Prints the files that are not and exits 1.
#   tools/check-format.sh          check
#   tools/check-format.sh --fix    format them in place
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top" || exit 2
cf=$(command -v clang-format-14 || command -v clang-format) || { echo "check-format: clang-format-14 not found" >&2; exit 2; }
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 20 "$cf" -i --style=file
  exit 0
fi
bad=$(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 20 "$cf" --dry-run --style=file 2>&1 |
      sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "check-format: not formatted (run tools/check-format.sh --fix):"
  echo "$bad" | sed 's/^/  /'
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
