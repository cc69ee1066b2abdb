#!/usr/bin/env bash
# Runs every unit test program of a build, and every fuzz target's seed replay,
# under valgrind memcheck; fails on any memory error or leak.
#   scripts/valgrind-tests.sh [BUILD_DIR] [SCRATCH_DIR]
# Death tests are left out: they end in abort() on purpose. Tests that read the
# sample corpus get a copy cut to the first 16 KiB of each file.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
scratch="${2:-$(mktemp -d)}"

corpus="${VORN_CORPUS_DIR:-$(cd .. && pwd)/shared/corpus}"
if [ -d "$corpus" ]; then
  mkdir -p "$scratch"
  for file in "$corpus"/*; do
    [ -f "$file" ] && head -c 16384 "$file" > "$scratch/$(basename "$file")"
  done
  export VORN_CORPUS_DIR="$scratch"
fi

valgrind_run() {
  valgrind --quiet --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect "$@"
}

failed=0
for test in "$build_dir"/tests/*_test; do
  [ -x "$test" ] || continue
  echo "--- $(basename "$test")"
  valgrind_run "$test" --gtest_filter='-*DeathTest*' --gtest_brief=1 || failed=1
done
for target in "$build_dir"/fuzz/fuzz_*; do
  name=$(basename "$target")
  [ -x "$target" ] && [ -d "fuzz/seeds/${name#fuzz_}" ] || continue
  echo "--- $name (seed replay)"
  valgrind_run "$target" "fuzz/seeds/${name#fuzz_}" || failed=1
done
exit "$failed"
