#!/usr/bin/env bash
# Times -rp against KLayout's batch render on a generated chip, in rounds, with the peak memory
# of each (/usr/bin/time -v), and keeps both pictures (and Tessel's SVG, rendered by
# rsvg-convert) for looking at side by side.
#
#   bench/picture.sh [--size-mb 300] [--rounds 3] [--px 2048] [--keep]
#
# The chip is written to $TMPDIR/tessel-picture/ and removed at the end unless --keep.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SIZE_MB=300 ROUNDS=3 PX=2048 KEEP=0
while [ $# -gt 0 ]; do
  case "$1" in
    --size-mb) SIZE_MB=$2; shift 2 ;;
    --rounds) ROUNDS=$2; shift 2 ;;
    --px) PX=$2; shift 2 ;;
    --keep) KEEP=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
TESSEL=$ROOT/build/release/tessel
GENERATE=$ROOT/build/release/bench/tessel-generate
DIR=${TMPDIR:-/tmp}/tessel-picture
mkdir -p "$DIR"
CHIP=$DIR/chip$SIZE_MB.gds
[ -f "$CHIP" ] || "$GENERATE" "$CHIP" --size-mb "$SIZE_MB" --seed 1 >/dev/null
cat "$CHIP" >/dev/null  # in the page cache for every contender

measure() {  # name, command...: seconds and peak MiB of one run
  local name=$1; shift
  /usr/bin/time -v "$@" >/dev/null 2>"$DIR/time.txt"
  local wall rss
  wall=$(grep 'Elapsed (wall clock)' "$DIR/time.txt" | awk '{print $NF}' |
    awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')
  rss=$(grep 'Maximum resident' "$DIR/time.txt" | awk '{printf "%.0f", $NF / 1024}')
  printf '%-28s %8.2f s %8s MiB\n' "$name" "$wall" "$rss"
}

for round in $(seq "$ROUNDS"); do
  echo "== round $round"
  measure "tessel -r" "$TESSEL" -r "$CHIP"
  measure "tessel -rp png" "$TESSEL" -rp "$CHIP" -o "$DIR/tessel.png" -px "$PX"
  measure "tessel -rp svg" "$TESSEL" -rp "$CHIP" -o "$DIR/tessel.svg" -px "$PX"
  if command -v klayout >/dev/null; then
    measure "klayout batch render" klayout -b -r "$ROOT/bench/klayout_render.py" \
      -rd src="$CHIP" -rd dst="$DIR/klayout.png" -rd px="$PX"
  fi
done
ls -l "$DIR"/tessel.png "$DIR"/tessel.svg
if command -v rsvg-convert >/dev/null; then
  measure "rsvg-convert of the svg" rsvg-convert "$DIR/tessel.svg" -o "$DIR/svg.png"
fi
[ "$KEEP" = 1 ] || rm -f "$CHIP"
echo "pictures in $DIR"
