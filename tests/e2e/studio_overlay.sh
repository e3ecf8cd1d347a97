#!/usr/bin/env bash
# velmora-studio in full screen on a 1920x1080 desktop: the overlay shows the time and the row (read
# back from the picture by OCR, where tesseract is installed), and a broken edit's FILE:LINE; F12
# takes the frame without the overlay, as velmora-frame draws it. The transport: a frame step moves
# exactly one frame of 60; at speed 1/4 the clock runs at a quarter and is back with the music at 1;
# the A-B loop stays within its ends.
source "$(dirname "$0")/studio_lib.sh"
make_data
[[ -f "$SOURCE_DIR/data/arabiannights.mp3" ]] || fail "no data/arabiannights.mp3: run scripts/data.sh"
ln -s "$SOURCE_DIR/data/arabiannights.mp3" "$work/data/arabiannights.mp3"
own_shaders
shader="$work/data/shaders/ubershader.fs"
start_x 1920x1080
start_wm

start_studio --fullscreen --start 40
wait_first_frame 120
wid=$(timeout 10 xdotool search --sync --name '^Velmora studio' | head -n1) || fail "no studio window"
xdotool windowfocus --sync "$wid" || fail "cannot focus the window"
sleep 1
key space
wait_title '\| paused$' 2
sleep 0.3
paused_t=$(title_t)
row=$(title | sed -n 's/.*| row \([0-9]*\) |.*/\1/p')
grab overlay
read -r width height _ < <("$WINPROBE" lit "$work/overlay.png")
[[ "$width x $height" == "1920 x 1080" ]] || fail "full screen is $width x $height"
if command -v tesseract > /dev/null; then
  # The status panel, top left.
  ocr overlay 0 0 900 120 > "$work/overlay.txt"
  # The OCR has been seen to read a stray stop after the time ("t 41.567. frame").
  grep -qE "t $paused_t[.,:]? +frame [0-9]+ +row $row" "$work/overlay.txt" \
    || fail "the overlay does not show t $paused_t and row $row: $(head -n 5 "$work/overlay.txt")"
  shown="the overlay read back as \"$(grep -oE "t $paused_t +frame [0-9]+ +row $row" "$work/overlay.txt")\""
else
  shown="no tesseract: the overlay not read back"
fi

# F12: the frame without the overlay, the picture velmora-frame draws for that time.
key F12
for _ in $(seq 50); do
  grep -q '^velmora-studio: .*velmora-studio-[0-9]*\.png written$' "$work/stderr" && break
  sleep 0.1
done
picture=$(sed -n 's/^velmora-studio: \(.*velmora-studio-[0-9]*\.png\) written$/\1/p' "$work/stderr" | head -n1)
[[ -f "$picture" ]] || fail "F12 wrote no picture: $(tail -n 2 "$work/stderr")"
(cd "$work" && env -u DISPLAY "$FRAME" --size 1920x1080 --out "$work/frames" "$paused_t" > "$work/frame.log" 2>&1) \
  || fail "velmora-frame failed: $(tail -n 3 "$work/frame.log")"
cp "$picture" "$work/captured.png"
expected="frames/frame_$(awk -v t="$paused_t" 'BEGIN { printf "%06d", t * 1000 + 0.5 }')"
within "$(mad captured "$expected")" 0 0.2 || fail "the F12 picture is $(mad captured "$expected") from velmora-frame's"
# The overlay was there meanwhile: the window's picture differs from it where the status is.
within "$("$WINPROBE" compare "$work/overlay.png" "$work/captured.png" 0 0 400 60 | awk '{ print $2 }')" 5 255 \
  || fail "no overlay in the window while F12 was taken"

# A frame step: exactly one frame of 60 on, two back.
frame=$(title_frame)
key period
wait_title "\| t $(calc "($frame + 1) / 60") \| frame $((frame + 1)) \|" 1
key comma comma
wait_title "\| t $(calc "($frame - 1) / 60") \| frame $((frame - 1)) \|" 1

