#!/usr/bin/env bash
# Runs the libFuzzer targets of a clang fuzz build on a copy of their seed
# corpora, one after the other.
#   scripts/fuzz.sh [BUILD_DIR] [WORK_DIR]
# Settings from the environment:
#   VORN_FUZZ_SECONDS  time per target (default 20)
#   VORN_FUZZ_RUNS     stop a target after this many executions (default: no limit)
#   VORN_FUZZ_TARGETS  targets to run, separated by spaces (default: all)
# New inputs go to WORK_DIR/<target>/ and the log to WORK_DIR/<target>.log, so
# the repository is not changed; a crash leaves its input in WORK_DIR/ and
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build-fuzz}"
work="${2:-$(mktemp -d)}"
seconds="${VORN_FUZZ_SECONDS:-20}"
runs="${VORN_FUZZ_RUNS:--1}"
targets="${VORN_FUZZ_TARGETS:-$(cd fuzz/seeds && echo *)}"

failed=0
for target in $targets; do
  binary="$build_dir/fuzz/fuzz_$target"
  [ -x "$binary" ] || { echo "missing $binary" >&2; exit 1; }
  mkdir -p "$work/$target"
  cp -r "fuzz/seeds/$target/." "$work/$target/"
  echo "--- fuzz_$target: ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -runs="$runs" -dict=fuzz/vorn.dict -print_final_stats=1 \
      -artifact_prefix="$work/" "$work/$target" 2> "$work/$target.log"; then
    tail -n 60 "$work/$target.log" >&2
    failed=1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units' "$work/$target.log" || true
done
exit "$failed"
