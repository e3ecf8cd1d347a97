#!/usr/bin/env bash
# The run lasts as long as the track, exits 0, and what SDL played is the track's sound.
source "$(dirname "$0")/lib.sh"
make_data 3
start_x 320x180
start_velmora
wait_first_frame 120
finish_velmora 30
[[ $status -eq 0 ]] || fail "exit status $status"
seconds=$(swaps_field seconds)
within "$seconds" 2.7 4.0 || fail "frames span $seconds s for a 3 s track"
[[ $(swaps_field frames) -ge 2 ]] || fail "only $(swaps_field frames) frame(s)"
sound=$(audio_field sound_seconds)
within "$sound" 2.8 3.2 || fail "the audio holds $sound s of sound, not 3"
hz=$(audio_field hz)
within "$hz" 430 450 || fail "the audio's pitch is $hz Hz, not 440"
rms=$(audio_field rms)
within "$rms" 0.30 0.40 || fail "the audio's level is $rms rms, not 0.354"
echo "PASS: $seconds s of frames, $sound s of sound at $hz Hz, rms $rms"
