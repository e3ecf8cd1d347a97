# Helpers of the velmora-studio tests, over lib.sh's. CTest also passes STUDIO, FRAME (velmora-frame)
# and WINPROBE in the environment. The studio runs like the demo: from the scratch folder, with SDL's
# disk audio driver and the swap watcher; $wid is its window once find_window has run.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

wid=

# start_studio ARGS...: runs the studio in the background; a second start in one test is fine once the
# first has ended.
start_studio() {
  rm -f "$work/first-swap" "$work/swaps" "$work/frames.log"
  (cd "$work" && exec env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" \
     LD_PRELOAD="$SWAPWATCH${FRAMELOG:+:$FRAMELOG}${PRELOAD:+:$PRELOAD}" VELMORA_WATCH_DIR="$work" \
     VELMORA_FRAME_LOG="$work/frames.log" "$STUDIO" "$@" \
     > "$work/stdout" 2> "$work/stderr") &
  velmora_pid=$!
}

# find_window: the studio's window, moved to the screen's corner (so all of it can be read back) and
# given the keyboard.
find_window() {
  wid=$(timeout 10 xdotool search --sync --name '^Velmora studio' | head -n1) || fail "no studio window"
  xdotool windowmove --sync "$wid" 0 0 || fail "cannot move the window"
  xdotool windowfocus --sync "$wid" || fail "cannot focus the window"
}

title() { xdotool getwindowname "$wid"; }

# title_t: the time the title shows.
title_t() { title | sed -n 's/.*| t \([0-9.]*\) |.*/\1/p'; }

# wait_title REGEX SECONDS
wait_title() {
  for _ in $(seq $((${2} * 20))); do
    title | grep -qE "$1" && return 0
    sleep 0.05
  done
  fail "the title did not show /$1/ within $2 s: $(title)"
}

key() { xdotool key --delay 50 "$@" || fail "xdotool could not send $*"; }

# grab NAME: what the window shows now, as $work/NAME.png.
grab() { "$WINPROBE" grab "$wid" "$work/$1.png" || fail "cannot read the window back"; }

# mad A B: the mean absolute difference of two PNG files (names relative to $work, without .png).
mad() { "$WINPROBE" compare "$work/$1.png" "$work/$2.png" | awk '{ print $2 }'; }

now() { date +%s.%N; }

# Offscreen tools (velmora-frame, an example's --frame) run without DISPLAY: with one, libdbus may
# start a session bus through it and keep memory a leak checker reports.

# calc EXPRESSION: the value, with three decimals as the title shows times.
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }

# start_wm: openbox on the test's display, as a maker's desktop has a window manager; ready once it
# says how many desktops there are.
start_wm() {
  openbox > "$work/openbox.log" 2>&1 &
  for _ in $(seq 50); do
    xdotool get_num_desktops > /dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "openbox did not start: $(cat "$work/openbox.log")"
}

# title_field NAME: the number before NAME in the title ("58 fps", "frame 2400").
title_fps() { title | sed -n 's/.*| \([0-9]*\) fps.*/\1/p'; }
title_frame() { title | sed -n 's/.*| frame \([0-9]*\) |.*/\1/p'; }

# cpu_ticks: the studio's processor time so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$velmora_pid/stat"; }

# ended: whether the studio has ended (gone, or a zombie not yet reaped); no processes started, so
# that a busy machine does not blur the time it is asked at.
ended() {
  local stat
  read -r stat 2> /dev/null < "/proc/$velmora_pid/stat" || return 0
  stat=${stat##*) }
  [[ ${stat%% *} == Z ]]
}

# end_time SECONDS: waits up to SECONDS for the studio to end; prints how long it took.
end_time() {
  local from=$EPOCHREALTIME
  for _ in $(seq $((${1} * 200))); do
    ended && { calc "$EPOCHREALTIME - $from"; return 0; }
    sleep 0.005
  done
  echo never
}

# edit FILE SED-SCRIPT: changes a shader in one step, as editors save (a new file renamed over).
edit() {
  sed "$2" "$1" > "$1.new" && mv "$1.new" "$1" || fail "cannot edit $1"
}

# own_shaders: a copy of the shaders in the scratch folder, to be edited while the studio runs.
own_shaders() {
  rm "$work/data/shaders"
  cp -r "$SOURCE_DIR/data/shaders" "$work/data/shaders"
}

# A loop of 10^9 turns before the colour is written: seconds a frame on a software renderer.
slow_loop='s/^    colour = vec4(mix(picture/    { float x = uv.x; for (int i = 0; i < 1000000000; ++i) x = fract(x * 1.0001 + 0.1); picture += vec3(x * 1e-9); }\n    colour = vec4(mix(picture/'
# The picture inverted: plainly another picture.
inverted='s/colour = vec4(mix(picture/colour = vec4(vec3(1.0) - mix(picture/'

# frames_between FROM TO: "COUNT RATE GAP": the frames presented between two times of now(), their
# rate, and the longest time between two of them (or between the ends and the nearest).
frames_between() {
  awk -v from="$1" -v to="$2" '
    $1 >= from && $1 <= to { if (last == "") gap = $1 - from; else if ($1 - last > gap) gap = $1 - last; last = $1; n++ }
    END { if (last == "") gap = to - from; else if (to - last > gap) gap = to - last;
          printf "%d %.1f %.3f\n", n, n / (to - from), gap }' "$work/frames.log"
}

# ocr NAME [X Y W H]: the text in $work/NAME.png (or in that box of it, read at twice its size, as
# OCR reads small type best) as tesseract reads it; empty without tesseract.
ocr() {
  command -v tesseract > /dev/null || return 0
  if [[ $# -eq 5 ]]; then
    "$WINPROBE" crop "$work/$1.png" "$work/$1-box.png" "$2" "$3" "$4" "$5" 2 || fail "cannot crop $1"
    tesseract "$work/$1-box.png" - --psm 6 2> /dev/null
  else
    tesseract "$work/$1.png" - 2> /dev/null
  fi
}
