#!/usr/bin/env bash
# Renders every dialog of the desktop interface under Xvfb, with the fonts a user
# has, into docs/screenshots/ (main-window, options, help-window, version,
# message-box, context-menu-image, properties, drive-list-unopened, and over the
# basic fixture: ext-usage, the dialog 拡張子別, treemap, the main window with
# its treemap shown, file-list-japanese-paths, the list narrowed to the
# Japanese folders, and file-list-deleted, the deleted records loaded and shown). Look at them after a change to a dialog: Japanese text must
# render (no boxes) and nothing may be clipped.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
ZV_TARGETS=zv_screenshots "$top/tools/build.sh" "$top/build"
mkdir -p "$top/docs/screenshots"
volume=$(mktemp --suffix=.img)
trap 'rm -f "$volume"' EXIT
xz -dc "$top/tests/fixtures/basic.img.xz" > "$volume"
LC_ALL=C.UTF-8 xvfb-run -a -s "-screen 0 1280x1024x24" "$top/build/tools/zv_screenshots" "$top/docs/screenshots" "$volume"
