#!/usr/bin/env bash
# Draws the program's icon, window/lapsmith.ico: a road with its centre line on green, at
# the sizes Windows asks for (16 to 256 pixels). Run it again after changing the drawing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh imagemagick
convert=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The green tile with the road on it, cut to the tile's rounded corners; then the badge.
"$convert" -size 256x256 xc:'#2e7d32' \
    -fill none -stroke '#37474f' -strokewidth 84 -draw 'line 0,256 256,0' \
    -stroke '#eceff1' -strokewidth 9 \
    -draw 'line 20,236 56,200' -draw 'line 88,168 124,132' -draw 'line 156,100 192,64' -draw 'line 224,32 250,6' \
    \( -size 256x256 xc:none -fill white -draw 'roundrectangle 6,6 249,249 44,44' \) \
    -alpha set -compose DstIn -composite -compose Over \
    -stroke none -fill '#fbc02d' -draw 'circle 196,196 236,196' \
    -fill '#37474f' -draw 'rectangle 176,180 216,188' -draw 'rectangle 176,200 216,208' \
    -depth 8 -define png:exclude-chunks=date,time "$work/256.png"
sizes=(16 24 32 48 64 128)
for s in "${sizes[@]}"; do
    "$convert" "$work/256.png" -resize "${s}x${s}" -define png:exclude-chunks=date,time "$work/$s.png"
done
files=()
for s in "${sizes[@]}" 256; do files+=("$work/$s.png"); done
"$convert" "${files[@]}" window/lapsmith.ico
echo "wrote window/lapsmith.ico"
