#!/usr/bin/env bash
# Installs what is missing, builds, and runs the batch run: decodes one MFT
# record (record 0 unless another is named) of a volume (the bundled demo volume
# unless one is named) and writes its trace and result files into demo-out/.
#   ./run.sh [RECORD [DRIVE]]
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/tools/install-deps.sh"
ZV_TARGETS=zorvik "$top/tools/build.sh"
record=${1:-0}
drive=${2:-}
out="$top/demo-out"
mkdir -p "$out"
if [ -z "$drive" ]; then
  drive="$out/demo.img"
  [ -f "$drive" ] || xz -dc "$top/tests/fixtures/basic.img.xz" > "$drive"
elif [ "${drive#/}" = "$drive" ]; then
  # A relative drive names a path from where the script was started, not from demo-out.
  drive="$PWD/$drive"
fi
# No file of an earlier run may pass for this one's.
rm -f "$out/trace.txt" "$out/result.txt"
cd "$out"
"$top/build/zorvik" -M"$record" -S"$out/trace.txt" -R "$drive"
echo "trace file:  $out/trace.txt"
echo "result file: $out/result.txt"
