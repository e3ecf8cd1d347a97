#!/usr/bin/env bash
# Without its music file the demo warns once, presents exactly one frame and exits 0.
source "$(dirname "$0")/lib.sh"
make_data
start_x 320x180
start_velmora
finish_velmora 120
[[ $status -eq 0 ]] || fail "exit status $status"
frames=$(swaps_field frames)
[[ $frames -eq 1 ]] || fail "$frames frames without music, not 1"
grep -q 'data/arabiannights.mp3' "$work/stderr" || fail "no warning naming the music file"
echo "PASS: one frame, warning: $(grep 'arabiannights' "$work/stderr")"
