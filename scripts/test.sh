#!/usr/bin/env bash
# Sets up what is missing, builds Velmora with warnings as errors, makes its data and runs every test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORA_BUILD_DIR:-$root/build}
VELMORA_CMAKE_ARGS="-DVELMORA_WERROR=ON ${VELMORA_CMAKE_ARGS:-}" "$root/scripts/setup.sh"
"$root/scripts/data.sh"
cd "$build"
ctest --output-on-failure --timeout 900 -j "$(nproc)"
