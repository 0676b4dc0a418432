#!/usr/bin/env bash
# Installs what is missing, builds, and shows Zorvik on the bundled demo volume.
#   ./run.sh                 the file list window on the demo volume when a display
#                            is present (DISPLAY or WAYLAND_DISPLAY); without one,
#                            the first rows of `zorvik --list` of the demo volume
#   ./run.sh RECORD [DRIVE]  the batch run: decodes one MFT record of a volume (the
#                            demo volume unless one is named) and writes its trace
#                            and result files into demo-out/
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/install-deps.sh"
ZV_TARGETS=zorvik "$top/tools/build.sh"
out="$top/demo-out"
mkdir -p "$out"
demo="$out/demo.img"
[ -f "$demo" ] || xz -dc "$top/tests/fixtures/basic.img.xz" > "$demo"

if [ $# -eq 0 ]; then
  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "Opening the file list window on the demo volume ($demo)."
    exec "$top/build/zorvik" -Q"$out" "$demo"
  fi
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window cannot open."
  echo "The first rows of: zorvik --list $demo"
  "$top/build/zorvik" --list "$demo" > "$out/list.tsv"
  head -n 20 "$out/list.tsv"
  echo "... $(($(wc -l < "$out/list.tsv") - 1)) rows in all: $out/list.tsv"
  exit 0
fi

record=$1
drive=${2:-$demo}
if [ "${drive#/}" = "$drive" ]; then
  # A relative drive names a path from where the script was started, not from demo-out.
  drive="$PWD/$drive"
fi
# No file of an earlier run may pass for this one's.
rm -f "$out/trace.txt" "$out/result.txt"
cd "$out"
"$top/build/zorvik" -M"$record" -S"$out/trace.txt" -R "$drive"
echo "trace file:  $out/trace.txt"
echo "result file: $out/result.txt"
