#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# What a lab's run adds to a batch of small photos: PHOTOS green screens of 640 x 480 keyed by
# one vellumo-key process, given on the command line (as a batch always could) against the same
# photos from --files-from with --report, and a rerun with --skip-existing that finds all of them
# done (their recipes read, nothing decoded). With BASELINE=/path/to/an/older/vellumo-key, the
# batch given on the command line is timed with that build too (today's figure, before
# recipes and metadata). Rounds are interleaved; medians are printed.
#   bench/peers/lab-batch.sh [BUILD_DIR] [PHOTOS] [ROUNDS]   (build 300 7)
set -eu
build=${1:-build}
photos=${2:-300}
rounds=${3:-7}
key_tool=$build/src/cli/vellumo-key
[ -x "$key_tool" ] || { echo "no $key_tool: run make build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vellumo-lab-XXXXXX")
trap 'rm -rf "$work"' EXIT
key=$("$build/bench/peers/vellumo-bench-photos" "$work" "$photos")
(cd "$work" && ls small/*.jpg >list.txt)
bg=$work/small-background.jpg

now() { date +%s.%N; }
timed() {
    start=$(now)
    "$@"
    end=$(now)
    awk -v a="$end" -v b="$start" 'BEGIN { printf "%.4f", a - b }'
}
: >"$work/results"
r=0
while [ "$r" -lt "$rounds" ]; do
    if [ -n "${BASELINE:-}" ]; then
        rm -rf "$work/out"
        echo "baseline $(timed "$BASELINE" --background "$bg" --key "$key" --output-dir "$work/out" --quiet \
            "$work"/small/*.jpg)" >>"$work/results"
    fi
    rm -rf "$work/out"
    echo "given $(timed "$key_tool" --background "$bg" --key "$key" --output-dir "$work/out" --quiet \
        "$work"/small/*.jpg)" >>"$work/results"
    rm -rf "$work/out"
    echo "listed $(timed "$key_tool" --files-from "$work/list.txt" --report "$work/report.jsonl" \
        --background "$bg" --key "$key" --output-dir "$work/out" --quiet)" >>"$work/results"
    echo "resumed $(timed "$key_tool" --files-from "$work/list.txt" --report "$work/report.jsonl" \
        --skip-existing --background "$bg" --key "$key" --output-dir "$work/out" --quiet)" >>"$work/results"
    r=$((r + 1))
done
echo "$photos photos of 640 x 480, $rounds rounds, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); seconds"
for t in baseline given listed resumed; do
    awk -v t="$t" '$1 == t { print $2 }' "$work/results" | sort -n |
        awk -v t="$t" 'NR > 0 { a[NR] = $1 } END { if (NR) printf "%-9s median %.3f  min %.3f\n", t, a[int((NR + 1) / 2)], a[1] }'
done
