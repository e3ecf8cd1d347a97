#!/usr/bin/env bash
# velmora-studio watches the prelude the production reads into both its programs
# (data/shaders/startrail.glsl), found in the engine's shader registry: a broken edit of it is refused
# with the last good picture kept and the error placed in the prelude's own line, and an edit that zooms the photos is swapped into both programs,
# the picture with it, without a restart.
source "$(dirname "$0")/studio_lib.sh"
make_data
own_shaders
prelude="$work/data/shaders/startrail.glsl"
line=$(grep -n '^    return (p - 0.5) \* scale + 0.5;$' "$prelude" | cut -d: -f1)
[[ -n "$line" ]] || fail "the prelude has no line to edit"

start_x 1024x768
start_studio --window 320x180 --start 50 --mute
wait_first_frame 120
find_window
key Tab
key space
wait_title '\| paused$' 2
# On to the row that starts at 58.415 s, whose twenty layers come from the kept picture.
for _ in $(seq 6); do
  title | grep -q '| t 58\.415 |' && break
  key Next
  sleep 0.2
done
wait_title '\| t 58\.415 \|' 2
sleep 0.3
grab before

# Broken: refused, nothing else changes.
edit "$prelude" 's/^    return (p - 0.5) \* scale + 0.5;$/    return (p - 0.5) * scale + ;/'
for _ in $(seq 100); do
  grep -q 'did not compile; the last good build goes on drawing$' "$work/stderr" && break
  sleep 0.05
done
grep -q '^velmora-studio: data/shaders/ubershader\.[vf]s: the [a-z]* stage did not compile; the last good build goes on drawing$' \
  "$work/stderr" || fail "the broken prelude was not refused: $(grep '^velmora-studio' "$work/stderr" | tail -n 3)"
grep -qE "^data/shaders/startrail\.glsl:$line: error: " "$work/stderr" \
  || fail "no error at the prelude's line $line: $(grep -E '^data/' "$work/stderr" | head -n 3)"
sleep 0.3
grab broken
[[ "$(mad before broken)" == 0.0000 ]] || fail "the broken prelude changed the picture by $(mad before broken)"

# Zoomed in twice: both programs take it, and the picture changes.
edit "$prelude" 's/^    return (p - 0.5) \* scale + ;$/    return (p - 0.5) * scale * 0.5 + 0.5;/'
edited=$(now)
changed=
for _ in $(seq 100); do
  if grep -q '^velmora-studio: ubershader build 2 draws' "$work/stderr" &&
     grep -q '^velmora-studio: startrailstack build 2 draws' "$work/stderr"; then
    grab zoomed
    if within "$(mad before zoomed)" 2 255; then changed=$(calc "$(now) - $edited"); break; fi
  fi
  sleep 0.1
done
[[ -n "$changed" ]] || fail "the zoomed prelude did not show: $(grep '^velmora-studio' "$work/stderr" | tail -n 4)"

key Escape
for _ in $(seq 100); do ended && break; sleep 0.05; done
ended || fail "Escape did not end the studio"
echo "PASS: a broken prelude kept the picture; the zoomed one drew in $changed s, $(mad before zoomed) from before"
