#!/usr/bin/env bash
# Runs the Python package's tests (python/tests, with pytest) against a build.
#   scripts/python-tests.sh BUILD_DIR             install, then test the installed package
#   scripts/python-tests.sh BUILD_DIR --source    test the source tree (sanitizer builds)
#
# The first form makes a virtual environment in BUILD_DIR/python-venv on
# Debian's own interpreter (/usr/bin/python3, whose apt packages NumPy,
# numcodecs, Zarr, Dask and fsspec it sees), installs the package there with
# `pip install --no-build-isolation`, taking the libraries from BUILD_DIR
# instead of building them again, and runs pytest from a folder outside the
# source tree, so that only the installed package is importable: its entry
# points, .pth hook and worker processes are tested as a user gets them.
#
# The second form runs the tests on python/ with VORN_LIBRARY and
# VORNFILE_LIBRARY naming BUILD_DIR's libraries; tests that need the
# installed package, or start worker processes, skip. Under sanitizers the
# caller names the runtimes in VORN_PRELOAD, which become the interpreter's
# LD_PRELOAD, and sets VORN_SANITIZED (tests/CMakeLists.txt does).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$(cd "${1:?usage: python-tests.sh BUILD_DIR [--source]}" && pwd)"
mode="${2:-}"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
export PYTHONDONTWRITEBYTECODE=1
export VORN_CORPUS_DIR="${VORN_CORPUS_DIR:-$root/../shared/corpus}"
export VORN_TOOL="${VORN_TOOL:-$build_dir/tools/vorn}"
export VORN_BUILD_DIR="$build_dir"  # whose libraries the install test installs
pytest_args=(-q -p no:cacheprovider -o "testpaths=" -r s "$root/python/tests")

if [ "$mode" = --source ]; then
  export VORN_LIBRARY="$build_dir/libvorn.so" VORNFILE_LIBRARY="$build_dir/libvornfile.so"
  export PYTHONPATH="$root/python"
  cd "$build_dir"
  LD_PRELOAD="${VORN_PRELOAD:-}" exec "$python" -m pytest "${pytest_args[@]}"
fi

venv="$build_dir/python-venv"
if [ ! -x "$venv/bin/python" ]; then
  "$python" -m venv --system-site-packages "$venv"
fi
# The package is rebuilt from the libraries just built; no network is used.
VORN_PREBUILT_DIR="$build_dir" "$venv/bin/python" -m pip install --quiet --no-build-isolation \
  --no-index --no-deps --force-reinstall --disable-pip-version-check "$root/python"
unset VORN_LIBRARY VORNFILE_LIBRARY PYTHONPATH
export VORN_REQUIRE_INSTALLED=1
cd "$venv"
exec "$venv/bin/python" -m pytest "${pytest_args[@]}"
