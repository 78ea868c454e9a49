#!/usr/bin/env bash
# Renders the SVG drawings in svg/ to the PNG images that the resource file holds.
# Run by hand after changing a drawing; the PNGs are committed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
for svg in svg/*.svg; do
    name=$(basename "$svg" .svg)
    convert-im6.q16 -background none -density 96 "$svg" "PNG32:$name.png"
done
