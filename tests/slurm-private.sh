#!/usr/bin/env bash
# A private one-node Slurm cluster for tests of the job-array recipe: munged, slurmctld and slurmd
# with their configuration, key, sockets, state, spool and logs in a fresh temporary folder, on
# free ports of their own, under a cluster, node and partition name of their own. Nothing of the
# machine's own Slurm or munge is read or changed, so it runs beside a real one.
#
# Usage:
#   eval "$(tests/slurm-private.sh start)"
#   trap 'tests/slurm-private.sh stop "$DRAVIX_SLURM_DIR"' EXIT
#   sbatch ...            (SLURM_CONF, exported by start, points the commands at it)
#
#   start     prints `export NAME=value` lines once the node takes jobs.
#   stop DIR  cancels the cluster's jobs, ends its daemons and removes DIR; a DIR already gone is
#             fine, so an EXIT trap may call it again.
#
# Needs (installs nothing itself), Debian 12 packages: slurmctld slurmd slurm-client munge.
set -euo pipefail

readonly MARKER=.dravix-slurm-private # proves a DIR was made by this script
readonly TIMEOUT_S=${DRAVIX_SLURM_TIMEOUT:-30}

die() { echo "slurm-private: $*" >&2; exit 1; }
now_ms() { date +%s%3N; }

