#!/usr/bin/env bash
# velmora-studio on one start-up with the production's music: --start 40 plays the frames velmora-frame
# draws for those times; a pause holds the picture still; seeks move it to the picture of the time
# sought; a shader edited while it runs is swapped in within a second, a broken edit keeps the last good
# picture and names the line, and so is the kept picture's shader; resized, the whole drawable is drawn; Escape quits with status 0.
source "$(dirname "$0")/studio_lib.sh"
make_data
[[ -f "$SOURCE_DIR/data/arabiannights.mp3" ]] || fail "no data/arabiannights.mp3: run scripts/data.sh"
ln -s "$SOURCE_DIR/data/arabiannights.mp3" "$work/data/arabiannights.mp3"
# A copy of the shaders, to be edited while the studio runs.
rm "$work/data/shaders"
cp -r "$SOURCE_DIR/data/shaders" "$work/data/shaders"
shader="$work/data/shaders/ubershader.fs"
stack_shader="$work/data/shaders/startrailstack.fs"
# edit FILE SED-SCRIPT: changes a shader in one step, as editors save (a new file renamed over).
edit() {
  sed "$2" "$1" > "$1.new" && mv "$1.new" "$1" || fail "cannot edit $1"
}
# mend FILE: the committed shader back, in one step.
mend() {
  cp "$SOURCE_DIR/data/shaders/$(basename "$1")" "$1.new" && mv "$1.new" "$1" || fail "cannot mend $1"
}
# shows_boundary NAME: grabs NAME until it is the boundary's picture again, for at most about 1.5 s.
shows_boundary() {
  for _ in $(seq 30); do
    grab "$1"
    [[ "$(mad boundary "$1")" == 0.0000 ]] && return 0
    sleep 0.05
  done
  return 1
}

start_x 1024x768
start_studio --window 320x180 --start 40
wait_first_frame 120
started=$(now)
find_window
# The pictures are compared with velmora-frame's: without the overlay.
key Tab
grep -qx 'velmora-studio: 116 of 116 photos loaded' "$work/stderr" || fail "no start-up progress"

# Playing: the picture of 40 s plus the time since the first frame (checked against velmora-frame below).
sleep 2
grab playing
elapsed=$(calc "$(now) - $started")

# Paused, the picture and the time stand still.
key space
wait_title '\| paused$' 2
sleep 0.3
paused_t=$(title_t)
grab paused1
sleep 1
grab paused2
[[ "$(title_t)" == "$paused_t" ]] || fail "paused at $paused_t, the title went on to $(title_t)"
[[ "$(mad paused1 paused2)" == 0.0000 ]] || fail "paused shots a second apart differ by $(mad paused1 paused2)"
# The seeks below expect to stay in the rows of the surges.
within "$paused_t" 41 46 || fail "paused at $paused_t, a few seconds after 40 were expected"

# Shift+Right: 10 s on; Page Down: the next boundary, 58.414, whose row starts a millisecond later.
later=$(calc "$paused_t + 10")
key shift+Right
wait_title "\| t $later \|" 2
sleep 0.3
grab later
key Next
wait_title '\| t 58\.415 \|' 2
sleep 0.3
grab boundary
within "$(mad paused1 later)" 0.3 255 || fail "the picture did not move with the seek"

# Live reload: the picture inverted, seen within a second of the edit.
edit "$shader" 's/colour = vec4(mix(picture/colour = vec4(vec3(1.0) - mix(picture/'
edited=$(now)
changed=
for _ in $(seq 30); do
  grab inverted
  if within "$(mad boundary inverted)" 50 255; then changed=$(calc "$(now) - $edited"); break; fi
  sleep 0.05
done
[[ -n "$changed" ]] || fail "the edited shader did not show: $(tail -n 3 "$work/stderr")"
within "$changed" 0 1 || fail "the edited shader showed after $changed s"

# A broken edit: one error line that names the file and the line; the last good picture stays.
line=$(grep -n 'vec3 picture = vec3(0.0);' "$shader" | cut -d: -f1)
[[ -n "$line" ]] || fail "the shader has no line to break"
edit "$shader" 's/vec3 picture = vec3(0.0);/vec3 picture = vec3(0.0) +;/'
for _ in $(seq 40); do
  grep -q '^data/shaders/ubershader\.fs:' "$work/stderr" && break
  sleep 0.05
