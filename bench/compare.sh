#!/usr/bin/env bash
# -rc against KLayout's LayoutDiff (pya.LayoutDiff, run with `klayout -b -r`):
#
#   bench/compare.sh [--size-mb N] [--rounds N] [--no-corpus] [--no-chip] [--no-build]
#
# 1. Every file of ../shared/corpus against its -rw rewrite, and against copies with one element
#    changed (each kind, a property, a text's string, an AREF's columns, a reference's angle;
#    bench/edit_gds.py): our verdict beside LayoutDiff's own, and the structure both name.
# 2. The generated chip (default 300 MB) against its own -rw rewrite, and against a copy with one
#    standard cell's shape moved, one block's reference removed and one layer added: -r on one
#    file, -rc and LayoutDiff timed in rounds (one run of each per round, so a drift in the
#    machine's speed falls on all of them), with the peak resident memory of each.
# Generated files go to /tmp/bench36 and are deleted at the end.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
SIZE_MB=300
ROUNDS=3
CORPUS=1
CHIP=1
BUILD=1
while [ $# -gt 0 ]; do
  case "$1" in
    --size-mb) SIZE_MB=$2; shift ;;
    --rounds) ROUNDS=$2; shift ;;
    --no-corpus) CORPUS=0 ;;
    --no-chip) CHIP=0 ;;
    --no-build) BUILD=0 ;;
    *) echo "bench/compare.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ "$BUILD" = 1 ]; then
  cmake --preset release > /dev/null
  cmake --build --preset release -j2 > /dev/null
fi
TESSEL=$ROOT/build/release/tessel
WORK=/tmp/bench36
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT

# Our verdict: the exit status of -rc (0 same, 3 different).
verdict() {
  local status=0
  "$TESSEL" -rc "$1" "$2" > "$WORK/rc.txt" || status=$?
  case $status in 0) echo same ;; 3) echo different ;; *) echo "failed($status)" ;; esac
}

if [ "$CORPUS" = 1 ]; then
  agree=0
  disagree=0
  for file in $(find "$ROOT/../shared/corpus" -name '*.gds' | sort); do
    "$TESSEL" -rw "$file" -o "$WORK/rewrite.gds" > /dev/null || { echo "rewrite failed: $file"; continue; }
    ours=$(verdict "$file" "$WORK/rewrite.gds")
    theirs=$(klayout -b -r bench/klayout_diff.py -rd left="$file" -rd right="$WORK/rewrite.gds" 2>/dev/null | grep -xE 'same|different' || true)
    if [ "$ours" = same ] && [ "$theirs" = same ]; then agree=$((agree + 1)); else
      echo "rewrite: $file: tessel $ours, KLayout $theirs"; disagree=$((disagree + 1)); fi
    for kind in boundary path text sref aref property; do
      changed=$(python3 bench/edit_gds.py "$file" "$WORK/changed.gds" --kind "$kind" 2>/dev/null) || continue
      structure=${changed% *}
      element=${changed##* }
      ours=$(verdict "$file" "$WORK/changed.gds")
      klayout -b -r bench/klayout_diff.py -rd left="$file" -rd right="$WORK/changed.gds" \
        > "$WORK/kl.txt" 2>/dev/null || true
      theirs=$(grep -xE 'same|different' "$WORK/kl.txt" || true)
      named_by_us=$(grep -Fxc "Changed: \"$structure\"." "$WORK/rc.txt" || true)
      kind_by_us=$(awk -v s="Changed: \"$structure\"." '$0 == s { on = 1; next } /^[^ ]/ { on = 0 } on' "$WORK/rc.txt" | grep -c "^  $element" || true)
      named_by_them=$(grep -Fxc "cell $structure" "$WORK/kl.txt" || true)
      if [ "$ours" = different ] && [ "$theirs" = different ] && [ "$named_by_us" = 1 ] &&
         [ "$kind_by_us" -ge 1 ] && [ "$named_by_them" = 1 ]; then agree=$((agree + 1)); else
        echo "$kind: $file ($structure $element): tessel $ours (named $named_by_us, kind $kind_by_us), KLayout $theirs (named $named_by_them)"
        disagree=$((disagree + 1)); fi
    done
  done
  echo "corpus: $agree pairs agree with LayoutDiff, $disagree do not"
fi

if [ "$CHIP" = 1 ]; then
  CHIP_FILE=$WORK/chip$SIZE_MB.gds
  cmake --build --preset release -j2 --target tessel-generate > /dev/null 2>&1 || true
  build/release/bench/tessel-generate "$CHIP_FILE" --size-mb "$SIZE_MB" --seed 1 > /dev/null
  "$TESSEL" -rw "$CHIP_FILE" -o "$WORK/rewrite.gds" > /dev/null
  python3 bench/edit_gds.py "$CHIP_FILE" "$WORK/changed.gds" --chip > "$WORK/changes.txt"
  echo "changed in the copy:"; sed 's/^/  /' "$WORK/changes.txt"
  # One timed run: seconds and peak resident MiB.
  timed() {
    /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" > "$WORK/out.txt" 2>/dev/null || true
    tail -1 "$WORK/time.txt" | awk '{ printf "%s %.1f", $1, $2 / 1024 }'
  }
  declare -A seconds memory
  names=(read same changed klayout_same klayout_changed)
  for round in $(seq "$ROUNDS"); do
    for name in "${names[@]}"; do
      case $name in
        read) result=$(timed "$TESSEL" -r "$CHIP_FILE") ;;
        same) result=$(timed "$TESSEL" -rc "$CHIP_FILE" "$WORK/rewrite.gds"); tail -1 "$WORK/out.txt" > "$WORK/same.txt" ;;
        changed) result=$(timed "$TESSEL" -rc "$CHIP_FILE" "$WORK/changed.gds"); cp "$WORK/out.txt" "$WORK/changed.txt" ;;
        klayout_same) result=$(timed klayout -b -r bench/klayout_diff.py -rd left="$CHIP_FILE" -rd right="$WORK/rewrite.gds"); cp "$WORK/out.txt" "$WORK/kl_same.txt" ;;
        klayout_changed) result=$(timed klayout -b -r bench/klayout_diff.py -rd left="$CHIP_FILE" -rd right="$WORK/changed.gds"); cp "$WORK/out.txt" "$WORK/kl_changed.txt" ;;
      esac
      seconds[$name]="${seconds[$name]:-} ${result% *}"
      memory[$name]=${result#* }
    done
  done
  median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  echo "| command | median s of $ROUNDS rounds | peak MiB |"
  echo "|---|---|---|"
  for name in "${names[@]}"; do
    echo "| $name | $(echo "${seconds[$name]}" | median) | ${memory[$name]} |"
  done
  echo "-rc, the chip against its rewrite: $(cat "$WORK/same.txt")"
  echo "KLayout: $(grep -xE 'same|different' "$WORK/kl_same.txt")"
  echo "-rc, the chip against the changed copy:"
  sed -n '/^Library header/,$p' "$WORK/changed.txt" | tail -n +2 | sed 's/^/  /'
  echo "KLayout:"; grep -E '^(same|different|cell )' "$WORK/kl_changed.txt" | sed 's/^/  /'
fi
