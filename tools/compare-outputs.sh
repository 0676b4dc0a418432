#!/usr/bin/env bash
# Captures what ZORVIK makes of the images (tools/capture-outputs.sh) and compares
# it byte for byte with a capture made earlier into BASELINE:
#   tools/compare-outputs.sh BASELINE ZORVIK IMAGE...
# Prints the differing files and fails when there are any.
set -uo pipefail
[ $# -ge 3 ] || { echo "usage: $0 BASELINE ZORVIK IMAGE..." >&2; exit 2; }
baseline=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
now=$(mktemp -d)
"$here/capture-outputs.sh" "$1" "$now" "${@:2}"
if diff -r -x '*-timing' "$baseline" "$now" >"$now.diff"; then
  echo "same: $(find "$baseline" -type f ! -name '*-timing' | wc -l) files, $(find "$baseline" -type f ! -name '*-timing' -exec cat {} + | wc -c) bytes"
  rm -rf "$now" "$now.diff"
  exit 0
fi
echo "differences (kept in $now, diff in $now.diff):"
grep -E '^(diff|Only in)' "$now.diff" | head -50
exit 1