done
sleep 0.5
grab broken
placed=$(grep -cE '^data/shaders/ubershader\.fs:[0-9]+:' "$work/stderr" || true)
[[ "$placed" == 1 ]] || fail "$placed placed diagnostics: $(grep -E '^data/' "$work/stderr")"
grep -qE "^data/shaders/ubershader\.fs:$line: error: " "$work/stderr" \
  || fail "no error at line $line: $(grep -E '^data/' "$work/stderr")"
[[ "$(mad inverted broken)" == 0.0000 ]] || fail "the broken shader changed the picture by $(mad inverted broken)"

# Mended, the shader draws the picture of before the edits again.
mend "$shader"
shows_boundary mended || fail "the mended shader draws another picture: $(mad boundary mended)"

# The kept picture's own shader is watched too: at 58.415 s the twenty layers come from the kept
# picture, so halving what its passes write dims the frame; mended, the frame is as before.
grep -q 'colour = vec4(stack, 1.0);' "$stack_shader" || fail "the kept picture's shader has no line to edit"
edit "$stack_shader" 's/colour = vec4(stack, 1.0);/colour = vec4(stack * 0.5, 1.0);/'
dimmed=
for _ in $(seq 30); do
  grab dimmed
  if within "$(mad boundary dimmed)" 2 255; then dimmed=yes; break; fi
  sleep 0.05
done
[[ -n "$dimmed" ]] || fail "the edited stack shader did not show: $(tail -n 3 "$work/stderr")"
mend "$stack_shader"
shows_boundary stack_mended || fail "the mended stack shader draws another picture: $(mad boundary stack_mended)"

# Resized, the viewport follows: the photos reach every edge of the larger drawable.
xdotool windowsize --sync "$wid" 800 600 || fail "cannot resize the window"
# The first frame at the new size makes the kept pictures' store anew and draws its passes: under a
# sanitizer on a busy machine that takes seconds.
for _ in $(seq 100); do
  sleep 0.2
  grab resized
  read -r width height x0 y0 x1 y1 lit < <("$WINPROBE" lit "$work/resized.png") || fail "cannot read the shot"
  [[ "$width x $height" == "800 x 600" ]] && (( x0 <= 4 && y0 <= 4 && x1 >= width - 5 && y1 >= height - 5 )) && break
done
[[ "$width x $height" == "800 x 600" ]] || fail "the window is $width x $height"
(( x0 <= 4 && y0 <= 4 && x1 >= width - 5 && y1 >= height - 5 )) \
  || fail "the lit part spans ($x0, $y0) to ($x1, $y1) of $width x $height"

key Escape
finish_velmora 15
[[ $status -eq 0 ]] || fail "exit status $status after Escape"

# The same pictures from velmora-frame, offscreen at the window's first size: the playing one among the
# frames around 40 s plus the time elapsed, the paused and sought ones at the times the title showed.
expected=$(calc "40 + $elapsed")
# The music's clock may lag the wall clock a little on a busy machine, so the frames reach further back.
candidates=$(awk -v t="$expected" 'BEGIN { for (d = -0.8; d <= 0.5001; d += 0.025) printf "%.3f ", t + d }')
# velmora-frame refuses two times of one frame name (the paused time may be among the candidates).
# shellcheck disable=SC2086
times=$(printf '%s\n' $candidates "$paused_t" "$later" 58.415 \
  | awk '{ name = sprintf("%06d", $1 * 1000 + 0.5) } !(name in seen) { seen[name]; print }')
# shellcheck disable=SC2086
(cd "$work" && env -u DISPLAY "$FRAME" --size 320x180 --out "$work/frames" $times \
  > "$work/frame.log" 2>&1) || fail "velmora-frame failed: $(tail -n 3 "$work/frame.log")"
frame() { echo "frames/frame_$(awk -v t="$1" 'BEGIN { printf "%06d", t * 1000 + 0.5 }')"; }
best=255
best_t=
for t in $candidates; do
  m=$(mad playing "$(frame "$t")")
  if awk -v m="$m" -v b="$best" 'BEGIN { exit !(m < b) }'; then best=$m; best_t=$t; fi
done
# Neighbouring frames differ by about 1.2 on average: the best match must be far closer than that.
within "$best" 0 0.2 || fail "the playing picture is $best from the nearest frame ($best_t) to $expected s"
for shot in "paused1 $paused_t" "later $later" "boundary 58.415"; do
  read -r name t <<< "$shot"
  m=$(mad "$name" "$(frame "$t")")
  within "$m" 0 0.2 || fail "the $name picture is $m from velmora-frame's at $t s"
done
echo "PASS: playing matched $best_t s (expected about $expected, difference $best); paused at $paused_t;" \
  "reload seen after $changed s; the error named line $line"
