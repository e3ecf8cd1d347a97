#!/usr/bin/env bash
# When there is no video driver, or no OpenGL 4.1 core context to be had, the demo says what failed in
# one line on standard error and exits non-zero, without a crash.
source "$(dirname "$0")/lib.sh"
make_data 3
start_x 320x180

check() { # NAME EXPECTED_LINE ENV...
  local name=$1 expected=$2
  shift 2
  run_velmora SDL_AUDIODRIVER=dummy "$@"
  [[ $status -eq 1 ]] || fail "$name: exit status $status, not 1"
  grep -v '^$' "$work/stderr" > "$work/lines" || true
  [[ $(wc -l < "$work/lines") -eq 1 ]] || fail "$name: not one line on standard error"
  grep -q "^$expected" "$work/lines" || fail "$name: the line is not '$expected...'"
  echo "$name: $(cat "$work/lines")"
}

check "no video driver" "velmora: SDL_Init failed: " SDL_VIDEODRIVER=no-such-driver
# Mesa then offers at most OpenGL 3.3, so a 4.1 core context cannot be created.
check "no 4.1 context" "velmora: cannot create an OpenGL 4.1 core context: " MESA_GL_VERSION_OVERRIDE=3.3
echo "PASS"
