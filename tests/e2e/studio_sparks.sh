#!/usr/bin/env bash
# example-sparks in the engine's studio: its particles are a scene that keeps state (FixedStep). Played
# from 8 s, paused, put on 8 s and sought back to 2 s, its frame (F12) is the frame its frames way
# renders for 2 s from the start, and not the one it showed at 8 s.
source "$(dirname "$0")/studio_lib.sh"
# The example reads its shaders from examples/sparks/ under the working directory.
ln -s "$SOURCE_DIR/examples" "$work/examples"

# picture: the file the last F12 wrote, as $work/NAME.png; sets $picture_t to its time.
picture() {
  local written=
  for _ in $(seq 100); do
    written=$(sed -n 's/^example-sparks: \(.*example-sparks-[0-9]*\.png\) written$/\1/p' "$work/stderr" | tail -n1)
    [[ -n "$written" && "$written" != "${last_written:-}" ]] && break
    sleep 0.05
  done
  [[ -n "$written" && "$written" != "${last_written:-}" && -f "$written" ]] || fail "F12 wrote no picture"
  last_written=$written
  mv "$written" "$work/$1.png"
  picture_t=$(sed -n 's/.*example-sparks-0*\([0-9][0-9]*\)\.png$/\1/p' <<< "$written")
}

# keys_until REGEX UNMOVED KEYS...: sends KEYS and waits for the title to show REGEX. On a loaded
# machine (the sanitizers' run) keys sent as the window takes focus have been lost; they are sent once
# more only if, after a long wait, the title still shows UNMOVED (none of them arrived).
keys_until() {
  local want=$1 unmoved=$2
  shift 2
  for _ in 1 2; do
    key "$@"
    for _ in $(seq 160); do
      title | grep -qE "$want" && return 0
      sleep 0.05
    done
    title | grep -qE "$unmoved" || break
  done
  fail "the title did not show /$want/ after $*: $(title)"
}

start_x 1024x768
STUDIO=$EXAMPLE_SPARKS start_studio studio --window 320x180 --start 8 --mute
wait_first_frame 60
wid=$(timeout 10 xdotool search --sync --name '^example-sparks' | head -n1) || fail "no studio window"
xdotool windowmove --sync "$wid" 0 0 && xdotool windowfocus --sync "$wid" || fail "cannot focus the window"
keys_until '\| paused$' ' fps$' space
paused_at=$(title_t)
keys_until '\| t 8\.000 \|' "\\| t ${paused_at//./\\.} \\|" Home Right Right Right Right Right Right Right Right
key F12
picture before
[[ $picture_t == 8000 ]] || fail "F12 at $picture_t ms, 8000 was expected"
keys_until '\| t 2\.000 \|' '\| t 8\.000 \|' Left Left Left Left Left Left
key F12
picture after
[[ $picture_t == 2000 ]] || fail "F12 at $picture_t ms, 2000 was expected"
t=2
(cd "$work" && env -u DISPLAY SDL_VIDEODRIVER=offscreen LD_PRELOAD="${PRELOAD:-}" "$EXAMPLE_SPARKS" frame \
   --size 320x180 --out "$work/frames" "$t" > "$work/frame.log" 2>&1) || fail "the frames way failed: $(cat "$work/frame.log")"
mv "$work/frames/"frame_*.png "$work/straight.png" || fail "the frames way wrote no frame"
sought=$(mad after straight)
moved=$(mad before straight)
within "$sought" 0 0.2 || fail "after the seek back to $t s the picture is $sought from a straight play's"
within "$moved" 1 255 || fail "the frames at 8 s and 2 s are alike ($moved): the check tells nothing"
key Escape
for _ in $(seq 100); do ended && break; sleep 0.05; done
ended || fail "Escape did not end the studio"
echo "PASS: sought back from 8 s to 2 s: $sought from a straight play's frame, $moved from the frame at 8 s"
