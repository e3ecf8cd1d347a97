#!/bin/sh
# The engine copied on its own into a scratch folder, with nothing of the production or the tools beside
# it, configured, built with warnings as errors and tested there: it needs nothing outside engine/.
#   engine_alone.sh SOURCE_DIR SCRATCH_DIR CXX
set -eu
source=$1
scratch=$2
cxx=$3
rm -rf "$scratch"
mkdir -p "$scratch"
cp -r "$source/engine" "$scratch/engine"
cmake -S "$scratch/engine" -B "$scratch/build" -DCMAKE_CXX_COMPILER="$cxx" -DZF_ENGINE_WERROR=ON \
  > "$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; exit 1; }
cmake --build "$scratch/build" -j "$(nproc)" > "$scratch/build.log" 2>&1 || { tail -40 "$scratch/build.log"; exit 1; }
cd "$scratch/build"
ctest -j "$(nproc)" --output-on-failure > "$scratch/ctest.log" 2>&1 || { cat "$scratch/ctest.log"; exit 1; }
grep "tests passed" "$scratch/ctest.log"
rm -rf "$scratch"
