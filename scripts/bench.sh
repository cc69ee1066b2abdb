#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and prints the corpus table: every
# codec path against memcpy and Zstandard on the same files, with the ratios
# and the speed targets. Arguments go to vorn_corpus_bench ([--reps N] [FILE...]);
# without files it measures every file of the corpus folder.
# VORN_BENCH_MICRO=1 also runs the Google Benchmark micro-benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_BENCH=ON \
  -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_TOOLS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target vorn_corpus_bench vorn_bench_micro
build-bench/bench/vorn_corpus_bench "$@"
if [ "${VORN_BENCH_MICRO:-0}" = 1 ]; then
  build-bench/bench/vorn_bench_micro --benchmark_min_time=0.1
fi
