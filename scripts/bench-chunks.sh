#!/usr/bin/env bash
# Chunk-sized calls as Zarr makes them: the numcodecs codec `vorn` (encode,
# decode) and vorn.decompress at their default settings against one thread,
# and against numcodecs' Zstd at the same level, on 256 KiB chunks of the
# corpus's text files, of the fields data set (VORN_FIELDS_DATA, when set)
# and of generated numeric arrays (python/bench/chunks.py; arguments are
# passed on to it, e.g. --chunk 1M --level 1 --rounds 15). Builds the
# release libraries in build/ when they are missing, and runs on the source
# tree with Debian's interpreter and its apt packages.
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
fields=()
[ -n "${VORN_FIELDS_DATA:-}" ] && fields=(--fields "$VORN_FIELDS_DATA")
exec /usr/bin/python3 "$root/python/bench/chunks.py" "${fields[@]}" "$@"
