#!/usr/bin/env bash
# Makes Kvarel's icon in the sizes a desktop asks for (icons/kvarel_<N>.png, N×N pixels)
# from the start-up logo data/disk/logo_small.jpg: its waveform, cut out as a square
# on the logo's own background, scaled with ImageMagick. Each PNG carries a comment
# saying how it was made. Run from this folder after changing the logo; the results
# are committed and installed as share/icons/hicolor/<N>x<N>/apps/kvarel.png.
set -euo pipefail
mkdir -p icons
for size in 16 24 32 48 64 128 256; do
  convert ../disk/logo_small.jpg -crop 86x80+0+0 +repage \
    -background '#16233a' -gravity center -extent 86x86 \
    -filter Lanczos -resize "${size}x${size}" +profile "*" \
    -set comment "Made by data/desktop/make_icons.sh from data/disk/logo_small.jpg" \
    -define png:exclude-chunks=date,time "icons/kvarel_$size.png"
done
