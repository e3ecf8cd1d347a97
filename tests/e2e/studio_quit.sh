#!/usr/bin/env bash
# velmora-studio ends with status 0 when its window is asked to close, and as Ctrl-C ends a program
# (status 130) on SIGINT. The runs
# have no music: muted, and with no music file, the clock runs on its own.
source "$(dirname "$0")/studio_lib.sh"
make_data
start_x 640x480

# Muted: the audio device is never opened, the clock runs, and the close button quits.
start_studio --window 320x180 --start 10 --mute
wait_first_frame 120
find_window
sleep 0.5
t0=$(title_t)
sleep 2
t1=$(title_t)
within "$(calc "$t1 - $t0")" 1.5 2.6 || fail "in 2 s the clock went from $t0 to $t1"
[[ ! -e "$work/audio.raw" ]] || fail "--mute opened the audio device"
"$WINPROBE" close "$wid" || fail "cannot ask the window to close"
finish_velmora 15
[[ $status -eq 0 ]] || fail "exit status $status after closing the window"

# Without a music file it plays in silence, says so, and Ctrl-C quits.
start_studio --window 320x180
wait_first_frame 120
find_window
grep -q 'data/arabiannights.mp3: .*playing in silence' "$work/stderr" || fail "no word on the missing music"
sleep 1
within "$(title_t)" 0.5 3 || fail "the clock shows $(title_t) s a second after the start"
kill -INT "$velmora_pid"
finish_velmora 15
[[ $status -eq 130 ]] || fail "exit status $status after SIGINT"
echo "PASS: the muted clock ran $(calc "$t1 - $t0") s in 2 s; closing exits 0, SIGINT 130"
