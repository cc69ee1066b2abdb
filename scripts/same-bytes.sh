#!/usr/bin/env bash
# Whether two builds of the vorn tool write the same bytes: compresses each
# corpus file (and a slice of mixed corpus text several blocks long) with
# both at each level and thread count and names every output that differs,
# with both sizes. A check of a change that must not change the format's
# output (a refactoring), not a test.
#
#   bash scripts/same-bytes.sh VORN_A VORN_B [CORPUS_DIR]
#
# VORN_SAME_LEVELS ("-1 1 3 9 19") and VORN_SAME_THREADS ("1 4") pick the
# settings; VORN_SAME_MIXED (24M, 0 for none) the length of the mixed text.
# Exits 1 when any output differs.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { sed -n '2,12p' "$0" >&2; exit 2; }
a=$1
b=$2
corpus="${3:-${VORN_CORPUS_DIR:-$(pwd)/../shared/corpus}}"
[ -d "$corpus" ] || { echo "same-bytes.sh: no corpus folder at $corpus" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
inputs=()
for f in "$corpus"/*; do
  [ -f "$f" ] && [ "$(basename "$f")" != MANIFEST.md ] && inputs+=("$f")
done
mixed=${VORN_SAME_MIXED:-24M}
if [ "$mixed" != 0 ]; then
  python3 scripts/mixed-text.py "$mixed" "$corpus" > "$work/mixed"
  inputs+=("$work/mixed")
fi
differ=0
compared=0
for level in ${VORN_SAME_LEVELS:--1 1 3 9 19}; do
  for threads in ${VORN_SAME_THREADS:-1 4}; do
    for f in "${inputs[@]}"; do
      flag=-$level
      [ "$level" -lt 1 ] && flag=--fast=$((-level))
      "$a" -q -c "$flag" -T"$threads" "$f" > "$work/a"
      "$b" -q -c "$flag" -T"$threads" "$f" > "$work/b"
      compared=$((compared + 1))
      if ! cmp -s "$work/a" "$work/b"; then
        differ=$((differ + 1))
        echo "differs: $(basename "$f") at level $level, $threads threads: $(stat -c %s "$work/a") against $(stat -c %s "$work/b") bytes"
      fi
    done
  done
done
echo "$compared outputs compared, $differ differ"
[ "$differ" -eq 0 ]
