#!/usr/bin/env bash
# velmora-studio idles while paused: for 5 s it presents no frame and takes under 5 % of a core, and a
# key or a save redraws at once. Broken from the start, it names the stage and the line that failed,
# in its report and in the picture, shows a plain picture that no frame of the production looks like,
# and waits for the mend; mended, it plays.
source "$(dirname "$0")/studio_lib.sh"
make_data
[[ -f "$SOURCE_DIR/data/arabiannights.mp3" ]] || fail "no data/arabiannights.mp3: run scripts/data.sh"
ln -s "$SOURCE_DIR/data/arabiannights.mp3" "$work/data/arabiannights.mp3"
own_shaders
shader="$work/data/shaders/ubershader.fs"
vertex="$work/data/shaders/ubershader.vs"
start_x 1920x1080
start_wm

start_studio --window 1280x720 --start 40
wait_first_frame 120
find_window
sleep 1
key space
wait_title '\| paused$' 2
sleep 0.5
frames=$(wc -l < "$work/frames.log")
ticks=$(cpu_ticks)
from=$EPOCHREALTIME
sleep 5
cpu=$(calc "($(cpu_ticks) - $ticks) / $(getconf CLK_TCK) / ($EPOCHREALTIME - $from) * 100")
idle_frames=$(( $(wc -l < "$work/frames.log") - frames ))
within "$cpu" 0 5 || fail "paused, the studio took $cpu % of a core"
(( idle_frames == 0 )) || fail "paused with nothing new, $idle_frames frames were drawn"

# A key: the next frame of 60 at once.
frame=$(title_frame)
frames=$(wc -l < "$work/frames.log")
pressed=$EPOCHREALTIME
key period
drawn=
for _ in $(seq 100); do
  (( $(wc -l < "$work/frames.log") > frames )) && { drawn=$(calc "$EPOCHREALTIME - $pressed"); break; }
  sleep 0.005
done
[[ -n "$drawn" ]] && within "$drawn" 0 0.2 || fail "a key drew after ${drawn:-more than 0.5} s"
wait_title "\| frame $((frame + 1)) \|" 1

# A save: the picture of the edit at once.
grab before_save
frames=$(wc -l < "$work/frames.log")
edit "$shader" "$inverted"
saved=$EPOCHREALTIME
redrawn=
for _ in $(seq 200); do
  grep -q '^velmora-studio: ubershader build 2 draws' "$work/stderr" && (( $(wc -l < "$work/frames.log") > frames )) \
    && { redrawn=$(calc "$EPOCHREALTIME - $saved"); break; }
  sleep 0.005
done
[[ -n "$redrawn" ]] && within "$redrawn" 0 1 || fail "a save drew after ${redrawn:-more than 1} s"
sleep 0.2
grab after_save
within "$(mad before_save after_save)" 40 255 || fail "the save did not change the paused picture"
key Escape
finish_velmora 5
report="paused: $cpu % of a core, $idle_frames frames in 5 s; a key drew after $drawn s, a save after $redrawn s"

# Broken from the start: a vertex stage that does not compile.
cp "$SOURCE_DIR/data/shaders/ubershader.fs" "$shader"
line=$(grep -n 'uv = texcoord;' "$vertex" | cut -d: -f1)
[[ -n "$line" ]] || fail "the vertex stage has no line to break"
edit "$vertex" 's/uv = texcoord;/uv = texcoord +;/'
start_studio --window 960x540 --start 40
wait_first_frame 120
find_window
grep -qx "data/shaders/ubershader.vs:$line: error: syntax error, unexpected ';'" "$work/stderr" \
  || fail "no error at data/shaders/ubershader.vs:$line: $(grep '^data/' "$work/stderr")"
grep -qx 'velmora-studio: data/shaders/ubershader.vs: the vertex stage did not compile; nothing draws until it builds' \
  "$work/stderr" || fail "the failed stage is not named: $(grep '^velmora-studio' "$work/stderr")"
! grep -q 'fs did not build\|previous program\|^\.$' "$work/stderr" || fail "a false line: $(cat "$work/stderr")"
wait_title '\| t 40\.000 \|.*\| paused$' 2
grab report
text=$(ocr report)
[[ -z "$(command -v tesseract)" ]] || grep -q "ubershader.vs:$line:" <<< "$text" \
  || fail "the picture does not show ubershader.vs:$line: $text"
# Without the overlay: the plain picture, its two colours in bands.
key Tab
sleep 0.3
grab plain
read -r width height _ < <("$WINPROBE" lit "$work/plain.png")
for y in $(seq 5 10 $((height - 5))); do
  pixel=$("$WINPROBE" pixel "$work/plain.png" $((width / 2)) "$y")
  [[ "$pixel" == "76 5 26" || "$pixel" == "140 13 46" ]] || fail "the plain picture has $pixel at row $y"
done
key Tab

# Mended: the production plays.
cp "$SOURCE_DIR/data/shaders/ubershader.vs" "$vertex.new"
mv "$vertex.new" "$vertex"
mended=$EPOCHREALTIME
for _ in $(seq 100); do
  grep -q '^velmora-studio: ubershader build 1 draws' "$work/stderr" && break
  sleep 0.01
done
took=$(calc "$EPOCHREALTIME - $mended")
within "$took" 0 1 || fail "the mend drew after $took s"
sleep 1.5
title | grep -q '| paused$' && fail "mended, the studio did not play: $(title)"
key Tab
sleep 0.3
grab mended
[[ "$("$WINPROBE" pixel "$work/mended.png" $((width / 2)) 5)" != "76 5 26" ]] || fail "mended, the plain picture stays"
key Escape
finish_velmora 5
[[ $status -eq 0 ]] || fail "exit status $status after Escape"
echo "PASS: $report; broken from the start, the report named line $line; the mend drew after $took s"
