#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's Slurm job array against one vellumo-key process on the same list, on a one-node
# cluster of this script's own (tests/slurm/cluster.sh; as root): PHOTOS copies of the bench's
# 24-megapixel green screen keyed onto its background, quality 90 out, by one process with every
# core, then by an array of TASKS tasks (--shard, --skip-existing, --report), each on
# cores/TASKS threads. Times are from the submission to the last task's end, as the tasks' own
# clocks say; each round is fresh. Prints each round and the medians.
#   bench/peers/slurm-array.sh [BUILD_DIR] [PHOTOS] [TASKS] [ROUNDS]   (build 200 8 3)
set -eu
build=$(cd "${1:-build}" && pwd)
photos=${2:-200}
tasks=${3:-8}
rounds=${4:-3}
here=$(cd "$(dirname "$0")" && pwd)
key_tool=$build/src/cli/vellumo-key
[ -x "$key_tool" ] || { echo "no $key_tool: run make build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vellumo-slurm-XXXXXX")
cleanup() { "$here/../../tests/slurm/cluster.sh" stop "$work/slurm" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
key=$("$build/bench/peers/vellumo-bench-photos" "$work")
mkdir "$work/in" "$work/slurm"
i=0
while [ "$i" -lt "$photos" ]; do
    ln "$work/greenscreen.jpg" "$work/in/P$i.jpg"
    echo "in/P$i.jpg" >>"$work/list.txt"
    i=$((i + 1))
done
if ! started=$("$here/../../tests/slurm/cluster.sh" start "$work/slurm"); then
    echo "no cluster: $started" >&2
    exit 1
fi
export SLURM_CONF=$work/slurm/slurm.conf
cores=$(nproc)
per_task=$(( cores / tasks > 0 ? cores / tasks : 1 ))
common="$key_tool --files-from $work/list.txt --background $work/background.jpg --key $key --quality 90 --quiet"

now() { date +%s.%N; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
r=0
: >"$work/one.txt"
: >"$work/array.txt"
while [ "$r" -lt "$rounds" ]; do
    rm -rf "$work/one" "$work/array" "$work"/slurm/task-*.txt
    start=$(now)
    $common --output-dir "$work/one"
    end=$(now)
    one=$(minus "$end" "$start")
    start=$(now)
    sbatch --quiet --wait --array=0-$((tasks - 1)) -o "$work/slurm/task-%a.txt" --chdir "$work" --wrap \
        "$common --jobs $per_task --skip-existing --output-dir $work/array --report $work/slurm/r-\$SLURM_ARRAY_TASK_ID.jsonl --shard \$SLURM_ARRAY_TASK_ID/$tasks; date +%s.%N"
    last=$(cat "$work"/slurm/task-*.txt | sort -n | tail -n 1)
    array=$(minus "$last" "$start")
    for f in "$work"/one/*; do cmp -s "$f" "$work/array/$(basename "$f")" || { echo "differs: $f" >&2; exit 1; }; done
    echo "round $((r + 1)): one process $one s, array of $tasks tasks ($per_task threads each) $array s"
    echo "$one" >>"$work/one.txt"
    echo "$array" >>"$work/array.txt"
    r=$((r + 1))
done
median() { sort -n "$1" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
m1=$(median "$work/one.txt")
ma=$(median "$work/array.txt")
echo "median: one process $m1 s, array $ma s, $(awk -v a="$ma" -v b="$m1" 'BEGIN { printf "%.2f", a / b }') times;" \
    "load $(cut -d' ' -f1-3 /proc/loadavg)"
