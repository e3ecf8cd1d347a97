#!/bin/sh
# Installs the engine from BUILD_DIR into a scratch prefix, then builds and runs the consumer beside
# this script against it, once through find_package and once through pkg-config. The scratch folder
# goes when everything passed.
#   run.sh BUILD_DIR SCRATCH_DIR CXX [LINK_FLAGS]
set -eu
build=$1
scratch=$2
cxx=$3
flags=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$scratch"
mkdir -p "$scratch"
cmake --install "$build" --prefix "$scratch/prefix" > "$scratch/install.log"
test -f "$scratch/prefix/include/zf_engine/Matrix.h"
test ! -e "$scratch/prefix/bin"    # the demo and the tools stay out

cmake -S "$here" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$scratch/prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" > "$scratch/configure.log"
cmake --build "$scratch/cmake" > "$scratch/build.log"
echo "cmake: $("$scratch/cmake/consumer")"

pc=$(find "$scratch/prefix" -name zf_engine.pc)
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++17 $flags "$here/main.cpp" -o "$scratch/pc-consumer" $(pkg-config --cflags --libs zf_engine)
echo "pkg-config: $("$scratch/pc-consumer")"
rm -rf "$scratch"
