# Shared by the end-to-end tests of the real velmora binary. CTest passes VELMORA, PROBE, SWAPWATCH,
# SOURCE_DIR, KEEPGLDRIVER and PRELOAD (what else to preload into velmora: the GL driver keeper in a
# sanitizer build, empty otherwise) in the environment. Each test gets a scratch folder holding a data/
# tree, its own Xvfb server, and runs velmora only through start_velmora or run_velmora, so every run
# has the same preloads and SDL's disk audio driver writing to $work/audio.raw. The folder is removed
# when the test passes and kept, and named, when it fails.
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-e2e-$(basename "$0" .sh)-XXXXXX")
xvfb_pid=
velmora_pid=
# The swap watcher counts the frames; the driver keeper keeps LeakSanitizer's view of the GL driver's
# memory the same whether or not this machine's SDL unloads the driver at SDL_Quit (see
# tests/sanitizers/keepgldriver.c).
velmora_preload="$SWAPWATCH${PRELOAD:+:$PRELOAD}"
# A program velmora runs under (valgrind), empty for most tests.
velmora_wrapper=()

cleanup() {
  local status=$?
  [[ -n "$velmora_pid" ]] && kill "$velmora_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  if [[ $status -eq 0 ]]; then
    rm -rf "$work"
  else
    echo "The test's scratch folder is kept: $work" >&2
  fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [[ -f "$work/stderr" ]] && { echo "--- velmora's standard error:" >&2; head -n 40 "$work/stderr" >&2; }
  exit 1
}

# make_data [TONE_SECONDS]: data/ with the committed shaders and generated pictures of the source tree,
# and a sine track of that many seconds (no track when omitted).
make_data() {
  mkdir -p "$work/data"
  [[ -d "$SOURCE_DIR/data/shaders" ]] && ln -s "$SOURCE_DIR/data/shaders" "$work/data/shaders"
  [[ -d "$SOURCE_DIR/data/textures" ]] && ln -s "$SOURCE_DIR/data/textures" "$work/data/textures"
  if [[ $# -gt 0 ]]; then
    "$PROBE" tone "$work/data/arabiannights.mp3" "$1" 440 || fail "cannot write the test track"
  fi
}

# start_x WxH: an Xvfb server of that size on a display number it picks itself.
start_x() {
  exec 3> "$work/display"
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp > "$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 100); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
  done
  [[ -s "$work/display" ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
  # Under a full parallel run the server has been seen to name its display before a client could
  # connect to it: the test starts once one can.
  for _ in $(seq 100); do
    xdotool getdisplaygeometry > /dev/null 2>&1 && return 0
    kill -0 "$xvfb_pid" 2> /dev/null || break
    sleep 0.1
  done
  fail "Xvfb on $DISPLAY takes no connection: $(cat "$work/xvfb.log")"
}

# launch_velmora [NAME=VALUE | -u NAME]...: execs the demo in the scratch folder with the tests'
# environment, changed as given (a NAME=VALUE overrides the tests' own settings); its output goes to
# $work/stdout and $work/stderr.
launch_velmora() {
  local unset=() set=()
  while [[ $# -gt 0 ]]; do
    if [[ $1 == -u ]]; then unset+=(-u "$2"); shift 2; else set+=("$1"); shift; fi
  done
  cd "$work"
  exec env "${unset[@]}" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" VELMORA_WATCH_DIR="$work" \
    LD_PRELOAD="$velmora_preload" "${set[@]}" "${velmora_wrapper[@]}" "$VELMORA" > "$work/stdout" 2> "$work/stderr"
}

# start_velmora [NAME=VALUE | -u NAME]...: runs the demo in the background; sets $velmora_pid.
start_velmora() {
  (launch_velmora "$@") &
  velmora_pid=$!
}

# run_velmora [NAME=VALUE...]: runs the demo to its end; sets $status.
run_velmora() {
  status=0
  (launch_velmora "$@") || status=$?
}

# wait_swap FILE WHICH SECONDS: waits until the swap watcher has made FILE at the demo's WHICH present.
wait_swap() {
  for _ in $(seq $((${3} * 10))); do
    [[ -f "$work/$1" ]] && return 0
    kill -0 "$velmora_pid" 2>/dev/null || fail "velmora ended before its $2 frame"
    sleep 0.1
  done
  fail "no $2 frame within $3 s"
}

# wait_first_frame SECONDS: waits until the demo has presented its first frame.
wait_first_frame() { wait_swap first-swap first "$1"; }

# wait_second_frame SECONDS: the frame after the first, which makes the kept pictures' store (the
# first frame, black, shows before it).
wait_second_frame() { wait_swap second-swap second "$1"; }

# finish_velmora SECONDS: waits for the demo to end by itself; sets $status.
finish_velmora() {
  for _ in $(seq $((${1} * 10))); do
    kill -0 "$velmora_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$velmora_pid" 2>/dev/null && fail "velmora still runs after $1 s"
  status=0
  wait "$velmora_pid" || status=$?
  velmora_pid=
}

# swaps_field NAME: a field of the swap watcher's report (frames, seconds).
swaps_field() {
  [[ -f "$work/swaps" ]] || fail "no swap report"
  awk -v key="$1" '{ for (i = 1; i < NF; i++) if ($i == key) print $(i + 1) }' "$work/swaps"
}

audio_field() {
  "$PROBE" audio "$work/audio.raw" | awk -v key="$1" '{ for (i = 1; i < NF; i++) if ($i == key) print $(i + 1) }'
}

# within VALUE LOW HIGH
within() {
  awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'
}
