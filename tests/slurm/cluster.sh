#!/bin/sh
# A one-node Slurm cluster in a scratch folder, for the capture's cluster test: munged with a key and a
# socket of its own, slurmctld and slurmd on free ports of the loopback, all configured and logging in
# DIR, as the user who runs it (root in CI). Prints nothing on success. Sockets and the node's spool go
# to a short folder of /tmp named in DIR/runtime: a Unix socket's path has at most 108 bytes.
#   tests/slurm/cluster.sh start DIR    starts the daemons and waits until the node takes jobs
#   tests/slurm/cluster.sh stop DIR     ends the daemons it started (by their pid files) and removes DIR
# Clients find the cluster with SLURM_CONF=DIR/slurm.conf.
set -eu
action=$1
dir=$2

stop() {
    for daemon in slurmd slurmctld munged; do
        if [ -f "$dir/$daemon.pid" ]; then
            pid=$(cat "$dir/$daemon.pid")
            kill "$pid" 2>/dev/null || true
            # Up to 10 s for it to go, then for good.
            i=0
            while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
            kill -9 "$pid" 2>/dev/null || true
            rm -f "$dir/$daemon.pid"
        fi
    done
}

# A TCP port on the loopback that nothing listens on.
free_port() {
    port=$1
    while ss -Htln "sport = :$port" 2>/dev/null | grep -q . ; do port=$((port + 1)); done
    echo "$port"
}

case "$action" in
stop)
    stop
    [ -f "$dir/runtime" ] && rm -rf "$(cat "$dir/runtime")"
    rm -rf "$dir"
    exit 0
    ;;
start) ;;
*)
    echo "usage: cluster.sh start|stop DIR" >&2
    exit 2
    ;;
esac

mkdir -p "$dir/state"
runtime=$(mktemp -d /tmp/vslurm.XXXXXX)
echo "$runtime" > "$dir/runtime"
mkdir -p "$runtime/spool" "$runtime/munge"
chmod 700 "$dir" "$runtime/munge"
host=$(hostname -s)
user=$(id -un)
cpus=$(nproc)
memory=$(awk '/MemTotal/ { print int($2 / 1024 / 2) }' /proc/meminfo)
# Ports from the process id, so that clusters of parallel runs do not meet.
base=$((20000 + ($$ % 2000) * 4))
controller_port=$(free_port "$base")
node_port=$(free_port $((controller_port + 1)))

dd if=/dev/urandom of="$runtime/munge/munge.key" bs=1024 count=1 2>/dev/null
chmod 400 "$runtime/munge/munge.key"
# --force: the scratch folder lies under /tmp, whose permissions munged would otherwise refuse.
munged --force --key-file="$runtime/munge/munge.key" --socket="$runtime/munge/munge.socket" \
    --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" --seed-file="$runtime/munge/munge.seed"

cat > "$dir/slurm.conf" <<CONF
ClusterName=velmora-test
SlurmctldHost=$host(127.0.0.1)
SlurmUser=$user
SlurmdUser=$user
SlurmctldPort=$controller_port
SlurmdPort=$node_port
AuthType=auth/munge
AuthInfo=socket=$runtime/munge/munge.socket
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
StateSaveLocation=$dir/state
SlurmdSpoolDir=$runtime/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=capture Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF

export SLURM_CONF="$dir/slurm.conf"
slurmctld -c -f "$SLURM_CONF"
slurmd -f "$SLURM_CONF" -N "$host"

# Up to 30 s for the node to be idle.
i=0
while [ $i -lt 300 ]; do
    state=$(sinfo -h -N -o %t 2>/dev/null || true)
    [ "$state" = idle ] && exit 0
    sleep 0.1
    i=$((i + 1))
done
echo "cluster.sh: the node did not come up (state '$state'); logs in $dir" >&2
stop
exit 1
