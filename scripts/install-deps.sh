#!/usr/bin/env bash
# Installs the Debian packages that building and testing vorn need, when they
# are missing. As root it runs apt-get; otherwise it names what to install.
set -euo pipefail

packages=(cmake make g++ pkg-config clang-format-14 libgtest-dev libbenchmark-dev libzstd-dev zstd zlib1g-dev libxxhash-dev python3 binutils time)
# The tool's tests trace its system calls (the order of syncs and removals).
packages+=(strace)
# The Python package: its build (pip, setuptools, wheel, venv), cffi (through
# which it calls the libraries), and what its codec, fsspec compression,
# Dask readers and tests use (numcodecs finds codecs through
# python3-entrypoints; vorn.dask.read_csv needs pandas; mypy checks the type
# annotations).
packages+=(python3-pip python3-setuptools python3-wheel python3-venv python3-cffi python3-pytest
           python3-numpy python3-numcodecs python3-entrypoints python3-zarr python3-dask
           python3-distributed python3-fsspec python3-pandas python3-mypy)
if [ "${VORN_WITH_CLANG:-0}" = 1 ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi
if [ "${VORN_WITH_VALGRIND:-0}" = 1 ]; then
  packages+=(valgrind)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "vorn needs these Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
