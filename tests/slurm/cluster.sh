#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A one-node Slurm cluster of a test's own: `cluster.sh start SCRATCH` starts munged (unless one
# runs), slurmctld and slurmd with a slurm.conf and every state and spool folder in SCRATCH, and
# waits for the node to be idle; `cluster.sh stop SCRATCH` stops what start started. Needs root
# and Debian's slurm-wlm and munge. Exits 77 with the reason on standard output when the cluster
# cannot be had here (not root, not installed, a slurmctld of someone else's running).
set -u
action=${1:-}
scratch=${2:-}
[ -n "$action" ] && [ -n "$scratch" ] || { echo "usage: cluster.sh start|stop SCRATCH" >&2; exit 2; }
skip() { echo "$1"; exit 77; }

stop() {
    for daemon in slurmd slurmctld; do
        if [ -f "$scratch/$daemon.pid" ]; then
            pid=$(cat "$scratch/$daemon.pid")
            kill "$pid" 2>/dev/null
            for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            rm -f "$scratch/$daemon.pid"
        fi
    done
    if [ -f "$scratch/munged.started" ] && [ -f /run/munge/munged.pid ]; then
        kill "$(cat /run/munge/munged.pid)" 2>/dev/null
        rm -f "$scratch/munged.started"
    fi
}

if [ "$action" = stop ]; then
    stop
    exit 0
fi

[ "$(id -u)" -eq 0 ] || skip "a Slurm cluster is started as root; this test runs as $(id -un)"
for program in munged slurmctld slurmd sbatch scancel squeue sinfo; do
    command -v "$program" >/dev/null || skip "$program is not installed (Debian's slurm-wlm and munge)"
done
pgrep -x slurmctld >/dev/null && skip "a slurmctld is already running here; it is left alone"

mkdir -p "$scratch/state" "$scratch/spool"
if ! munge -n 2>/dev/null | unmunge >/dev/null 2>&1; then
    if [ ! -s /etc/munge/munge.key ]; then
        install -d -o munge -g munge -m 700 /etc/munge
        dd if=/dev/urandom of=/etc/munge/munge.key bs=1024 count=1 status=none
        chown munge:munge /etc/munge/munge.key
        chmod 400 /etc/munge/munge.key
    fi
    install -d -o munge -g munge -m 755 /run/munge
    install -d -o munge -g munge -m 700 /var/lib/munge /var/log/munge
    su -s /bin/sh munge -c /usr/sbin/munged || skip "munged would not start"
    touch "$scratch/munged.started"
    for _ in $(seq 50); do munge -n 2>/dev/null | unmunge >/dev/null 2>&1 && break; sleep 0.1; done
fi

host=$(hostname -s)
cat >"$scratch/slurm.conf" <<CONF
ClusterName=vellumotest
SlurmctldHost=$host
AuthType=auth/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
SlurmUser=root
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmdSpoolDir=$scratch/spool
StateSaveLocation=$scratch/state
SlurmctldLogFile=$scratch/slurmctld.log
SlurmdLogFile=$scratch/slurmd.log
NodeName=$host CPUs=$(nproc) RealMemory=8000 State=UNKNOWN
PartitionName=main Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$scratch/slurm.conf
slurmctld -i -f "$SLURM_CONF" || { stop; skip "slurmctld would not start: $(tail -n 3 "$scratch/slurmctld.log" 2>/dev/null)"; }
slurmd -f "$SLURM_CONF" || { stop; skip "slurmd would not start: $(tail -n 3 "$scratch/slurmd.log" 2>/dev/null)"; }
for _ in $(seq 100); do
    [ "$(sinfo -h -o %t 2>/dev/null)" = idle ] && exit 0
    sleep 0.2
done
echo "the node did not come up idle: $(sinfo -h 2>&1)" >&2
stop
exit 1
