#!/usr/bin/env bash
# Times cutting one block (with everything it places) out of a generated chip, and putting the
# chip together with a second file, against a plain -rw of the whole file(s) and against KLayout
# doing the same jobs in a script. The commands are timed in rounds, each round running every
# command once (the machine's speed drifts over minutes); medians and fastest runs, with the
# peak memory of one run of each.
#
#   bench/cut_and_merge.sh [--size-mb N] [--rounds N] [--no-klayout]
#
# Needs hyperfine; builds the release tessel and its generator, writes its files in a temporary
# folder and deletes them at the end.
set -euo pipefail

SIZE_MB=300
ROUNDS=10
KLAYOUT=1
while [ $# -gt 0 ]; do
  case "$1" in
    --size-mb) SIZE_MB=$2; shift 2 ;;
    --rounds) ROUNDS=$2; shift 2 ;;
    --no-klayout) KLAYOUT=0; shift ;;
    *) echo "usage: bench/cut_and_merge.sh [--size-mb N] [--rounds N] [--no-klayout]" >&2; exit 2 ;;
  esac
done
command -v hyperfine > /dev/null || { echo "needs hyperfine" >&2; exit 1; }
command -v klayout > /dev/null || KLAYOUT=0

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
cmake --preset release > /dev/null
cmake --build --preset release -j2 --target tessel tessel-generate > /dev/null
T=$ROOT/build/release/tessel
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
CHIP=$work/chip.gds
SECOND=$work/second.gds
"$ROOT/build/release/bench/tessel-generate" "$CHIP" --size-mb "$SIZE_MB" --seed 1 > /dev/null
"$ROOT/build/release/bench/tessel-generate" "$SECOND" --size-mb $((SIZE_MB / 10)) --seed 2 > /dev/null
# The block: the first structure placed by the top.
BLOCK=$("$T" -q -rt "$CHIP" -o - 2> /dev/null | python3 -c '
import json, sys
report = json.load(sys.stdin)
top = report["roots"][0]["name"]
for s in report["structures"]:
    if s["name"] == top:
        print(sorted(s["children"], key=lambda c: c["name"])[0]["name"])
')
echo "chip: $(stat -c %s "$CHIP") bytes, block $BLOCK ($("$T" -q -rw "$CHIP" -s "$BLOCK" -o - 2> /dev/null | wc -c) bytes written); second file: $(stat -c %s "$SECOND") bytes"

declare -A COMMAND
KEYS=(rw-chip extract rw-second merge-suffix merge-prefix)
COMMAND[rw-chip]="$T -q -rw $CHIP -o $work/out.gds"
COMMAND[extract]="$T -q -rw $CHIP -s $BLOCK -o $work/block.gds"
COMMAND[rw-second]="$T -q -rw $SECOND -o $work/out2.gds"
COMMAND[merge-suffix]="$T -q -rw $CHIP $SECOND -suffix _2 -o $work/merged.gds"
COMMAND[merge-prefix]="$T -q -rw $CHIP $SECOND -prefix a_,b_ -o $work/merged.gds"
if [ "$KLAYOUT" = 1 ]; then
  KEYS+=(klayout-extract klayout-merge)
  COMMAND[klayout-extract]="klayout -b -r $ROOT/bench/klayout_cut_merge.py -rd input=$CHIP -rd cell=$BLOCK -rd output=$work/kblock.gds"
  COMMAND[klayout-merge]="klayout -b -r $ROOT/bench/klayout_cut_merge.py -rd input=$CHIP -rd second=$SECOND -rd output=$work/kmerged.gds"
fi
for key in "${KEYS[@]}"; do : > "$work/times-$key"; done
one=$work/one.csv
for round in $(seq "$ROUNDS"); do
  for key in "${KEYS[@]}"; do
    # KLayout takes seconds a run: three rounds of it say enough.
    case "$key" in klayout-*) [ "$round" -le 3 ] || continue ;; esac
    hyperfine --style none --runs 1 --export-csv "$one" "${COMMAND[$key]} 2> /dev/null" > /dev/null 2>&1
    tail -1 "$one" | awk -F, '{ print $(NF - 6) }' >> "$work/times-$key"
  done
done
declare -A MEDIAN
printf '%-16s %10s %10s %10s\n' command median fastest "peak MiB"
for key in "${KEYS[@]}"; do
  MEDIAN[$key]=$(sort -g "$work/times-$key" | awk '{ t[NR] = $1 } END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }')
  fastest=$(sort -g "$work/times-$key" | head -1)
  peak=$(/usr/bin/time -f %M sh -c "${COMMAND[$key]} > /dev/null 2>&1" 2>&1 | tail -1)
  printf '%-16s %9.3fs %9.3fs %10.1f\n' "$key" "${MEDIAN[$key]}" "$fastest" "$(echo "$peak / 1024" | bc -l)"
done
ratio() { echo "${MEDIAN[$1]} / ($2)" | bc -l | xargs printf '%.3f'; }
echo "extract / -rw of the chip: $(ratio extract "${MEDIAN[rw-chip]}") (target <= 1)"
both="${MEDIAN[rw-chip]} + ${MEDIAN[rw-second]}"
echo "merge -suffix / -rw of both: $(ratio merge-suffix "$both") (target <= 1.2)"
echo "merge -prefix / -rw of both: $(ratio merge-prefix "$both")"
if [ "$KLAYOUT" = 1 ]; then
  echo "extract / KLayout's: $(ratio extract "${MEDIAN[klayout-extract]}") (target <= 0.05)"
  echo "merge -suffix / KLayout's merge: $(ratio merge-suffix "${MEDIAN[klayout-merge]}")"
fi
