# Helpers of the velmora-studio tests, over lib.sh's. CTest also passes STUDIO, FRAME (velmora-frame)
# and WINPROBE in the environment. The studio runs like the demo: from the scratch folder, with SDL's
# disk audio driver and the swap watcher; $wid is its window once find_window has run.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

wid=

# start_studio ARGS...: runs the studio in the background; a second start in one test is fine once the
# first has ended.
start_studio() {
  rm -f "$work/first-swap" "$work/swaps"
  (cd "$work" && exec env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" \
     LD_PRELOAD="$SWAPWATCH${PRELOAD:+:$PRELOAD}" VELMORA_WATCH_DIR="$work" "$STUDIO" "$@" \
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

# calc EXPRESSION: the value, with three decimals as the title shows times.
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
