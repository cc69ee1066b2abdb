#!/usr/bin/env bash
# What the Python package costs over the C calls it makes: whole-buffer
# vorn.compress/vorn.decompress against libvornfile called directly, same
# run (python/bench/whole_buffers.py; VORN_BENCH_SIZE sets the text's size,
# default 200M). Then the numcodecs codec `vorn` side by side with numcodecs'
# Blosc-zstd (no shuffle, shuffle, bitshuffle) and Zstd on generated columns
# of every dtype, the corpus's integer tables and its text files
# (python/bench/codecs.py; arguments are passed on to it, e.g. --no-text). Builds the release libraries in build/ when they are
# missing, and runs on the source tree with Debian's interpreter and its apt
# packages.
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
/usr/bin/python3 "$root/python/bench/whole_buffers.py" --size "${VORN_BENCH_SIZE:-200M}"
echo
exec /usr/bin/python3 "$root/python/bench/codecs.py" "$@"
