#!/bin/sh
# The last job of a cluster capture (see capture-slurm.sh): joins the N segments into OUT and, when
# that succeeded, removes them.
#SBATCH --nodes=1
#SBATCH --ntasks=1
#   capture-join.sbatch TOOL N WORK EXTENSION OUT -y|-n
set -eu
tool=$1
segments=$2
work=$3
extension=$4
out=$5
overwrite=$6
set --
k=1
while [ "$k" -le "$segments" ]; do
    set -- "$@" "$work/segment-$k.$extension"
    k=$((k + 1))
done
"$tool" --join "$overwrite" "$out" "$@"
rm -f "$@"
