#!/usr/bin/env bash
# The numcodecs codec `vorn` side by side with numcodecs' Blosc-zstd and Zstd
# on the corpus (python/bench/codecs.py; arguments are passed on to it).
# Builds the release libraries in build/ when they are missing, and runs on
# the source tree with Debian's interpreter and its apt packages.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${VORN_BUILD_DIR:-$root/build}"
if [ ! -e "$build_dir/libvornfile.so" ]; then
  cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build_dir" -j "$(nproc)" --target vorn vornfile >/dev/null
fi
export VORN_LIBRARY="$build_dir/libvorn.so" VORNFILE_LIBRARY="$build_dir/libvornfile.so"
export PYTHONPATH="$root/python" PYTHONDONTWRITEBYTECODE=1
export VORN_CORPUS_DIR="${VORN_CORPUS_DIR:-$root/../shared/corpus}"
exec /usr/bin/python3 "$root/python/bench/codecs.py" "$@"
