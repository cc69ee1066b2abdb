#!/usr/bin/env bash
# Installs the built library into a temporary prefix, then builds and runs a
# small C host program against it through pkg-config and through
# find_package (and against the static library when it was installed).
# Usage: run.sh CMAKE BUILD_DIR C_COMPILER [EXTRA_FLAGS...]
set -euo pipefail
cmake_bin=$1 build_dir=$2 cc=$3
shift 3
extra_flags=("$@")  # e.g. sanitizer flags the library was built with
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

"$cmake_bin" --install "$build_dir" --prefix "$prefix" >/dev/null

step() { echo "--- $*"; }

# pkg-config: the .pc file must point into the temporary prefix.
step "pkg-config"
pc_file=$(find "$prefix" -name vorn.pc -print -quit)
[ -n "$pc_file" ] || { echo "vorn.pc was not installed" >&2; exit 1; }
export PKG_CONFIG_PATH="$(dirname "$pc_file")"
libdir=$(pkg-config --variable=libdir vorn)
case "$libdir" in "$prefix"/*) ;; *) echo "libdir $libdir is outside $prefix" >&2; exit 1;; esac
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror "${extra_flags[@]}" -o "$work/pc_consumer" \
  "$here/consumer.c" $(pkg-config --cflags --libs vorn) -Wl,-rpath,"$libdir"
"$work/pc_consumer"
if [ -e "$libdir/libvornfile.so" ]; then
  step "pkg-config, file library"
  # Its version is the header's, in the .pc file and the shared object's name.
  header_version=$(sed -n 's/^#define VORNFILE_VERSION_STRING "\(.*\)"$/\1/p' "$(pkg-config --variable=includedir vornfile)/vornfile.h")
  [ "$(pkg-config --modversion vornfile)" = "$header_version" ] ||
    { echo "vornfile.pc says $(pkg-config --modversion vornfile), vornfile.h $header_version" >&2; exit 1; }
  [ -e "$libdir/libvornfile.so.$header_version" ] ||
    { echo "no libvornfile.so.$header_version in $libdir" >&2; exit 1; }
  # shellcheck disable=SC2046
  "$cc" -std=c99 -Wall -Wextra -pedantic -Werror "${extra_flags[@]}" -o "$work/pc_consumer_file" \
    "$here/consumer_file.c" $(pkg-config --cflags --libs vornfile) -Wl,-rpath,"$libdir"
  "$work/pc_consumer_file"
fi
if [ -e "$libdir/libvorn.a" ]; then
  step "static archive exports"
  # A host that links the archive into its own shared object must not
  # re-export anything but the vorn_* functions.
  leaked=$(readelf -sW "$libdir/libvorn.a" |
    awk '$5 != "LOCAL" && $6 == "DEFAULT" && $7 != "UND" && $8 !~ /^vorn_/ { print $8 }' | sort -u)
  if [ -n "$leaked" ]; then
    echo "libvorn.a gives default visibility to non-public symbols:" >&2
    echo "$leaked" >&2
    exit 1
  fi
  step "pkg-config, static"
  static_libs=$(pkg-config --static --libs vorn | sed 's/-lvorn\b/-l:libvorn.a/')
  # shellcheck disable=SC2086
  "$cc" -std=c99 -Wall -Wextra -pedantic -Werror "${extra_flags[@]}" -o "$work/pc_consumer_static" \
    "$here/consumer.c" $(pkg-config --cflags vorn) $static_libs
  if readelf -d "$work/pc_consumer_static" | grep -q 'libvorn\.so'; then
    echo "static consumer still needs libvorn.so" >&2; exit 1
  fi
  "$work/pc_consumer_static"
fi

# find_package: a separate CMake project that finds the installed package.
step "find_package"
"$cmake_bin" -S "$here" -B "$work/cmake_build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="${extra_flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${extra_flags[*]}" >/dev/null
"$cmake_bin" --build "$work/cmake_build" >/dev/null
"$work/cmake_build/consumer"
if [ -e "$work/cmake_build/consumer_file" ]; then
  step "find_package, file library"
  "$work/cmake_build/consumer_file"
fi
if [ -e "$work/cmake_build/consumer_static" ]; then
  step "find_package, static"
  "$work/cmake_build/consumer_static"
fi
