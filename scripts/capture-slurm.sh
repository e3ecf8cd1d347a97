#!/bin/sh
# A capture rendered on a Slurm cluster: the interval's frames in N segments, a job array of N tasks on a
# node each, then one job, started when every segment is done, that joins them into OUT (video copied,
# the sound encoded once from the track) and removes the segments.
#
#   scripts/capture-slurm.sh [--segments N] [--cpus-per-segment C] [--wait] [--sbatch OPTIONS] [-y | -n]
#                            OUT [CAPTURE OPTIONS]
#
# Run from the top of a checkout that every node sees at the same path, with data/ made and the tools
# built (build/bin/velmora-capture, or VELMORA_CAPTURE). CAPTURE OPTIONS are velmora-capture's (--size,
# --fps, --from, --to, --depth, --upload, --lossless, --crf, --preset); not --png or --segment.
# Each segment has a node to itself, unless --cpus-per-segment asks for C cores of a shared one instead.
# --sbatch passes options to both sbatch calls (e.g. "--partition=render --time=1:00:00"); --wait
# returns when OUT is written, with the join's exit status. The segments and their logs go to
# OUT.segments/ beside OUT.
set -eu

usage() {
    sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

segments=4
resources=--exclusive
wait=
sbatch_options=
overwrite=-n
while [ $# -gt 0 ]; do
    case "$1" in
    --segments)
        [ $# -ge 2 ] || usage
        segments=$2
        shift 2
        ;;
    --cpus-per-segment)
        [ $# -ge 2 ] || usage
        resources=--cpus-per-task=$2
        shift 2
        ;;
    --wait)
        wait=--wait
        shift
        ;;
    --sbatch)
        [ $# -ge 2 ] || usage
        sbatch_options=$2
        shift 2
        ;;
    -y | -n)
        overwrite=$1
        shift
        ;;
    --help | -h) usage ;;
    -*)
        echo "capture-slurm.sh: $1: unknown option (see --help)" >&2
        exit 2
        ;;
    *) break ;;
    esac
done
[ $# -ge 1 ] || usage
case "$segments" in
'' | *[!0-9]* | 0) echo "capture-slurm.sh: --segments $segments: expected a whole number, 1 or more" >&2; exit 2 ;;
esac
out=$1
shift
for option in "$@"; do
    case "$option" in
    --png | --segment | --join | -y | -n)
        echo "capture-slurm.sh: $option: not for a cluster capture" >&2
        exit 2
        ;;
    esac
done
case "$out" in
*.mp4) extension=mp4 ;;
*.mkv) extension=mkv ;;
*) echo "capture-slurm.sh: $out: the name must end in .mp4 or .mkv" >&2; exit 2 ;;
esac
if [ -e "$out" ] && [ "$overwrite" = -n ]; then
    echo "capture-slurm.sh: $out: already exists (-y replaces it)" >&2
    exit 1
fi

top=$(pwd)
tool=${VELMORA_CAPTURE:-$top/build/bin/velmora-capture}
[ -x "$tool" ] || { echo "capture-slurm.sh: $tool: not built" >&2; exit 1; }
case "$out" in
/*) ;;
*) out=$top/$out ;;
esac
work=$out.segments
mkdir -p "$work"
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck disable=SC2086 # the sbatch options are words of their own
array=$(sbatch --parsable $resources $sbatch_options --array="1-$segments" --job-name=velmora-segment --chdir="$top" \
    --output="$work/segment-%a.log" "$here/capture-segment.sbatch" "$tool" "$segments" "$work" "$extension" "$@")
array=${array%%;*}
# shellcheck disable=SC2086
join=$(sbatch --parsable $wait $sbatch_options --dependency="afterok:$array" --kill-on-invalid-dep=yes \
    --job-name=velmora-join --chdir="$top" --output="$work/join.log" \
    "$here/capture-join.sbatch" "$tool" "$segments" "$work" "$extension" "$out" "$overwrite") || status=$?
echo "capture-slurm.sh: segments in job $array, the join in job ${join%%;*}; logs in $work/"
exit "${status:-0}"
