#!/usr/bin/env bash
# On a damaged data tree the demo names each problem on one line, runs to the end of its (truncated)
# music, presents frames all the while and exits 0. The tree is the real generated data/ of the source
# tree, one symlink per file, with these files replaced or removed:
#   three photos missing, one cut to half its bytes, one of the wrong size (a 64 x 48 JPEG), the
#   preface picture not a JPEG at all, a fragment shader with a syntax error, and an MP3 of 4 s of tone
#   cut to half its bytes.
source "$(dirname "$0")/lib.sh"

textures=$SOURCE_DIR/data/textures
shaders=$SOURCE_DIR/data/shaders
[[ -f $textures/IMG_9350.JPG && -f $textures/duskmere.jpg && -f $shaders/ubershader.fs ]] \
  || fail "no generated data under $SOURCE_DIR/data (scripts/data.sh makes it)"

mkdir -p "$work/data/textures" "$work/data/shaders"
for f in "$textures"/* "$shaders"/*; do
  ln -s "$f" "$work/data/${f#"$SOURCE_DIR/data/"}"
done
cd "$work/data"

missing=(IMG_9350.JPG IMG_9401.JPG IMG_9465.JPG)
for f in "${missing[@]}"; do rm "textures/$f"; done
truncated=IMG_9370.JPG
rm "textures/$truncated"
head -c $(($(stat -L -c %s "$textures/$truncated") / 2)) "$textures/$truncated" > "textures/$truncated"
wrong_size=IMG_9380.JPG
rm "textures/$wrong_size"
cp "$SOURCE_DIR/tests/fixtures/photo-64x48.jpg" "textures/$wrong_size"
rm textures/preface.jpg
printf 'This is a note about the preface, not a picture.\n' > textures/preface.jpg
rm shaders/ubershader.fs
# A statement GLSL cannot parse, right after the version line.
sed '/^#version/a this is not GLSL;' "$shaders/ubershader.fs" > shaders/ubershader.fs
grep -q '^this is not GLSL;$' shaders/ubershader.fs || fail "could not damage the fragment shader"
"$PROBE" tone whole.mp3 4 440 || fail "cannot write the test track"
head -c $(($(stat -c %s whole.mp3) / 2)) whole.mp3 > arabiannights.mp3
rm whole.mp3
cd - > /dev/null

start_x 320x180
start_velmora
wait_first_frame 300
finish_velmora 60
[[ $status -eq 0 ]] || fail "exit status $status"
if grep -E 'AddressSanitizer|LeakSanitizer|runtime error|Segmentation|Aborted' "$work/stderr"; then
  fail "a sanitizer or the C library reported a fault"
fi

# one_line PATTERN WHAT: exactly one line of standard error matches.
one_line() {
  local count
  count=$(grep -c -E -- "$1" "$work/stderr" || true)
  [[ $count -eq 1 ]] || fail "$count lines on standard error for $2, not 1 (pattern: $1)"
  grep -E -- "$1" "$work/stderr" | sed 's/^/  /'
}
echo "Problems named:"
for f in "${missing[@]}"; do
  one_line "data/textures/$f: .*cannot open" "the missing $f"
done
one_line "data/textures/$truncated: " "the truncated $truncated"
one_line "data/textures/$wrong_size: .*1728 x 1152" "the wrongly sized $wrong_size"
one_line "data/textures/preface.jpg: " "the preface picture that is not a JPEG"
grep -q '^Shader error$' "$work/stdout" || fail "no \"Shader error\" for the damaged fragment shader"
grep -q '^Link error$' "$work/stdout" || fail "no \"Link error\" after the failed compile"
echo "  stdout: $(grep -c '^Shader error$' "$work/stdout") \"Shader error\", $(grep -c '^Link error$' "$work/stdout") \"Link error\""
# Nothing else: the undamaged photos, the logo and the vertex shader load in silence. Allowed besides:
# SDL's notice that it plays to a file (the test's disk audio driver) and the MP3 decoder's remark on
# the cut track.
named=$(IFS='|'; echo "${missing[*]}|$truncated|$wrong_size|preface.jpg")
others=$(grep -v -E "data/textures/($named): " "$work/stderr" \
  | grep -v -E '^CRITICAL: (You are using the SDL disk i/o audio driver|  *Writing to file)' \
  | grep -v -E '^Warning: Xing stream size' || true)
[[ -z "$others" ]] || fail "unexpected lines on standard error: $others"

# Half of a 4 s track plays for about 2 s.
seconds=$(swaps_field seconds)
frames=$(swaps_field frames)
within "$seconds" 1.2 3.2 || fail "frames span $seconds s for half of a 4 s track"
[[ $frames -ge 2 ]] || fail "only $frames frame(s)"
echo "PASS: $frames frames over $seconds s, exit 0"
