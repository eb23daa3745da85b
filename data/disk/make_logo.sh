#!/usr/bin/env bash
# Draws the start-up logo (logo_small.jpg) with ImageMagick: a waveform beside the
# program's name, saved as a baseline (non-progressive) JPEG with 4:2:0 chroma.
# Run from this folder after changing the design; the result is committed.
set -euo pipefail
pts=$(python3 -c '
import math
print(" ".join(f"{12+i},{40-int(22*math.sin(i/64*4*math.pi)*math.exp(-i/90))}" for i in range(0,65)))')
convert -size 240x80 xc:'#16233a' \
  -stroke '#f0c040' -strokewidth 3 -fill none -draw "polyline $pts" \
  -stroke none -fill '#40c0f0' -draw "rectangle 86,60 228,63" \
  -fill white -pointsize 34 -annotate +88+50 'Kvarel' \
  -fill '#9fb3d1' -pointsize 11 -annotate +90+75 'modular music studio' \
  -interlace none -sampling-factor 2x2 -quality 90 -strip logo_small.jpg