# A broken edit: its place in the picture.
line=$(grep -n 'vec3 picture = vec3(0.0);' "$shader" | cut -d: -f1)
edit "$shader" 's/vec3 picture = vec3(0.0);/vec3 picture = vec3(0.0) +;/'
for _ in $(seq 100); do
  grep -q "^data/shaders/ubershader\.fs:$line: error: " "$work/stderr" && break
  sleep 0.02
done
grep -q "^data/shaders/ubershader\.fs:$line: error: " "$work/stderr" || fail "no error at line $line"
sleep 0.3
grab broken
if command -v tesseract > /dev/null; then
  # The report, above the timeline at the bottom.
  ocr broken 0 $((height - 400)) "$width" 340 > "$work/broken.txt"
  grep -q "ubershader.fs:$line: error" "$work/broken.txt" \
    || fail "the picture does not show ubershader.fs:$line: $(cat "$work/broken.txt")"
fi
cp "$SOURCE_DIR/data/shaders/ubershader.fs" "$shader"

# Speed 1/4: a quarter of the wall clock, in silence; back at 1, on from there with the music.
key bracketleft bracketleft
wait_title '\| speed 0.25 \|' 1
key space
sleep 0.5
t0=$(title_t); w0=$EPOCHREALTIME
sleep 3
t1=$(title_t); w1=$EPOCHREALTIME
rate=$(calc "($t1 - $t0) / ($w1 - $w0)")
within "$rate" 0.2 0.3 || fail "at speed 1/4 the clock ran at $rate"
key bracketright bracketright
sleep 0.3
t2=$(title_t); w2=$EPOCHREALTIME
sleep 2
t3=$(title_t); w3=$EPOCHREALTIME
back=$(calc "($t3 - $t2) / ($w3 - $w2)")
within "$back" 0.85 1.15 || fail "back at speed 1 the clock ran at $back"
# Had the music played on meanwhile, the clock would have jumped to it.
within "$(calc "$t2 - $t1")" 0 0.6 || fail "back at speed 1 the clock jumped from $t1 to $t2"

# The A-B loop: a second from here, played three times over.
key space
wait_title '\| paused$' 2
a=$(title_t)
key i Right o space
b=$(calc "$a + 1")
lowest=999
highest=0
wrapped=0
previous=$a
for _ in $(seq 60); do
  t=$(title_t)
  awk -v t="$t" -v p="$previous" 'BEGIN { exit !(t < p) }' && wrapped=$((wrapped + 1))
  lowest=$(awk -v t="$t" -v l="$lowest" 'BEGIN { print (t < l ? t : l) }')
  highest=$(awk -v t="$t" -v h="$highest" 'BEGIN { print (t > h ? t : h) }')
  previous=$t
  sleep 0.05
done
within "$lowest" "$a" "$b" && within "$highest" "$a" "$(calc "$b + 1 / 60")" \
  || fail "the loop $a-$b showed times from $lowest to $highest"
(( wrapped >= 2 )) || fail "the loop $a-$b went round $wrapped times in 3 s"
# A click in the middle of the timeline goes to the middle of the track (about 46 s of its 93).
key l space
wait_title '\| paused$' 2
xdotool mousemove --window "$wid" 960 1040 && sleep 0.2 && xdotool click 1 || fail "cannot click"
sleep 0.5
clicked=$(title_t)
within "$clicked" 44 48.5 || fail "a click in the middle of the timeline went to $clicked s"
key Escape
finish_velmora 5
[[ $status -eq 0 ]] || fail "exit status $status after Escape"
echo "PASS: $shown; a click mid-timeline went to $clicked s; F12 matched velmora-frame at $paused_t; speed 1/4 ran at $rate, 1 at $back;" \
  "the loop $a-$b showed $lowest to $highest, $wrapped times round"
