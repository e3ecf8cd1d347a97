#!/usr/bin/env bash
# The whole production from the project's own data tree: it plays to the end of its music, about
# 93 seconds, prints no problem and exits 0.
source "$(dirname "$0")/lib.sh"
make_data
[[ -f "$SOURCE_DIR/data/arabiannights.mp3" ]] || fail "no data/arabiannights.mp3: run scripts/data.sh"
ln -s "$SOURCE_DIR/data/arabiannights.mp3" "$work/data/arabiannights.mp3"
start_x 320x180
start_velmora
wait_first_frame 300
finish_velmora 200
[[ $status -eq 0 ]] || fail "exit status $status"
seconds=$(swaps_field seconds)
# Under heavy load the audio thread may fall behind the wall clock, so the upper bounds allow slack.
within "$seconds" 91.5 100 || fail "the run lasted $seconds s"
# The music is quiet in places (the intro, the fades), so it is judged by what was played and its level.
played=$(audio_field seconds)
within "$played" 91.5 102 || fail "$played s of audio were played"
rms=$(audio_field rms)
within "$rms" 0.02 0.9 || fail "the music's level is $rms rms"
# SDL's disk driver announces itself on standard error; nothing else may be said.
problems=$(grep -v -e '^CRITICAL:' -e '^$' "$work/stderr" || true)
[[ -z "$problems" ]] || fail "problems reported: $problems"
grep -q -e 'Shader error' -e 'Link error' -e 'Validate error' "$work/stdout" && fail "shader diagnostics: $(head -5 "$work/stdout")"
echo "PASS: $(swaps_field frames) frames over $seconds s, $played s of audio at $rms rms"
