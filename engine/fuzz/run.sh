#!/usr/bin/env bash
# run.sh TARGET CORPUS SECONDS [DICT]: runs a fuzz target for SECONDS on a scratch copy of CORPUS and
# fails on any finding. A crashing input is kept as <target>-crash-* in the working directory (CTest
# runs this in the build tree) and named in the output.
set -euo pipefail
target=$1
corpus=$2
seconds=$3
dict=${4:-}
name=$(basename "$target")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-fuzz-$name-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/corpus"
cp -r "$corpus/." "$scratch/corpus/"

# The readers name every refused input on standard error, which at a few hundred thousand inputs a
# second fills the disk: -close_fd_mask=2 closes the target's standard error, while libFuzzer and the
# sanitizers keep reporting on a copy of it.
args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -close_fd_mask=2
      -artifact_prefix="$PWD/$name-")
[[ -n "$dict" ]] && args+=(-dict="$dict")
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# The targets that read a path write each input to a file under TMPDIR: in this run's folder, they
# go with it.
export TMPDIR=$scratch
status=0
"$target" "${args[@]}" "$scratch/corpus" > "$scratch/log" 2>&1 || status=$?
tail -n 80 "$scratch/log"
if [[ $status -ne 0 ]]; then
  echo "FAIL: $name found a problem (exit $status)" >&2
  exit 1
fi
echo "PASS: $name ran $seconds s without a finding"
