#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Peak resident memory of one whole vellumo-key run keying several 24-megapixel JPEGs at once
# (copies of the bench green screen, each a file of its own, against the 24-megapixel
# background, quality 90 out), as GNU time reports it (the largest resident set the process
# reached, %M). Each round is a fresh process; the median and the largest of the rounds are given.
#   bench/peers/peak-memory.sh [BUILD_DIR] [PHOTOS] [JOBS] [ROUNDS]   (build 8 8 3)
# BASELINE=/path/to/an/older/vellumo-key measures that build too, in the same rounds.
set -eu
build=${1:-build}
photos=${2:-8}
jobs=${3:-8}
rounds=${4:-3}
key_tool=$build/src/cli/vellumo-key
[ -x "$key_tool" ] || { echo "no $key_tool: run make build first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "no /usr/bin/time: apt-get install time" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vellumo-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT
key=$("$build/bench/peers/vellumo-bench-photos" "$work")
mkdir "$work/in"
i=1
while [ "$i" -le "$photos" ]; do
    cp "$work/greenscreen.jpg" "$work/in/photo-$i.jpg"
    i=$((i + 1))
done

tools="vellumo-key"
[ -n "${BASELINE:-}" ] && tools="$tools baseline"
results=$work/results
: >"$results"
r=0
while [ "$r" -lt "$rounds" ]; do
    for t in $tools; do
        case $t in
        vellumo-key) binary=$key_tool ;;
        baseline) binary=$BASELINE ;;
        esac
        rm -rf "$work/out"
        /usr/bin/time -o "$work/kb" -f %M "$binary" --background "$work/background.jpg" --key "$key" \
            --output-dir "$work/out" --quality 90 --jobs "$jobs" --force --quiet "$work"/in/*.jpg
        echo "$t $(cat "$work/kb")" >>"$results"
    done
    r=$((r + 1))
done

echo "peak resident memory, $photos photos of 24 MP on --jobs $jobs, $rounds rounds, $(nproc) cores; MB"
printf '%-12s %8s %8s\n' tool median max
for t in $tools; do
    awk -v t="$t" '$1 == t { print $2 }' "$results" | sort -n |
        awk -v t="$t" '{ a[NR] = $1 } END { printf "%-12s %8.0f %8.0f\n", t, a[int((NR + 1) / 2)] / 1024, a[NR] / 1024 }'
done
