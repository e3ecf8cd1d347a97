#!/usr/bin/env bash
# The production full screen on 5120 x 2880, whose kept pictures need more than the largest texture
# llvmpipe accepts (2 GiB): the stack keeps them in several textures, and the frames that read them
# show their stacks. At 40 s (a window of 10 photos), 70 s (the dashes over 86 photos) and 89 s (the
# whole night growing) the screen is lit from edge to edge; the demo plays to its end and exits 0.
source "$(dirname "$0")/lib.sh"
make_data
[[ -f "$SOURCE_DIR/data/arabiannights.mp3" ]] || fail "no data/arabiannights.mp3: run scripts/data.sh"
ln -s "$SOURCE_DIR/data/arabiannights.mp3" "$work/data/arabiannights.mp3"
start_x 5120x2880
# Every present logged, so each check below reads a frame drawn after its time was reached.
velmora_preload+=":$FRAMELOG"
start_velmora VELMORA_FRAME_LOG="$work/frames.log"
wait_first_frame 300
# The second frame makes the store, 3.9 GB here: seconds, and far more under a sanitizer.
wait_second_frame 300
# The music's time, which the frames follow: what SDL's disk driver has played (44.1 kHz, 16-bit
# stereo). The first frame at this size comes a few seconds into the music.
music_time() {
  awk -v bytes="$(stat -c %s "$work/audio.raw" 2>/dev/null || echo 0)" 'BEGIN { printf "%.3f", bytes / 176400 }'
}
report=
for t in 40 70 89; do
  for _ in $(seq 1200); do
    within "$(music_time)" "$t" 1000 && break
    kill -0 "$velmora_pid" 2>/dev/null || fail "velmora ended before $t s"
    sleep 0.05
  done
  # The frame on the screen may have been started before t, and slow ones (under a sanitizer, while
  # the passes of a new row are drawn) take seconds: two more presents, and the second of them began
  # after t.
  presented=$(wc -l < "$work/frames.log")
  for _ in $(seq 3000); do
    (( $(wc -l < "$work/frames.log") >= presented + 2 )) && break
    kill -0 "$velmora_pid" 2>/dev/null || fail "velmora ended before a frame after $t s"
    sleep 0.1
  done
  read -r width height x0 y0 x1 y1 lit < <("$PROBE" screen) || fail "cannot read the screen at $t s"
  [[ "$width x $height" == "5120 x 2880" ]] || fail "the screen is $width x $height"
  (( x0 <= 8 && y0 <= 8 && x1 >= width - 9 && y1 >= height - 9 )) \
    || fail "at $t s the lit part of the frame spans ($x0, $y0) to ($x1, $y1)"
  within "$lit" 0.5 1 || fail "at $t s only a fraction $lit of the screen is lit"
  report+=" $t s: $lit lit;"
done
finish_velmora 200
[[ $status -eq 0 ]] || fail "exit status $status"
grep -q -e 'Shader error' -e 'Link error' -e 'Validate error' "$work/stdout" && fail "shader diagnostics: $(head -5 "$work/stdout")"
echo "PASS:$report $(swaps_field frames) frames; $(grep -c '^StartrailStack: ' "$work/stderr" || true) lines of a store with less room"
