#!/usr/bin/env bash
# A window-system quit request does not end the run. SDL turns SIGINT into the same SDL_QUIT event that
# closing the window sends, so the test sends SIGINT and expects the run to go on to the end of the track.
source "$(dirname "$0")/lib.sh"
make_data 4
start_x 320x180
start_velmora
wait_first_frame 120
sleep 1
kill -INT "$velmora_pid"
sleep 1
kill -0 "$velmora_pid" 2>/dev/null || fail "velmora ended on SDL_QUIT"
finish_velmora 20
[[ $status -eq 0 ]] || fail "exit status $status"
seconds=$(swaps_field seconds)
within "$seconds" 3.7 5.5 || fail "frames span $seconds s for a 4 s track"
echo "PASS: the quit request was ignored; the run lasted $seconds s"
