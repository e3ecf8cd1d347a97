#!/usr/bin/env bash
# Sets up what is missing, builds Velmora, makes its data and plays the production.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/data.sh"
cd "$root"
exec "${VELMORA_BUILD_DIR:-$root/build}/bin/velmora"
