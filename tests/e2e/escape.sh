#!/usr/bin/env bash
# The window covers the screen, and Escape ends the run early, after the frame in which it is noticed,
# with status 0.
source "$(dirname "$0")/lib.sh"
make_data 30
start_x 320x180
start_velmora
wait_first_frame 120
sleep 1
# Without a window manager the window is only as large as it was asked to be: the whole screen.
geometry=$(xdotool search --name '^Velmora$' getwindowgeometry | awk '/Geometry/ { print $2 }')
[[ "$geometry" == 320x180 ]] || fail "the window is $geometry on a 320x180 screen"
xdotool search --sync --name '^Velmora$' windowfocus --sync key Escape || fail "xdotool could not send Escape"
finish_velmora 5
[[ $status -eq 0 ]] || fail "exit status $status"
seconds=$(swaps_field seconds)
within "$seconds" 0.9 4.0 || fail "frames span $seconds s; Escape came after 1 s"
echo "PASS: ended by Escape after $seconds s"
