#!/bin/sh
# Installs the engine from BUILD_DIR into a scratch prefix, then builds the consumer project beside this
# script against it, once through find_package and once through pkg-config, and runs it: the library's
# arithmetic; the production, played through the host under SDL's offscreen video and dummy audio
# drivers to the end of a tone that TONE_TOOL makes, and its frames rendered as PNGs; and the README's
# first example, which must be examples/sparks/main.cpp; the production's capture, checked by CHECK_TOOL
# against its frames and its tone. The scratch folder goes when everything passed.
# CONSUMER_PRELOAD, when set, is preloaded into the programs that run on the host.
#   run.sh BUILD_DIR SCRATCH_DIR CXX LINK_FLAGS TONE_TOOL CHECK_TOOL
set -eu
build=$1
scratch=$2
cxx=$3
flags=$4
tone=$5
check=$6
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
rm -rf "$scratch"
mkdir -p "$scratch"
cmake --install "$build" --prefix "$scratch/prefix" > "$scratch/install.log"
test -f "$scratch/prefix/include/zf_engine/Matrix.h"
test -f "$scratch/prefix/include/zf_engine/Host.h"
test -f "$scratch/prefix/include/zf_engine/HostCapture.h"
test ! -e "$scratch/prefix/bin"    # the demo and the tools stay out

# The README's first example, as the README shows it.
mkdir -p "$scratch/readme"
awk '/^```cpp$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$source/README.md" > "$scratch/readme/main.cpp"
cmp "$scratch/readme/main.cpp" "$source/examples/sparks/main.cpp"
echo "readme: the first example is examples/sparks/main.cpp"

cmake -S "$here" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$scratch/prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DREADME_EXAMPLE="$scratch/readme/main.cpp" \
  > "$scratch/configure.log"
cmake --build "$scratch/cmake" > "$scratch/build.log"
echo "cmake: $("$scratch/cmake/consumer")"

# Runs a program on the host.
onhost() {
  env LD_PRELOAD="${CONSUMER_PRELOAD:-}" "$@"
}
seconds() {
  date +%s.%N
}

# The production runs in a folder of its own with its data/ and its music.
run=$scratch/run
mkdir -p "$run"
cp -R "$here/data" "$run/data"
"$tone" "$run/data/tone.mp3" 2.5
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
start=$(seconds)
(cd "$run" && onhost "$scratch/cmake/production")
echo "play: $(awk -v from="$start" -v to="$(seconds)" \
  'BEGIN { s = to - from; print (s >= 2.4 && s < 10) ? "ended with the music" : "ran for " s " s" }')"
(cd "$run" && onhost "$scratch/cmake/production" frame --size 160x90 --out frames 0.75 2.25 > frames.log)
(cd "$run" && "$scratch/cmake/consumer" frames/frame_000750.png frames/frame_002250.png)
# The capture from 1 s, where the fountain's particles are replayed up to its first frame, to past the
# tone's end: its pictures against the frame way's at the frames' times, its sound against the tone.
(cd "$run" && onhost "$scratch/cmake/production" capture --size 160x90 --fps 20 --from 1 --to 3 capture.mp4 \
  2> capture.log)
(cd "$run" && onhost "$scratch/cmake/production" frame --size 160x90 --out cframes 1.025 1.475 2.525 > cframes.log)
"$check" "$run/capture.mp4" "$run/data/tone.mp3" "$run/cframes"
# The example reads its shaders from examples/sparks/ under the working directory.
(cd "$source" && onhost "$scratch/cmake/readme-example" frame --size 160x90 --out "$scratch/readme/frames" 2 \
  > "$scratch/readme/frames.log")
(cd "$scratch/readme" && "$scratch/cmake/consumer" frames/frame_002000.png)

pc=$(find "$scratch/prefix" -name zf_engine.pc)
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++17 $flags "$here/main.cpp" -o "$scratch/pc-consumer" $(pkg-config --cflags --libs zf_engine)
echo "pkg-config: $("$scratch/pc-consumer")"
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++17 $flags "$here/production.cpp" -o "$scratch/pc-production" $(pkg-config --cflags --libs zf_engine_capture zf_engine_studio)
(cd "$run" && rm -rf frames && onhost "$scratch/pc-production" frame --size 160x90 --out frames 0.75 > frames.log && \
  "$scratch/pc-consumer" frames/frame_000750.png | sed 's/^/pkg-config: /')
rm -rf "$scratch"
