#!/usr/bin/env bash
# Builds vorn and runs the whole test suite. Extra CMake arguments may be given
# in VORN_CMAKE_ARGS; the build folder in VORN_BUILD_DIR (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build_dir="${VORN_BUILD_DIR:-build}"
# shellcheck disable=SC2086
cmake -S . -B "$build_dir" ${VORN_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
