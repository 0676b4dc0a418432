#!/usr/bin/env bash
# Renders the file list, the drive list and the loading dialog over a generated
# volume of 1 000 000 records under Xvfb, with the fonts a user has, into
# docs/screenshots/ (file-list-1m, file-list-query-wildcard, -filter and -error,
# drive-list, loading-1m). The volume is made
# once with zv_genvolume and kept under build/bench/vol. Look at them after a
# change to a window: Japanese text must render (no boxes) and nothing may be
# clipped.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
ZV_TARGETS="zv_window_bench zv_genvolume" "$top/tools/build.sh" "$top/build"
mkdir -p "$top/docs/screenshots"
LC_ALL=C.UTF-8 xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb \
  "$top/build/bench/zv_window_bench" --screenshots "$top/docs/screenshots" 1000000
