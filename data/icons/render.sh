#!/usr/bin/env bash
# Renders the icon's PNG sizes from the SVG (needs rsvg-convert from
# librsvg2-bin). The PNGs are committed, so a build needs no renderer.
set -euo pipefail
cd "$(dirname "$0")"
for s in 16 22 24 32 48 64 128 256; do
  mkdir -p "$s"
  rsvg-convert -w "$s" -h "$s" io.github.tolmara.Tolmara.svg -o "$s/io.github.tolmara.Tolmara.png"
done
