#!/usr/bin/env bash
# Puts two real files whose structures clash together with `tessel -rw FIRST SECOND -suffix _b`
# and has KLayout check that the merged file holds every structure and reference of both, each
# cell's tree the same as in its own file (bench/klayout_merge.py). Not a test: a check against
# an independent reader, run by hand.
#
#   bench/check_merge.sh [FIRST.gds SECOND.gds]
#
# Without files it takes two corpus files that share the cells TRANS and INV2 with other
# contents. Needs klayout and the release build of tessel (it builds it).
set -euo pipefail

corpus="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/../shared/corpus/klayout"
if [ $# -eq 0 ]; then
  set -- "$corpus/algo_device_extract_au1_implicit_nets.gds" "$corpus/lvs_invchain_for_cheat.gds"
fi
[ -f "$1" ] && [ -f "$2" ] || { echo "check_merge.sh: no files to check (corpus missing?)" >&2; exit 1; }
source "$(dirname "${BASH_SOURCE[0]}")/corpus_setup.sh" check_merge.sh "$@"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$TESSEL" -rw "${files[0]}" "${files[1]}" -suffix _b -o "$work/merged.gds" | tail -n +18
result=$(klayout -b -r "$ROOT/bench/klayout_merge.py" -rd first="${files[0]}" \
  -rd second="${files[1]}" -rd merged="$work/merged.gds" -rd suffix=_b 2>&1)
echo "$result"
case "$result" in *" 0 wrong") exit 0 ;; *) exit 1 ;; esac
