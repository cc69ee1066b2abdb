#!/usr/bin/env bash
# Quick start: installs what is missing (Debian packages, as root) or names
# it, builds vorn in release mode in build/, and benchmarks the bundled
# samples, printing the table.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target vorn_tool >/dev/null
echo "vorn bench -l 3,19 data/samples/*.*   (sizes in bytes, speeds in MB/s)"
./build/tools/vorn bench -l 3,19 data/samples/*.*
