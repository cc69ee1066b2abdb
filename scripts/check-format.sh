#!/usr/bin/env bash
# Fails when a C or C++ source does not follow .clang-format; prints the
# files that differ and how to fix them. Skips (exit 77) without clang-format.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$formatter" ]; then
  echo "clang-format is not installed; skipped" >&2
  exit 77
fi
cd "$root"
mapfile -t files < <(find bench fuzz include src tests tools -type f \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' \) | sort)
bad=()
for f in "${files[@]}"; do
  "$formatter" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -ne 0 ]; then
  printf 'not formatted: %s\n' "${bad[@]}" >&2
  echo "fix with: $formatter -i ${bad[*]}" >&2
  exit 1
fi
echo "${#files[@]} files follow .clang-format"
