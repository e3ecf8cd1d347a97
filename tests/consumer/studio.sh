#!/usr/bin/env bash
# The consumer's production in the studio of an installed engine, under Xvfb: the engine installed from
# BUILD_DIR into the test's scratch folder, the consumer built against it with
# find_package(zf_engine COMPONENTS studio), then `production studio` run on its own data. A seek shows
# the picture the frames way renders for that time, a pause holds it still, and its particles' shader,
# edited while it runs, draws within seconds (red sparks turned blue); so does the panel's, a program
# built after the studio started whose paint was set once (a blue panel turned red).
#   CTest passes BUILD_DIR, CXX, LINK_FLAGS, TONE_TOOL and the e2e tests' SOURCE_DIR, WINPROBE, SWAPWATCH
#   and PRELOAD in the environment.
source "$SOURCE_DIR/tests/e2e/studio_lib.sh"
here=$SOURCE_DIR/tests/consumer

cmake --install "$BUILD_DIR" --prefix "$work/prefix" > "$work/install.log" || fail "cannot install the engine"
cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_CXX_FLAGS="$LINK_FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LINK_FLAGS" \
  -DREADME_EXAMPLE="$SOURCE_DIR/examples/sparks/main.cpp" > "$work/configure.log" 2>&1 \
  || fail "the consumer does not configure: $(tail -n 5 "$work/configure.log")"
cmake --build "$work/cmake" --target production consumer > "$work/build.log" 2>&1 \
  || fail "the consumer does not build: $(tail -n 20 "$work/build.log")"
cp -R "$here/data" "$work/data"
"$TONE_TOOL" "$work/data/tone.mp3" 2.5 || fail "cannot make the tone"
shader=$work/data/sparks.fs

# colour NAME: "redder" or "bluer", as the consumer reads $work/NAME.png.
colour() { (cd "$work" && "$work/cmake/consumer" "$1.png") | awk '{ print $NF }'; }
# grab_until NAME COLOUR: grabs the window as NAME until its colour is COLOUR, for some 10 s at most.
grab_until() {
  for _ in $(seq 100); do
    grab "$1"
    [[ "$(colour "$1")" == "$2" ]] && return 0
    sleep 0.1
  done
  return 1
}
# frame NAME T: the frames way's picture at T, as $work/NAME.png.
frame() {
  (cd "$work" && env -u DISPLAY SDL_VIDEODRIVER=offscreen LD_PRELOAD="${PRELOAD:-}" "$work/cmake/production" frame \
     --size 320x180 --out "$work/frames" "$2" > "$work/frame.log" 2>&1) || fail "frame $2: $(cat "$work/frame.log")"
  mv "$work/frames/"frame_*.png "$work/$1.png" || fail "frame $2 wrote no picture"
}

start_x 1024x768
STUDIO=$work/cmake/production start_studio studio --window 320x180 --mute
wait_first_frame 60
wid=$(timeout 10 xdotool search --sync --name '^consumer-production' | head -n1) || fail "no studio window"
xdotool windowmove --sync "$wid" 0 0 && xdotool windowfocus --sync "$wid" || fail "cannot focus the window"
grep -q '^consumer-production: sparks build 1 draws' "$work/stderr" || fail "the sparks' program was not tried"
# Tried in a trial process of the production's own binary (PROGRAM studio --shader-trial).
! grep -q 'is not tried first' "$work/stderr" || fail "no trial process: $(grep 'not tried' "$work/stderr" | head -n1)"
key Tab

# Paused, the picture and the time stand still.
key space
wait_title '\| paused$' 2
paused_t=$(title_t)
grab paused1
sleep 1
grab paused2
[[ "$(title_t)" == "$paused_t" ]] || fail "paused at $paused_t, the title went on to $(title_t)"
[[ "$(mad paused1 paused2)" == 0.0000 ]] || fail "paused shots a second apart differ by $(mad paused1 paused2)"

# Sought to 1 s (the sparks) and 2 s (the panel): the frames way's pictures of those times.
key Home Right
wait_title '\| t 1\.000 \|' 2
sleep 0.3
grab sparks
key Right
wait_title '\| t 2\.000 \|' 2
sleep 0.3
grab panel
frame sparks_frame 1
frame panel_frame 2
within "$(mad sparks sparks_frame)" 0 1 || fail "at 1 s the studio shows $(mad sparks sparks_frame) from the frame"
within "$(mad panel panel_frame)" 0 1 || fail "at 2 s the studio shows $(mad panel panel_frame) from the frame"
within "$(mad sparks panel)" 1 255 || fail "the seek did not change the picture"
[[ "$(colour sparks)" == redder ]] || fail "the sparks are not red"
[[ "$(colour panel)" == bluer ]] || fail "the panel is not blue"

# The sparks' fragment shader edited: blue sparks, without a restart.
key Left
wait_title '\| t 1\.000 \|' 2
sed 's/vec4(1.0, 0.6, 0.1, 1.0)/vec4(0.1, 0.6, 1.0, 1.0)/' "$shader" > "$shader.new" && mv "$shader.new" "$shader"
edited=$(now)
grab_until edited bluer || fail "the edited shader did not draw: $(grep sparks "$work/stderr" | tail -n 3)"
reload=$(calc "$(now) - $edited")
grep -q '^consumer-production: sparks build 2 draws' "$work/stderr" || fail "no second build of the sparks"

# The panel's program, built on its first frame (at 2 s, after the studio started) with its paint set
# once, edited: its channels swapped, the paint kept, a red panel.
key Right
wait_title '\| t 2\.000 \|' 2
for _ in $(seq 100); do
  grep -q '^consumer-production: panel build 1 draws' "$work/stderr" && break
  sleep 0.1
done
grep -q '^consumer-production: panel build 1 draws' "$work/stderr" || fail "the panel's program was not taken"
panel=$work/data/panel.fs
sed 's/vec4(paint, 1.0)/vec4(paint.bgr, 1.0)/' "$panel" > "$panel.new" && mv "$panel.new" "$panel"
grab_until repainted redder || fail "the edited panel did not draw red: $(grep panel "$work/stderr" | tail -n 3)"
grep -q '^consumer-production: panel build 2 draws' "$work/stderr" || fail "no second build of the panel"

key Escape
for _ in $(seq 100); do ended && break; sleep 0.05; done
ended || fail "Escape did not end the studio"
wait "$velmora_pid" || fail "the studio ended with status $?"
echo "PASS: paused at $paused_t; sought to 1 s and 2 s as the frames way draws them; the edited shader drew in $reload s; the panel built late drew its edit with its paint"
