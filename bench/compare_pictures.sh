#!/usr/bin/env bash
# Draws stream files with -rp and with KLayout's batch render (bench/klayout_render.py), side by
# side, Tessel on the left, for looking at: the same shapes in the same places, mirror and
# rotation included (colours, stipples and margins differ by design). Also prints each file's
# time for both.
#
#   bench/compare_pictures.sh OUT_DIR [--px 512] FILE.gds...
#   bench/compare_pictures.sh OUT_DIR            (a default set of corpus files)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT=${1:?usage: compare_pictures.sh OUT_DIR [--px N] [FILE.gds...]}; shift
PX=512
if [ "${1:-}" = --px ]; then PX=$2; shift 2; fi
CORPUS=${CORPUS:-/work/shared/corpus}
if [ $# -eq 0 ]; then
  [ -d "$CORPUS" ] || { echo "no corpus at $CORPUS: name the files" >&2; exit 2; }
  set -- $(find "$CORPUS" -name '*.gds' | sort | awk 'NR % 4 == 1' | head -24)
fi
mkdir -p "$OUT"
TESSEL=$ROOT/build/release/tessel
now() { date +%s.%N; }
for f in "$@"; do
  name=$(basename "$f" .gds)
  t0=$(now)
  "$TESSEL" -rp "$f" -o "$OUT/$name.tessel.png" -px "$PX" >/dev/null || { echo "$name: -rp failed"; continue; }
  t1=$(now)
  klayout -b -r "$ROOT/bench/klayout_render.py" -rd src="$f" -rd dst="$OUT/$name.klayout.png" \
    -rd px="$PX" >/dev/null 2>&1 || { echo "$name: klayout failed"; continue; }
  t2=$(now)
  convert "$OUT/$name.tessel.png" "$OUT/$name.klayout.png" +append "$OUT/$name.png"
  rm -f "$OUT/$name.tessel.png" "$OUT/$name.klayout.png"
  printf '%-44s tessel %6.3f s  klayout %6.3f s\n' "$name" "$(echo "$t1 - $t0" | bc)" \
    "$(echo "$t2 - $t1" | bc)"
done
echo "pictures in $OUT"
