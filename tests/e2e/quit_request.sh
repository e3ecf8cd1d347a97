#!/usr/bin/env bash
# The window system's quit request does not end the run, while SIGINT and SIGTERM do, at once, with
# their usual effect (SDL would otherwise turn both into that same ignored request).
# The request is sent as a window manager sends it when its close button is pressed: a WM_DELETE_WINDOW
# message to the window (probe close; Xvfb has no window manager to do it). SDL turns it into SDL_QUIT,
# the event closing the window gives on every platform.
source "$(dirname "$0")/lib.sh"
make_data 4
start_x 320x180
start_velmora
wait_first_frame 120
sleep 1
"$PROBE" close Velmora || fail "cannot send the quit request"
sleep 1
kill -0 "$velmora_pid" 2>/dev/null || fail "velmora ended on the quit request"
finish_velmora 20
[[ $status -eq 0 ]] || fail "exit status $status"
seconds=$(swaps_field seconds)
within "$seconds" 3.7 5.5 || fail "frames span $seconds s for a 4 s track"
echo "the quit request was ignored; the run lasted $seconds s"

# Both signals keep their default action, as for any program started from a terminal (start_velmora's
# subshell does not ignore SIGINT as a plain background command would).
"$PROBE" tone "$work/data/arabiannights.mp3" 30 440 || fail "cannot write the test track"
for signal in INT TERM; do
  rm -f "$work/first-swap"
  start_velmora
  wait_first_frame 120
  sleep 0.5
  kill -"$signal" "$velmora_pid"
  finish_velmora 5
  expected=$((128 + $(kill -l "$signal")))
  [[ $status -eq $expected ]] || fail "SIG$signal: exit status $status, not $expected (ended by the signal)"
  echo "SIG$signal ended the run at once (status $status)"
done
echo "PASS"
