#!/usr/bin/env bash
# Opens -rp's SVG in two real renderers, rsvg-convert (librsvg2-bin) and headless Chromium
# (Debian's chromium), for the generated chip and any stream files given: the SVG's size and
# element count, each renderer's time and whether it drew a picture of the SVG's size, and how far
# each rendering is from Tessel's own PNG (ImageMagick's RMSE, 0 = the same pixels).
#
#   bench/svg_renderers.sh [--size-mb 300] [--px 2048] [FILE.gds...]
#
# The chip is written to $TMPDIR/tessel-svg/ and removed at the end; the pictures stay there.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SIZE_MB=300 PX=2048
FILES=()
while [ $# -gt 0 ]; do
  case "$1" in
    --size-mb) SIZE_MB=$2; shift 2 ;;
    --px) PX=$2; shift 2 ;;
    *) FILES+=("$1"); shift ;;
  esac
done
TESSEL=$ROOT/build/release/tessel
DIR=${TMPDIR:-/tmp}/tessel-svg
mkdir -p "$DIR"
CHIP=$DIR/chip$SIZE_MB.gds
"$ROOT/build/release/bench/tessel-generate" "$CHIP" --size-mb "$SIZE_MB" --seed 1 >/dev/null
trap 'rm -f "$CHIP"' EXIT
CHROMIUM=$(command -v chromium || command -v chromium-browser || true)

seconds() { local start=$1; echo "$(( ($(date +%s%N) - start) / 1000000 )) ms"; }

printf '%-44s %9s %9s  %-26s %-26s\n' "file" "svg MB" "elements" "rsvg-convert" "chromium"
for file in "$CHIP" "${FILES[@]}"; do
  name=$(basename "$file" .gds)
  "$TESSEL" -q -rp "$file" -px "$PX" -o "$DIR/$name.svg" >/dev/null
  "$TESSEL" -q -rp "$file" -px "$PX" -o "$DIR/$name.png" >/dev/null
  size=$(identify -format '%wx%h' "$DIR/$name.png")
  mb=$(awk -v b="$(stat -c %s "$DIR/$name.svg")" 'BEGIN { printf "%.1f", b / 1e6 }')
  elements=$(grep -o '<' "$DIR/$name.svg" | wc -l)
  start=$(date +%s%N)
  if rsvg-convert "$DIR/$name.svg" -o "$DIR/$name.rsvg.png" 2>/dev/null &&
     [ "$(identify -format '%wx%h' "$DIR/$name.rsvg.png")" = "$size" ]; then
    rsvg="$(seconds "$start"), $( (compare -metric RMSE "$DIR/$name.png" "$DIR/$name.rsvg.png" null: 2>&1 || true) | sed 's/.*(\(.*\))/\1/')"
  else
    rsvg="FAILED"
  fi
  chrome="not installed"
  if [ -n "$CHROMIUM" ]; then
    start=$(date +%s%N)
    if timeout 300 "$CHROMIUM" --headless --no-sandbox --disable-gpu --hide-scrollbars \
         --window-size="${size/x/,}" --screenshot="$DIR/$name.chromium.png" \
         "file://$DIR/$name.svg" >/dev/null 2>&1 &&
       [ "$(identify -format '%wx%h' "$DIR/$name.chromium.png")" = "$size" ]; then
      chrome="$(seconds "$start"), $( (compare -metric RMSE "$DIR/$name.png" "$DIR/$name.chromium.png" null: 2>&1 || true) | sed 's/.*(\(.*\))/\1/')"
    else
      chrome="FAILED"
    fi
  fi
  printf '%-44s %9s %9s  %-26s %-26s\n' "$name" "$mb" "$elements" "$rsvg" "$chrome"
done
echo "pictures in $DIR"
