#!/usr/bin/env bash
# On damaged data and in a hostile environment the demo names each problem on one line of standard
# error and comes to its usual end: it runs to the end of whatever music it has (one frame without
# music) and exits 0, or, without a display, exits 1 before the first frame. Never a hang, an abort or
# a second line. Each run's tree is the real generated data/ of the source tree, one symlink per file,
# with the files of the DAMAGES table below replaced; every run is under a time limit.
source "$(dirname "$0")/lib.sh"

textures=$SOURCE_DIR/data/textures
shaders=$SOURCE_DIR/data/shaders
[[ -f $textures/IMG_9350.JPG && -f $textures/duskmere.jpg && -f $shaders/ubershader.fs ]] \
  || fail "no generated data under $SOURCE_DIR/data (scripts/data.sh makes it)"

# RUN, the exit status, the frames presented ("one", "none", or "LOW-HIGH" seconds from the first
# frame to the last), what standard output holds ("diagnostics": "Shader error" and "Link error";
# "link": "Link error" alone, a shader file that cannot be read being left uncompiled; "nothing"), and how the run's environment differs (start_velmora's words; none when left out).
RUNS=(
  "files    0 1.2-3.2 diagnostics"
  "fifos    0 one     link"
  "devices  0 one     link"
  "headers  0 3.2-5.5 nothing"
  "audio    0 one     nothing     SDL_AUDIODRIVER=no-such-driver"
  "display  1 none    nothing     -u DISPLAY"
)
# RUN, the file under data/ (- for none), the damage, and the one line of standard error it gives (an
# extended regular expression; - for none).
DAMAGES=(
  "files   textures/IMG_9350.JPG    missing     data/textures/IMG_9350.JPG: cannot open: No such file"
  "files   textures/IMG_9401.JPG    missing     data/textures/IMG_9401.JPG: cannot open: No such file"
  "files   textures/IMG_9465.JPG    missing     data/textures/IMG_9465.JPG: cannot open: No such file"
  "files   textures/IMG_9370.JPG    half        data/textures/IMG_9370.JPG: damaged, decoded anyway"
  "files   textures/IMG_9380.JPG    small       data/textures/IMG_9380.JPG: 64 x 48 pixels, the photo stack needs 1728 x 1152"
  "files   textures/IMG_9390.JPG    sparse      data/textures/IMG_9390.JPG: too large: 107374182400 bytes"
  "files   textures/IMG_9400.JPG    fifo        data/textures/IMG_9400.JPG: not a regular file \(a FIFO\)"
  "files   textures/IMG_9410.JPG    directory   data/textures/IMG_9410.JPG: not a regular file \(a directory\)"
  "files   textures/IMG_9420.JPG    zero        data/textures/IMG_9420.JPG: not a regular file \(a character device\)"
  "files   textures/preface.jpg     text        Texture::decodeJPEG\(\): data/textures/preface.jpg: "
  "files   shaders/ubershader.fs    syntax      -"
  "files   arabiannights.mp3        half-tone   -"
  "fifos   textures/duskmere.jpg    fifo        Texture::loadJPEG\(\): data/textures/duskmere.jpg: not a regular file \(a FIFO\)"
  "fifos   shaders/ubershader.vs    fifo        Shader::Shader\(\): data/shaders/ubershader.vs: not a regular file \(a FIFO\)"
  "fifos   arabiannights.mp3        fifo        velmora: warning: data/arabiannights.mp3: not a regular file \(a FIFO\)"
  "devices textures/duskmere.jpg    zero        Texture::loadJPEG\(\): data/textures/duskmere.jpg: not a regular file \(a character device\)"
  "devices shaders/ubershader.fs    zero        Shader::Shader\(\): data/shaders/ubershader.fs: not a regular file \(a character device\)"
  "devices textures/preface.jpg     directory   Texture::loadJPEG\(\): data/textures/preface.jpg: not a regular file \(a directory\)"
  "devices arabiannights.mp3        garbage     velmora: warning: data/arabiannights.mp3: "
  "headers textures/duskmere.jpg    huge-header data/textures/duskmere.jpg: 32768x32768 image is too large for GL, which takes at most [0-9]+x[0-9]+$"
  "headers shaders/ubershader.fs    no-newline  -"
  "headers arabiannights.mp3        tone        -"
  "audio   arabiannights.mp3        tone        velmora: warning: cannot open the audio device: Audio target 'no-such-driver' not available"
  "display arabiannights.mp3        tone        velmora: no display: SDL's video fell back to its \"offscreen\" driver"
)

