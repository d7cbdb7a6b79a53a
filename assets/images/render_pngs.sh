#!/bin/sh
# Renders the PNG pictures from their SVG sources in src/ (needs rsvg-convert,
# Debian package librsvg2-bin; optipng is used when present to shrink files).
set -e
cd "$(dirname "$0")"
r() { rsvg-convert -w "$2" -h "$3" "src/$1.svg" -o "$1.png"; }
r device-single 128 128
r device-group 128 128
r google_g 64 64
r sv_streamer_ikona 256 256
r sv_box 360 360
r sv_mini 360 360
r sv_player_transparent 360 360
r sv_streamer 512 512
r sv_player 512 512
r sv_mini_kwadrat 512 512
r sonvera_w_kwadracie 512 512
r grupa 512 512
r waves 1600 600
if command -v optipng >/dev/null 2>&1; then optipng -quiet -o2 ./*.png; fi
