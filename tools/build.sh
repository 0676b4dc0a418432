#!/usr/bin/env bash
# Configures and builds Zorvik into build/ (or the folder given as $1, with
# further CMake arguments after it). ZV_TARGETS names the targets to build
# (default: all).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$top/build"}
shift || true
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
ninja -C "$dir" ${ZV_TARGETS:-} >/dev/null
