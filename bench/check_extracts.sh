#!/usr/bin/env bash
# Extracts every root of every real file of ../shared/corpus (or the files given) with
# `tessel -rw FILE -s ROOT` and has KLayout's LayoutDiff compare the root's cell tree in the
# extracted file with the same tree in the original (and check that nothing else was written).
# Not a test: a check against an independent reader, run by hand.
#
#   bench/check_extracts.sh [FILE.gds ...]
#
# Needs klayout and the release build of tessel (it builds it).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/corpus_setup.sh" check_extracts.sh "$@"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
roots=0
same=0
different=0
unreadable=0
for file in "${files[@]}"; do
  : > "$work/list"
  n=0
  while IFS= read -r root; do
    n=$((n + 1))
    if ! "$TESSEL" -q -rw "$file" -s "$root" -o "$work/$n.gds" 2> "$work/tessel.log"; then
      echo "tessel failed: $file, $root"
      different=$((different + 1))
      continue
    fi
    printf '%s\t%s\n' "$root" "$work/$n.gds" >> "$work/list"
  done < <("$TESSEL" -q -r "$file" 2> /dev/null)
  verdicts=$(klayout -b -r "$ROOT/bench/klayout_extract.py" -rd original="$file" \
    -rd list="$work/list" 2>&1 || true)
  if [ "$verdicts" = unreadable ]; then
    echo "KLayout cannot read the original: $file"
    unreadable=$((unreadable + 1))
    continue
  fi
  while IFS= read -r verdict; do
    case "$verdict" in
      same\ *) same=$((same + 1)); roots=$((roots + 1)) ;;
      different\ *) echo "$verdict ($file)"; different=$((different + 1)); roots=$((roots + 1)) ;;
    esac
  done <<< "$verdicts"
  rm -f "$work"/*.gds
done
echo "$same of $roots roots of ${#files[@]} files extracted the same as in the original;" \
  "$different differ; KLayout cannot read $unreadable of the originals."
[ "$different" = 0 ]
