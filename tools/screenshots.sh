#!/usr/bin/env bash
# Renders every dialog of the desktop interface under Xvfb, with the fonts a user
# has, into docs/screenshots/ (main-window, options, help-window, version,
# message-box, context-menu-image, properties, drive-list-unopened, and over the
# basic fixture: ext-usage, the dialog 拡張子別, treemap, the main window with
# its treemap shown, file-list-japanese-paths, the list narrowed to the
# Japanese folders, and file-list-deleted, the deleted records loaded and shown;
# over the Windows disk with shadow copies: drive-list-shadow-copies). Look at
# them after a change to a dialog: Japanese text must render (no boxes) and
# nothing may be clipped.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
ZV_TARGETS=zv_screenshots "$top/tools/build.sh" "$top/build"
mkdir -p "$top/docs/screenshots"
volume=$(mktemp --suffix=.img)
xz -dc "$top/tests/fixtures/basic.img.xz" > "$volume"
# The Windows disk with shadow copies (sparse 64 GiB, 118 MB of data).
samples=$(mktemp -d)
trap 'rm -f "$volume"; rm -rf "$samples"' EXIT
tar -xSzf "$top/tests/fixtures/ntfs-images/windows-samples/ntfs.tgz" -C "$samples" ntfs.raw
LC_ALL=C.UTF-8 xvfb-run -a -s "-screen 0 1280x1024x24" "$top/build/tools/zv_screenshots" "$top/docs/screenshots" "$volume" \
  "$samples/ntfs.raw"
