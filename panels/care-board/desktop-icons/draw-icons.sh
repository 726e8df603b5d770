#!/usr/bin/env bash
# Draws the launcher and window icons. The 512 px master is drawn once and every smaller
# size is scaled down from it, so all sizes show the same picture.
# Needs ImageMagick 6 (`convert`). Run from anywhere; writes next to this script.
set -euo pipefail
cd "$(dirname "$0")"

purple='#6d3bd6'
cyan='#22c8e6'
# Strip time stamps and other metadata so that redrawing gives the same bytes.
png_opts=(-strip -define png:exclude-chunks=date,time,tIME -define png:color-type=6 -define png:bit-depth=8)

heart='M 256 404 C 150 336 98 276 100 206 C 102 150 146 112 194 112 C 224 112 244 128 256 150 C 268 128 288 112 318 112 C 366 112 410 150 412 206 C 414 276 362 336 256 404 Z'
pulse='86,262 188,262 214,214 246,322 282,196 306,262 426,262'

convert -size 512x512 xc:none \
  -fill "$purple" -draw 'roundrectangle 8,8 503,503 104,104' \
  -fill white -draw "path '$heart'" \
  -fill none -stroke "$purple" -strokewidth 24 -draw "stroke-linejoin round stroke-linecap round polyline $pulse" \
  -stroke "$purple" -strokewidth 18 -fill "$cyan" -draw 'circle 408,408 408,346' \
  "${png_opts[@]}" PNG32:icon.png

scale() { convert icon.png -filter Lanczos -resize "$1x$1" "${png_opts[@]}" "PNG32:$2"; }
scale 32 32x32.png
scale 128 128x128.png
scale 256 128x128@2x.png

convert icon.png -define icon:auto-resize=256,128,64,48,32,16 icon.ico
