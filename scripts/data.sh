#!/usr/bin/env bash
# Makes the generated part of data/ (photos, pictures, music) with the built velmora-assets, when a
# file is missing or the tool's sources changed since the data was made.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELMORA_BUILD_DIR:-$root/build}
tool=$build/bin/velmora-assets
[[ -x "$tool" ]] || { echo "data: $tool is not built" >&2; exit 1; }

stamp=$root/data/.assets-stamp
# The tool's own sources and the production's fixed points it follows.
sources=$(cd "$root" && cat tools/assets/* production/Choreography.h | sha256sum | cut -d' ' -f1)
complete=yes
for n in $(seq 9350 9465); do [[ -f "$root/data/textures/IMG_$n.JPG" ]] || complete=no; done
for f in textures/duskmere.jpg textures/preface.jpg arabiannights.mp3; do [[ -f "$root/data/$f" ]] || complete=no; done

if [[ $complete == yes && -f "$stamp" && "$(cat "$stamp")" == "$sources" ]]; then
  exit 0
fi
rm -f "$stamp"
"$tool" "$root/data"
echo "$sources" > "$stamp"
