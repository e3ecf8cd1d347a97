#!/usr/bin/env bash
# No shader freezes velmora-studio. A loop of 10^9 turns saved while it plays is tried on a frame of its
# own and refused, while the last good picture goes on at its rate; a mend shows within a second;
# Escape ends the studio within half a second while a trial runs. With a budget that lets such a
# shader draw in the window, frames of seconds each, Escape, the close button and SIGTERM still end
# it within half a second. A shader that passes its trial and grows slow later is swapped back for the
# last good build after three frames over the budget.
source "$(dirname "$0")/studio_lib.sh"
make_data
[[ -f "$SOURCE_DIR/data/arabiannights.mp3" ]] || fail "no data/arabiannights.mp3: run scripts/data.sh"
ln -s "$SOURCE_DIR/data/arabiannights.mp3" "$work/data/arabiannights.mp3"
own_shaders
shader="$work/data/shaders/ubershader.fs"
start_x 1920x1080
start_wm

start_studio --window 1280x720 --start 40
wait_first_frame 120
find_window
sleep 3

# The slow loop: refused, and meanwhile the frames come as before: no frame waits long, and the rate
# stays near the one before (the machine's other work moves it too).
edit "$shader" "$slow_loop"
edited=$(now)
refused=
for _ in $(seq 200); do
  if grep -q '^velmora-studio: ubershader refused: ' "$work/stderr"; then refused=$(now); break; fi
  sleep 0.02
done
[[ -n "$refused" ]] || fail "the slow shader was not refused: $(tail -n 3 "$work/stderr")"
sleep 1
read -r _ before _ < <(frames_between "$(calc "$edited - 2")" "$edited")
read -r _ during gap < <(frames_between "$edited" "$refused")
read -r _ after _ < <(frames_between "$refused" "$(now)")
refused=$(calc "$refused - $edited")
within "$gap" 0 0.25 || fail "while the slow shader was tried a frame waited $gap s"
within "$during" "$(calc "$before / 2")" 1000 || fail "while the slow shader was tried $during fps, $before before"
within "$after" "$(calc "$before / 2")" 1000 || fail "after the refusal $after fps, $before before"
grep -q '^velmora-studio: ubershader build 1 draws' "$work/stderr" || fail "no first build"
! grep -q '^velmora-studio: ubershader build 2 draws' "$work/stderr" || fail "the slow shader drew"

# The mend: another picture, drawing within a second (the studio says when it swaps a build in; a
# picture read back on a busy machine takes longer than that to tell).
grab good
cp "$SOURCE_DIR/data/shaders/ubershader.fs" "$shader.mend"
sed -i "$inverted" "$shader.mend"
mv "$shader.mend" "$shader"
mended=$(now)
seen=
for _ in $(seq 100); do
  if grep -q '^velmora-studio: ubershader build 2 draws' "$work/stderr"; then seen=$(calc "$(now) - $mended"); break; fi
  sleep 0.02
done
[[ -n "$seen" ]] && within "$seen" 0 1 || fail "the mend drew after ${seen:-more than 2} s"
sleep 0.3
grab mended
within "$(mad good mended)" 40 255 || fail "the mend did not change the picture: $(mad good mended)"

# Escape while the slow loop is tried again.
edit "$shader" "$slow_loop"
sleep 0.3
key Escape
quit=$(end_time 5)
within "$quit" 0 0.5 || fail "Escape during a trial ended the studio after $quit s"
finish_velmora 5
[[ $status -eq 0 ]] || fail "exit status $status after Escape"
report="refused after $refused s ($before fps before, $during while tried (longest wait $gap s), $after after); mend seen after $seen s; Escape during a trial $quit s"

# Let through: every frame of the slow loop takes seconds in the window, and still each way out acts
# within half a second.
cp "$SOURCE_DIR/data/shaders/ubershader.fs" "$shader"
edit "$shader" "$slow_loop"
for way in Escape close TERM; do
  start_studio --window 1280x720 --start 40 --frame-budget 60000
  wait_first_frame 120
  find_window
  # Well into a frame: the first one drew before the clock started, the second takes seconds.
  sleep 1
  grep -q '^velmora-studio: ubershader build 1 draws (a frame took [1-9]' "$work/stderr" \
    || fail "the slow shader's frames are not slow: $(grep ubershader "$work/stderr")"
  case $way in
    Escape) key Escape ;;
    close) "$WINPROBE" close "$wid" || fail "cannot ask the window to close" ;;
    TERM) kill -TERM "$velmora_pid" ;;
  esac
  took=$(end_time 10)
  within "$took" 0 0.5 || fail "$way during a frame of seconds ended the studio after $took s"
  finish_velmora 5
  expected=0
  [[ $way == TERM ]] && expected=143
  [[ $status -eq $expected ]] || fail "exit status $status after $way (expected $expected)"
  report="$report; $way during a slow frame $took s"
done
# Slow only on dark photos: the trial's stand-in textures are mid-grey, so it passes, and in the window
# the night sky makes every frame slow; three frames later it is swapped back.
cp "$SOURCE_DIR/data/shaders/ubershader.fs" "$shader"
start_studio --window 1280x720 --start 40
wait_first_frame 120
edit "$shader" 's/^    colour = vec4(mix(picture/    if (texture(stars, vec3(uv, 0.0)).r < 0.25) { float x = uv.x; for (int i = 0; i < 20000; ++i) x = fract(x * 1.0001 + 0.1); picture += vec3(x * 1e-9); }\n    colour = vec4(mix(picture/'
for _ in $(seq 100); do
  grep -q '^velmora-studio: ubershader build 2 draws' "$work/stderr" && break
  sleep 0.05
done
grep -q '^velmora-studio: ubershader build 2 draws' "$work/stderr" \
  || fail "the shader slow later did not pass its trial: $(tail -n 2 "$work/stderr")"
for _ in $(seq 300); do
  grep -q 'ubershader build 2 is swapped for build 1$' "$work/stderr" && break
  sleep 0.05
done
grep -q '^velmora-studio: frames took [0-9.]* s, more than the budget of 0.250 s: ubershader build 2 is swapped for build 1$' \
  "$work/stderr" || fail "the slow frames were not swapped back: $(tail -n 2 "$work/stderr")"
swapped=$(now)
sleep 1.5
read -r _ rate gap < <(frames_between "$(calc "$swapped + 0.5")" "$(now)")
within "$gap" 0 0.25 || fail "after the swap back a frame still waited $gap s"
key_window=$(timeout 10 xdotool search --name '^Velmora studio' | head -n1)
xdotool windowfocus --sync "$key_window"
key Escape
finish_velmora 5
report="$report; slow later: swapped back, then $rate fps"

leftover=$(find "${TMPDIR:-/tmp}" -maxdepth 1 -name 'velmora-studio-*' -newer "$work/display" 2>/dev/null | head -n1)
[[ -z "$leftover" ]] || fail "the studio left $leftover behind"
echo "PASS: $report"
