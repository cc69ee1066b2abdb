#!/usr/bin/env bash
# One large .vrn file split across Dask workers: counting its lines with
# vorn.dask.read_text on a local cluster of two worker processes against one
# process reading the file front to back with vorn.open, in the same run
# (python/bench/dask_split.py; arguments are passed on to it).
#
# The file is about 1 GiB (VORN_BENCH_SIZE, default 1G) of mixed corpus text
# (scripts/mixed-text.py), compressed by the vorn tool at its default level
# and block size, kept in BUILD_DIR/bench-dask/ for the next run. Builds the
# release libraries and the tool in build/ when they are missing, and runs
# on the source tree with Debian's interpreter and its apt packages.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${VORN_BUILD_DIR:-$root/build}"
if [ ! -e "$build_dir/libvornfile.so" ] || [ ! -x "$build_dir/tools/vorn" ]; then
  cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build_dir" -j "$(nproc)" --target vorn vornfile vorn_tool >/dev/null
fi
export VORN_LIBRARY="$build_dir/libvorn.so" VORNFILE_LIBRARY="$build_dir/libvornfile.so"
export PYTHONPATH="$root/python" PYTHONDONTWRITEBYTECODE=1
corpus="${VORN_CORPUS_DIR:-$root/../shared/corpus}"
size="${VORN_BENCH_SIZE:-1G}"

work="$build_dir/bench-dask"
mkdir -p "$work"
data="$work/mixed-$size.txt.vrn"
if [ ! -e "$data" ]; then
  /usr/bin/python3 "$root/scripts/mixed-text.py" "$size" "$corpus" \
    | "$build_dir/tools/vorn" compress -q -c > "$data.tmp"
  mv "$data.tmp" "$data"
fi

echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 "$root/python/bench/dask_split.py" "$data" "$@"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
