#!/usr/bin/env bash
# Configures and builds Zorvik into build/ (or the folder given as $1, with
# further CMake arguments after it). ZV_TARGETS names the targets to build
# (default: all); ZV_JOBS caps the parallel compile jobs (default: ninja's own).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$top/build"}
shift || true
mkdir -p "$dir"
log="$dir/build.log"
# Quiet when it works; the whole output when it does not.
if ! { cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
       ninja -C "$dir" ${ZV_JOBS:+-j "$ZV_JOBS"} ${ZV_TARGETS:-}; } >"$log" 2>&1; then
  cat "$log"
  echo "build failed (log: $log)" >&2
  exit 1
fi
