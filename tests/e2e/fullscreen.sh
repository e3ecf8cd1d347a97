#!/usr/bin/env bash
# A frame of the production covers the whole screen, not the 1 x 1 pixel GL's default viewport gives
# a full-screen window that no window manager enlarged.
source "$(dirname "$0")/lib.sh"
make_data 10
start_x 640x360
start_velmora
wait_first_frame 120
# Six seconds in, the time-lapse plays at nearly full brightness.
sleep 6
read -r width height x0 y0 x1 y1 lit < <("$PROBE" screen) || fail "cannot read the screen"
finish_velmora 20
[[ $status -eq 0 ]] || fail "exit status $status"
[[ "$width x $height" == "640 x 360" ]] || fail "the screen is $width x $height"
# Stars and sky glow reach every edge of a photo that fills the screen.
(( x0 <= 8 && y0 <= 8 && x1 >= width - 9 && y1 >= height - 9 )) \
  || fail "the lit part of the frame spans ($x0, $y0) to ($x1, $y1) of $width x $height"
within "$lit" 0.02 1 || fail "only a fraction $lit of the screen is lit"
echo "PASS: the frame spans ($x0, $y0) to ($x1, $y1), lit fraction $lit"