# Lines that are not the demo's own: SDL's notice that it plays to a file (the test's disk audio
# driver), and under a sanitizer, where the demo leaves standard error open while the track is opened,
# the MP3 decoder's remarks.
allowed='^CRITICAL: (You are using the SDL disk i/o audio driver|  *Writing to file)'
if grep -qa __asan_init "$VELMORA"; then
  allowed="$allowed|^(Warning|Note): |^\[src/libmpg123/"
fi

# sof_offset FILE: the offset of a JPEG's frame header (SOF0 to SOF3), walking the marker segments.
sof_offset() {
  od -An -v -tu1 -w1 "$1" | awk '
    { b[NR - 1] = $1 }
    END {
      i = 2
      while (i + 3 < NR) {
        if (b[i] != 255) exit 1
        if (b[i + 1] >= 192 && b[i + 1] <= 195) { print i; exit 0 }
        i += 2 + b[i + 2] * 256 + b[i + 3]
      }
      exit 1
    }'
}

# damage KIND PATH ORIGINAL: replaces the tree's symlink PATH with the damaged file.
damage() {
  local kind=$1 path=$2 original=$3
  rm -f "$path"
  case $kind in
    missing) ;;
    half) head -c $(($(stat -L -c %s "$original") / 2)) "$original" > "$path" ;;
    small) cp "$SOURCE_DIR/tests/fixtures/photo-64x48.jpg" "$path" ;;
    sparse) truncate -s 100G "$path" ;;
    fifo) mkfifo "$path" ;;
    directory) mkdir "$path" ;;
    zero) ln -s /dev/zero "$path" ;;
    text) printf 'This is a note about the picture, not a picture.\n' > "$path" ;;
    # A statement GLSL cannot parse, right after the version line.
    syntax)
      sed '/^#version/a this is not GLSL;' "$original" > "$path"
      grep -q '^this is not GLSL;$' "$path" || fail "could not damage $path" ;;
    # The shader whole, but for its final line end: it must still compile.
    no-newline)
      [[ $(tail -c 1 "$original" | od -An -tx1) == " 0a" ]] || fail "$original does not end in a line end"
      head -c -1 "$original" > "$path"
      [[ $(tail -c 1 "$path") == "}" ]] || fail "$path does not end in its closing brace" ;;
    # A real picture whose frame header claims 32768 x 32768, padded beyond the 128 KiB that so many
    # pixels need at least, so that only the size of GL's largest texture refuses it.
    huge-header)
      cp "$original" "$path"
      local sof
      sof=$(sof_offset "$path") || fail "no frame header in $original"
      printf '\x80\x00\x80\x00' | dd of="$path" bs=1 seek=$((sof + 5)) conv=notrunc status=none
      truncate -s 300K "$path" ;;
    tone) "$PROBE" tone "$path" 4 440 || fail "cannot write the test track" ;;
    # 4 s of tone cut to half its bytes.
    half-tone)
      "$PROBE" tone "$work/whole.mp3" 4 440 || fail "cannot write the test track"
      head -c $(($(stat -c %s "$work/whole.mp3") / 2)) "$work/whole.mp3" > "$path"
      rm "$work/whole.mp3" ;;
    garbage) yes 'not an MP3' | head -c 8192 > "$path" || true ;;
    *) fail "unknown damage $kind" ;;
  esac
}

