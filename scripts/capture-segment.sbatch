#!/bin/sh
# One segment of a cluster capture (see capture-slurm.sh): task K of the array renders the K-th of N
# segments, by default on a node of its own, which llvmpipe and x264 keep busy on every core.
#SBATCH --nodes=1
#SBATCH --ntasks=1
#   capture-segment.sbatch TOOL N WORK EXTENSION [CAPTURE OPTIONS]
set -eu
tool=$1
segments=$2
work=$3
extension=$4
shift 4
export SDL_VIDEODRIVER=offscreen
exec "$tool" -y --segment "$SLURM_ARRAY_TASK_ID/$segments" "$@" "$work/segment-$SLURM_ARRAY_TASK_ID.$extension"
