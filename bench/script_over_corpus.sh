#!/usr/bin/env bash
# A script over a folder of stream files, as a user writes one: the roots from `-q -r` and the
# report from `-q -rt -o -`, taken as they come, without cutting a line. Checks that every file's
# roots agree between the two and that the exit statuses do; prints one line per file and a total.
# Usage: bench/script_over_corpus.sh TESSEL_BINARY [FOLDER...]   (default: ../shared/corpus)
set -uo pipefail
tessel=${1:?usage: $0 TESSEL_BINARY [FOLDER...]}
shift
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=("$(dirname "$0")/../../shared/corpus")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=0 disagree=0
while IFS= read -r -d '' file; do
  files=$((files + 1))
  "$tessel" -q -r "$file" > "$work/roots.txt" 2> "$work/roots.err"
  roots_status=$?
  "$tessel" -q -rt "$file" -o - > "$work/report.json" 2> "$work/report.err"
  report_status=$?
  verdict=$(python3 - "$work/roots.txt" "$work/report.json" "$roots_status" "$report_status" <<'PY'
import json, sys
roots = open(sys.argv[1], encoding="latin-1").read().split("\n")
assert roots[-1] == "", "the roots end with a newline"
roots = roots[:-1]
report = json.load(open(sys.argv[2], encoding="latin-1"))
named = [root["name"] for root in report["roots"]]
same_status = sys.argv[3] == sys.argv[4]
print("same" if roots == named and same_status else
      f"differ: -r {roots[:3]} status {sys.argv[3]}, -rt {named[:3]} status {sys.argv[4]}")
PY
)
  [ "$verdict" = same ] || { disagree=$((disagree + 1)); echo "$file: $verdict"; }
done < <(find "${folders[@]}" -name '*.gds' -print0 | sort -z)
echo "$files files, $disagree where -q -r and -q -rt -o - disagree"
[ "$disagree" -eq 0 ]
