#!/usr/bin/env bash
# A sync-track key moved in velmora-studio's overlay is written to the track file as a person would
# write it (one line changed), and example-postfx, which reads its fade from that file, shows the change
# in play (in a window) and in its frames (the host's frame way).
source "$(dirname "$0")/studio_lib.sh"
make_data
# The example's files, as it reads them: examples/postfx/ under its working folder.
mkdir -p "$work/examples"
cp -r "$SOURCE_DIR/examples/postfx" "$work/examples/postfx"
example=$EXAMPLE_POSTFX
tracks="$work/examples/postfx/postfx.tracks"
cp "$tracks" "$work/original.tracks"
grep -qx 'fade 1 0 step' "$tracks" || fail "the example's fade does not end at 1 s: $(grep fade "$tracks")"
start_x 1920x1080
start_wm

# brightness NAME: the mean of its channels, 0 to 255 (its difference from a black picture).
brightness() { mad "$1" black; }
capture() { # NAME T
  rm -rf "$work/frames"
  (cd "$work" && env -u DISPLAY LD_PRELOAD="$PRELOAD" SDL_VIDEODRIVER=offscreen "$example" frame --size 320x180 \
    --out "$work/frames" "$2") > /dev/null 2>&1 || fail "example-postfx frame $2 failed"
  mv "$work/frames/"frame_*.png "$work/$1.png" || fail "example-postfx frame $2 wrote no frame"
}
# play NAME: the example in a window, grabbed 3 s after it shows.
play() {
  (cd "$work" && exec env LD_PRELOAD="$PRELOAD" "$example" --window 320x180) > "$work/example.log" 2>&1 &
  local pid=$!
  local window
  window=$(timeout 10 xdotool search --sync --name '^example-postfx' | head -n1) || fail "no example window"
  xdotool windowmove --sync "$window" 0 0
  sleep 3
  "$WINPROBE" grab "$window" "$work/$1.png" || fail "cannot read the example's window"
  kill "$pid"
  wait "$pid" 2> /dev/null || true
}
capture black 0
within "$(brightness black)" 0 0.5 || fail "the example's first frame is not black"
capture captured_before 3
play played_before

# In the studio: the fade track's key at 1 s moved to 5 s, by keys: to the start, Alt+Right to the
# next key, 4 s on, M.
start_studio --window 1280x720 --mute --tracks "$tracks"
wait_first_frame 120
find_window
grep -q '^SyncTracks' "$work/stderr" && fail "the studio could not read the tracks: $(grep SyncTracks "$work/stderr")"
key space
wait_title '\| paused$' 2
key Home alt+Right
wait_title '\| t 1\.000 \|' 2
key Right Right Right Right
wait_title '\| t 5\.000 \|' 2
key m
for _ in $(seq 50); do
  grep -qx 'fade 5 0 step' "$tracks" && break
  sleep 0.05
done
key Escape
finish_velmora 10
[[ $status -eq 0 ]] || fail "exit status $status after Escape"
# One line changed, the rest as it was.
changes=$(diff "$work/original.tracks" "$tracks" || true)
[[ "$changes" == $'3c3\n< fade 1 0 step\n---\n> fade 5 0 step' ]] || fail "the track file changed so: $changes"

# The fade now goes from black at 0 s to clear at 5 s: at 3 s the picture keeps 60 % of its light.
capture captured_after 3
play played_after
ratio=$(calc "$(brightness captured_after) / $(brightness captured_before)")
within "$ratio" 0.5 0.7 || fail "captured at 3 s, the moved key leaves $ratio of the light"
played=$(calc "$(brightness played_after) / $(brightness played_before)")
within "$played" 0.3 0.85 || fail "played, the moved key leaves $played of the light"
echo "PASS: one line of the track file changed; the example at 3 s keeps $ratio of its light captured, $played played"
