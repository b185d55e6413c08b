#!/usr/bin/env bash
# Whether a picture of the page at its design size (336 x 431) shows the card where the page puts
# it: the card's four 1-pixel outline lines (#4E4C4C) along their straight runs, and the maker's
# logo drawn at the bottom of the card. Prints what is missing; exits 0 when nothing is.
#   card-in-place.sh PICTURE.png
set -euo pipefail
picture="$1"
[ "$(identify -format '%wx%h' "$picture" 2>/dev/null)" = "336x431" ] || { echo "not a 336 x 431 picture" >&2; exit 1; }

# The share of an area's pixels in the outline's colour.
outline_share() { convert "$picture" -crop "$1" +repage -fuzz 8% -fill white -opaque 'srgb(78,76,76)' \
  -fill black +opaque white -format '%[fx:mean]' info:; }
missing=""
for edge in "left 1x270+26+80" "right 1x270+309+80" "top 200x1+68+26" "bottom 200x1+68+404"; do
  set -- $edge
  awk -v s="$(outline_share "$2")" 'BEGIN { exit !(s >= 0.9) }' || missing+=" the card's $1 edge"
done
# The logo, ivory on the card's dark ground: bright pixels in its box.
logo="$(convert "$picture" -crop 176x34+80+365 +repage -colorspace gray -threshold 75% -format '%[fx:mean]' info:)"
awk -v s="$logo" 'BEGIN { exit !(s > 0.01) }' || missing+=" the logo"
[ -z "$missing" ] || { echo "missing:$missing" >&2; exit 1; }
