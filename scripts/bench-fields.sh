#!/usr/bin/env bash
# vorn against the zstd, xz and brotli tools on structured text, file by file
# and by kind, in one run (a benchmark, not a test). Prints a markdown report,
# naming the processor and the tools' versions:
#
#   - sizes: vorn -N -T1 -c over zstd -N -T1 -c at N = 3, 9 and 19, and
#     vorn -19 -T1 over xz -9e -T1 and brotli -q 11;
#   - times: vorn -3 -T1 over zstd -3 -T1, vorn -d -T1 over zstd -d, best of
#     VORN_BENCH_RUNS (3), the tools taking turns, and each tool's time on
#     an empty file (its start, which weighs on small files);
#   - by kind (the subfolder of DIR, or the extension of a file at its top):
#     the median of the files' ratios, the worst file, how many files vorn -19
#     makes smaller than xz -9e, and the times of the kind's files together;
#   - the forms vorn chose for each file at each level (vorn -l -v);
#   - a round trip of every file at every level, checked byte for byte (the
#     script exits 1 if one fails).
#
#   bash scripts/bench-fields.sh [DIR]   (default: $VORN_FIELDS_DATA, a folder
#                                         made by scripts/fetch-fields-corpus.sh)
#
# VORN names the tool to measure; otherwise build/tools/vorn is built (in
# release mode) or brought up to date. VORN_BENCH_JOBS (4) files are
# compressed at once for the sizes; the times are taken one command at a time.
set -euo pipefail
dir=${1:-${VORN_FIELDS_DATA:-}}
[ -n "$dir" ] || { echo "usage: bench-fields.sh DIR (a folder made by scripts/fetch-fields-corpus.sh DIR)" >&2; exit 2; }
[ -d "$dir" ] || { echo "bench-fields.sh: no folder $dir (make one with scripts/fetch-fields-corpus.sh DIR)" >&2; exit 1; }
dir=$(cd "$dir" && pwd)
cd "$(dirname "$0")/.."
root=$(pwd)

missing=()
command -v zstd >/dev/null || missing+=(zstd)
command -v xz >/dev/null || missing+=(xz-utils)
command -v brotli >/dev/null || missing+=(brotli)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
      { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }
  else
    echo "bench-fields.sh: missing ${missing[*]} (sudo apt-get install ${missing[*]})" >&2
  fi
fi
command -v zstd >/dev/null && command -v xz >/dev/null ||
  { echo "bench-fields.sh: zstd and xz are needed" >&2; exit 1; }

if [ -z "${VORN:-}" ]; then
  if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  elif ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' build/CMakeCache.txt; then
    echo "bench-fields.sh: build/ is not a release build; the times will not be fair" >&2
  fi
  cmake --build build -j 8 --target vorn_tool >/dev/null
  VORN=$root/build/tools/vorn
fi
[ -x "$VORN" ] || { echo "bench-fields.sh: no vorn tool at $VORN" >&2; exit 1; }

# Debian's interpreter: the helper needs nothing beyond the standard library.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" -u scripts/bench_fields.py "$dir" "$VORN"
