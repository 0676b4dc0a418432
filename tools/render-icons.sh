#!/usr/bin/env bash
# Renders the scalable icon into the PNG sizes under desktop/icons: the window's own
# icon (built into the interface module) and the fixed-size icons of the hicolor
# theme. ImageMagick's built-in SVG reader draws gradients black, so the body's
# gradient is flattened to its middle colour first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
flat=$(mktemp --suffix=.svg)
trap 'rm -f "$flat"' EXIT
sed 's/fill="url(#body)"/fill="#47688b"/' "$top/desktop/io.github.zorvik.zorvik.svg" > "$flat"
for s in 16 32 48 64 128 256; do
  convert -background none -density $((s * 3)) "$flat" -resize "${s}x${s}" -depth 8 "PNG32:$top/desktop/icons/$s.png"
done