# A pid file is trusted only while that pid still runs the daemon started for it: pids get reused,
# and stop must never signal somebody else's process.
pid_is_ours() { # PIDFILE
    local pid comm stat want
    want=${1##*/}; want=${want%.pid}
    { read -r pid < "$1"; } 2> /dev/null || return 1
    [[ $pid =~ ^[1-9][0-9]*$ ]] || return 1
    { read -r comm < "/proc/$pid/comm" && read -r stat < "/proc/$pid/stat"; } 2> /dev/null || return 1
    [[ $comm == "$want" || $comm == setsid ]] || return 1 # setsid only until it execs the daemon
    stat=${stat##*) }
    [[ ${stat%% *} != Z ]]
}

# Each daemon in the foreground of a session of its own, so that its pid is known and stop can
# signal its whole group.
spawn() { # NAME CMD...
    local name=$1; shift
    setsid "$@" < /dev/null > "$DIR/log/$name.out" 2>&1 &
    echo $! > "$DIR/pids/$name.pid"
}

wait_for() { # WHAT CMD...
    local what=$1; shift
    until "$@" > /dev/null 2>&1; do
        (( $(now_ms) < DEADLINE )) || { echo "slurm-private: timed out waiting for $what" >&2; return 1; }
        sleep 0.1
    done
}

# A port nothing listens on (no connection is taken there); the daemons bind it a moment later.
free_port() {
    local port
    while :; do
        port=$(( 20000 + RANDOM % 40000 ))
        (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null || { echo "$port"; return; }
    done
}

node_idle() { [[ $(sinfo -h -n "$NODE" -o %T) == idle ]]; }

write_config() {
    local ctld_port slurmd_port user
    ctld_port=$(free_port)
    slurmd_port=$(free_port)
    [[ $slurmd_port != "$ctld_port" ]] || slurmd_port=$(( ctld_port + 1 ))
    user=$(id -un)
    # No cgroups (the node may be a container), no accounting database: process groups track a
    # job's processes, and the controller keeps finished jobs long enough to be asked about.
    cat > "$DIR/slurm.conf" << EOF
ClusterName=$CLUSTER
SlurmctldHost=$(hostname -s)(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$DIR/munge/socket
StateSaveLocation=$DIR/state
SlurmdSpoolDir=$DIR/spool
SlurmctldPidFile=$DIR/run/slurmctld.pid
SlurmdPidFile=$DIR/run/slurmd.pid
SlurmctldLogFile=$DIR/log/slurmctld.log
SlurmdLogFile=$DIR/log/slurmd.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
KillWait=5
MinJobAge=600
NodeName=$NODE CPUs=$(nproc) NodeHostname=$(hostname -s) NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=$CLUSTER Nodes=$NODE Default=YES MaxTime=INFINITE State=UP
EOF
}

cmd_start() {
    local tool
    for tool in munged munge slurmctld slurmd sbatch sinfo; do
        command -v "$tool" > /dev/null || die "missing $tool (install the packages listed at the top)"
    done
    # munged wants every folder on its socket's path open to all: under /tmp, not a private TMPDIR.
    DIR=$(mktemp -d /tmp/dravix-slurm.XXXXXX)
    chmod 755 "$DIR"
    touch "$DIR/$MARKER"
    mkdir -p "$DIR/log" "$DIR/pids" "$DIR/run" "$DIR/state" "$DIR/spool"
    mkdir -m 755 "$DIR/munge"
    mkdir -m 700 "$DIR/munge-key"
    local id=${DIR##*.}
    id=${id,,}
    CLUSTER="dravix${id}" NODE="dravix${id}n"
    write_config
    export SLURM_CONF=$DIR/slurm.conf

    trap 'rc=$?; if (( rc )); then for f in "$DIR"/log/*; do echo "== $f" >&2; tail -n 20 "$f" >&2; done; cmd_stop "$DIR" >&2 || true; fi' EXIT

    local t0; t0=$(now_ms)
    DEADLINE=$(( t0 + TIMEOUT_S * 1000 ))
    (umask 077 && head -c 1024 /dev/urandom > "$DIR/munge-key/key")
    spawn munged munged --foreground --socket="$DIR/munge/socket" --key-file="$DIR/munge-key/key" \
        --pid-file="$DIR/munge-key/munged.pid" --log-file="$DIR/log/munged.log" --seed-file="$DIR/munge-key/seed"
    wait_for "munged" munge --socket="$DIR/munge/socket" --no-input
    spawn slurmctld slurmctld -D -f "$SLURM_CONF"
    spawn slurmd slurmd -D -f "$SLURM_CONF" -N "$NODE"
    wait_for "the node $NODE" node_idle

    echo "slurm-private: cluster $CLUSTER ready in $(( $(now_ms) - t0 )) ms at $DIR" >&2
    printf 'export DRAVIX_SLURM_DIR=%q SLURM_CONF=%q\n' "$DIR" "$SLURM_CONF"
    trap - EXIT
}

cmd_stop() {
    local dir=${1:?usage: $0 stop DIR}
    [[ -e $dir ]] || return 0
    # Refuse anything this script did not create: it is about to be removed.
    [[ -d $dir && -e $dir/$MARKER ]] || die "not a slurm-private folder: $dir"
    local f left deadline
    export SLURM_CONF=$dir/slurm.conf
    # The jobs first, while the daemons that end them are there.
    if pid_is_ours "$dir/pids/slurmctld.pid"; then
        scancel --full --user="$(id -u)" 2> /dev/null || true
        deadline=$(( $(now_ms) + 15000 ))
        while [[ -n $(squeue -h -o %i 2> /dev/null) ]] && (( $(now_ms) < deadline )); do sleep 0.2; done
    fi
    for f in slurmd slurmctld munged; do
        f=$dir/pids/$f.pid
        if pid_is_ours "$f"; then kill -TERM -- "-$(cat "$f")" 2> /dev/null || true; fi
    done
    deadline=$(( $(now_ms) + 10000 ))
    while :; do
        left=0
        for f in "$dir"/pids/*.pid; do pid_is_ours "$f" && left=1; done
        (( left && $(now_ms) < deadline )) || break
        sleep 0.05
    done
    if (( left )); then
        for f in "$dir"/pids/*.pid; do
            if pid_is_ours "$f"; then
                echo "slurm-private: $(basename "$f" .pid) ignored SIGTERM, killing" >&2
                kill -KILL -- "-$(cat "$f")" 2> /dev/null || true
            fi
        done
        sleep 0.2
        left=0
        for f in "$dir"/pids/*.pid; do pid_is_ours "$f" && left=1; done
    fi
    (( ! left )) || die "processes survived; left $dir in place for inspection"
    rm -rf -- "$dir"
}

case ${1:-} in
    start) shift; cmd_start "$@" ;;
    stop) shift; cmd_stop "$@" ;;
    *) echo "usage: $0 start | stop DIR" >&2; exit 2 ;;
esac