# make_tree RUN: data/ as symlinks to the generated files, with the run's damages.
make_tree() {
  rm -rf "$work/data"
  mkdir -p "$work/data/textures" "$work/data/shaders"
  for f in "$textures"/* "$shaders"/*; do
    ln -s "$f" "$work/data/${f#"$SOURCE_DIR/data/"}"
  done
  local row run file kind line
  for row in "${DAMAGES[@]}"; do
    read -r run file kind line <<< "$row"
    [[ $run == "$1" && $file != - ]] || continue
    damage "$kind" "$work/data/$file" "$SOURCE_DIR/data/$file"
  done
}

# one_line PATTERN WHAT: exactly one line of standard error matches.
one_line() {
  local count
  count=$(grep -c -E -- "$1" "$work/stderr" || true)
  [[ $count -eq 1 ]] || fail "$count lines on standard error for $2, not 1 (pattern: $1)"
  grep -E -- "$1" "$work/stderr" | sed 's/^/    /'
}

start_x 320x180
# As in a login session; without it the Wayland client library, which SDL tries, complains.
mkdir -m 700 "$work/xdg"
export XDG_RUNTIME_DIR=$work/xdg

for run_row in "${RUNS[@]}"; do
  read -r run expected_status frames output environment <<< "$run_row"
  echo "== $run${environment:+ ($environment)}"
  make_tree "$run"
  rm -f "$work/first-swap" "$work/swaps" "$work/audio.raw"
  words=()
  read -r -a words <<< "$environment"
  start_velmora "${words[@]}"
  if [[ $frames != none ]]; then
    wait_first_frame 300
  fi
  finish_velmora 60
  [[ $status -eq $expected_status ]] || fail "$run: exit status $status, not $expected_status"
  if grep -E 'AddressSanitizer|LeakSanitizer|runtime error|Segmentation|Aborted' "$work/stderr"; then
    fail "$run: a sanitizer or the C library reported a fault"
  fi

  patterns=()
  for row in "${DAMAGES[@]}"; do
    read -r row_run file kind line <<< "$row"
    [[ $row_run == "$run" && $line != - ]] || continue
    one_line "$line" "$run: $kind $file"
    patterns+=("$line")
  done
  others=$(grep -v -E "$allowed" "$work/stderr" || true)
  for pattern in "${patterns[@]}"; do
    others=$(grep -v -E -- "$pattern" <<< "$others" || true)
  done
  [[ -z "$others" ]] || fail "$run: unexpected lines on standard error: $others"

  case $output in
    diagnostics)
      grep -q '^Shader error$' "$work/stdout" || fail "$run: no \"Shader error\" for the damaged shader"
      grep -q '^Link error$' "$work/stdout" || fail "$run: no \"Link error\" after the failed compile"
      echo "    stdout: \"Shader error\", \"Link error\"" ;;
    link)
      grep -q '^Shader error$' "$work/stdout" && fail "$run: \"Shader error\" for a shader that was never compiled"
      grep -q '^Link error$' "$work/stdout" || fail "$run: no \"Link error\" for the program without its shader"
      echo "    stdout: \"Link error\"" ;;
    nothing) [[ ! -s "$work/stdout" ]] || fail "$run: standard output: $(head -c 300 "$work/stdout")" ;;
  esac

  presented=$(swaps_field frames)
  case $frames in
    none) [[ $presented -eq 0 ]] || fail "$run: $presented frames, not none" ;;
    one) [[ $presented -eq 1 ]] || fail "$run: $presented frames without music, not 1" ;;
    *)
      seconds=$(swaps_field seconds)
      within "$seconds" "${frames%-*}" "${frames#*-}" || fail "$run: frames span $seconds s, not $frames"
      [[ $presented -ge 2 ]] || fail "$run: only $presented frame(s)" ;;
  esac
  echo "    exit $status, $presented frame(s)"
done
echo "PASS"
