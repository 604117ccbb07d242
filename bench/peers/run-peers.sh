#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The whole batch tool against peers doing the same job, one 24-megapixel JPEG foreground and
# background in and a JPEG at quality 90 out, each a fresh process, interleaved round by round
# (in an order shuffled every round) so a busy spell on the machine hits all of them alike.
# vellumo-soft is vellumo-key's run with --keyer soft.
#   bench/peers/run-peers.sh [BUILD_DIR] [ROUNDS]
# BASELINE=/path/to/an/older/vellumo-key adds that build as a peer. The OpenCV and libvips peers
# are there when CMake found those libraries (libvips on its own thread count, VIPS_CONCURRENCY
# or every core), ffmpeg when it is installed. ffmpeg has no filter for this program's key rule;
# its nearest, colorkey and overlay, stands in, and its JPEG quality is a quantiser scale (-q:v
# 4), not the 1-100 quality the others take.
# djpeg+cjpeg (libjpeg-turbo-progs) is no keyer but the floor a codec-bound tool is held to:
# djpeg decoding the foreground to /dev/null, then cjpeg encoding the same pixels (decoded to a
# PPM before the timing starts) to /dev/null, timed as one row; the last lines give vellumo-key's
# time as a multiple of it.
# Two more rows of vellumo-key time the PNG writer in the same rounds: the same composite as PNG
# (vellumo-key-png, given as a multiple of the JPEG), and the soft keyer's cutout of the
# foreground as PNG (cutout-png, given as a multiple of djpeg+cjpeg), with the files' sizes; with
# BASELINE the older build's files are written once, untimed, to compare the sizes with.
set -eu
build=${1:-build}
rounds=${2:-15}
key_tool=$build/src/cli/vellumo-key
[ -x "$key_tool" ] || { echo "no $key_tool: run make build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vellumo-peers-XXXXXX")
trap 'rm -rf "$work"' EXIT
key=$("$build/bench/peers/vellumo-bench-photos" "$work")
fg=$work/greenscreen.jpg
bg=$work/background.jpg

quality=90

peers="vellumo-key vellumo-soft vellumo-key-png cutout-png"
[ -n "${BASELINE:-}" ] && peers="$peers baseline"
if command -v djpeg >/dev/null 2>&1 && command -v cjpeg >/dev/null 2>&1; then
    djpeg -outfile "$work/greenscreen.ppm" "$fg" # cjpeg's input, made outside the timing
    peers="$peers djpeg+cjpeg"
fi
[ -x "$build/bench/peers/opencv_key" ] && peers="$peers opencv"
[ -x "$build/bench/peers/vips_key" ] && peers="$peers libvips"
command -v ffmpeg >/dev/null 2>&1 && peers="$peers ffmpeg"

run() {
    case $1 in
    vellumo-key) "$key_tool" --background "$bg" --key "$key" -o "$work/out-ours.jpg" --quality $quality \
                     --force --quiet "$fg" ;;
    vellumo-soft) "$key_tool" --background "$bg" --key "$key" --keyer soft -o "$work/out-soft.jpg" \
                      --quality $quality --force --quiet "$fg" ;;
    vellumo-key-png) "$key_tool" --background "$bg" --key "$key" -o "$work/out-ours.png" --force --quiet "$fg" ;;
    cutout-png) "$key_tool" --keyer soft --cutout --key "$key" -o "$work/cutout-ours.png" --force --quiet "$fg" ;;
    baseline) "$BASELINE" --background "$bg" --key "$key" -o "$work/out-base.jpg" --quality $quality \
                  --force --quiet "$fg" ;;
    djpeg+cjpeg) djpeg -outfile /dev/null "$fg" &&
                     cjpeg -quality $quality -outfile /dev/null "$work/greenscreen.ppm" ;;
    opencv) "$build/bench/peers/opencv_key" "$fg" "$bg" "$key" "$work/out-opencv.jpg" $quality ;;
    libvips) "$build/bench/peers/vips_key" "$fg" "$bg" "$key" "$work/out-libvips.jpg" $quality ;;
    ffmpeg) ffmpeg -v error -y -i "$fg" -i "$bg" \
                -filter_complex "[0:v]colorkey=0x$key:0.25:0[k];[1:v][k]overlay" \
                -frames:v 1 -q:v 4 "$work/out-ffmpeg.jpg" ;;
    esac
}

for p in $peers; do run "$p"; done # warm the page cache and the dynamic loader
times=$work/times
: >"$times"
i=0
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
while [ "$i" -lt "$rounds" ]; do
    # Shuffled, not turned: a run after a heavy one pays for it (memory to be found again, busy
    # caches), and under a turn each peer would always follow the same one.
    order=$(echo $peers | tr ' ' '\n' | awk -v r="$i" 'BEGIN { srand(r + 1) } { print rand() "\t" $0 }' | sort -n | cut -f2)
    for p in $order; do
        start=$(date +%s%N)
        run "$p"
        end=$(date +%s%N)
        echo "$p $(( (end - start) / 1000 ))" >>"$times"
    done
    i=$((i + 1))
done

echo "$rounds interleaved rounds, $(nproc) cores, load average $load_before before the rounds," \
    "$(cut -d' ' -f1-3 /proc/loadavg) after; whole process, milliseconds"
printf '%-16s %8s %8s %8s %10s\n' peer median min max "vs ours"
ours=$(awk '$1 == "vellumo-key" { print $2 }' "$times" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
for p in $peers; do
    awk -v p="$p" '$1 == p { print $2 }' "$times" | sort -n |
        awk -v p="$p" -v ours="$ours" '{ a[NR] = $1 } END {
            m = a[int((NR + 1) / 2)]
            printf "%-16s %8.0f %8.0f %8.0f %9.2fx\n", p, m / 1000, a[1] / 1000, a[NR] / 1000, m / ours }'
done
median_of() {
    awk -v p="$1" '$1 == p { print $2 }' "$times" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}
png=$(median_of vellumo-key-png)
cutout=$(median_of cutout-png)
if grep -q '^djpeg+cjpeg ' "$times"; then
    floor=$(median_of djpeg+cjpeg)
    awk -v ours="$ours" -v floor="$floor" 'BEGIN { printf "vellumo-key takes %.2fx the time of djpeg+cjpeg\n", ours / floor }'
    awk -v soft="$(median_of vellumo-soft)" -v floor="$floor" \
        'BEGIN { printf "vellumo-key --keyer soft takes %.2fx the time of djpeg+cjpeg\n", soft / floor }'
    awk -v cutout="$cutout" -v floor="$floor" \
        'BEGIN { printf "the soft cutout as PNG takes %.2fx the time of djpeg+cjpeg\n", cutout / floor }'
fi
fastest=$(for p in opencv libvips ffmpeg; do grep -q "^$p " "$times" && median_of "$p"; done | sort -n | head -n 1)
[ -n "$fastest" ] &&
    awk -v ours="$ours" -v peer="$fastest" 'BEGIN { printf "the fastest peer takes %.2fx the time of vellumo-key\n", peer / ours }'
awk -v png="$png" -v ours="$ours" 'BEGIN { printf "the composite as PNG takes %.2fx the time of the JPEG\n", png / ours }'
size() { wc -c <"$1" | tr -d ' '; }
echo "files: JPEG $(size "$work/out-ours.jpg") bytes, PNG $(size "$work/out-ours.png"), cutout PNG $(size "$work/cutout-ours.png")"
if [ -n "${BASELINE:-}" ]; then
    "$BASELINE" --background "$bg" --key "$key" -o "$work/out-base.png" --force --quiet "$fg"
    "$BASELINE" --keyer soft --cutout --key "$key" -o "$work/cutout-base.png" --force --quiet "$fg"
    awk -v a="$(size "$work/out-ours.png")" -v b="$(size "$work/out-base.png")" \
        -v c="$(size "$work/cutout-ours.png")" -v d="$(size "$work/cutout-base.png")" \
        'BEGIN { printf "PNG sizes against baseline: composite %.3fx, cutout %.3fx\n", a / b, c / d }'
fi
# The OpenCV and libvips peers key by the same rule and encode with the same settings, so their
# pictures decode to the same pixels as ours when they did the same work.
if command -v djpeg >/dev/null 2>&1; then
    djpeg -outfile "$work/out-ours.ppm" "$work/out-ours.jpg"
    for p in opencv libvips; do
        [ -f "$work/out-$p.jpg" ] || continue
        djpeg -outfile "$work/out-$p.ppm" "$work/out-$p.jpg"
        cmp -s "$work/out-ours.ppm" "$work/out-$p.ppm" && echo "$p: the same pixels as vellumo-key" ||
            echo "$p: DIFFERENT pixels from vellumo-key"
    done
fi
if [ -f "$work/out-base.jpg" ]; then
    cmp -s "$work/out-ours.jpg" "$work/out-base.jpg" && echo "vellumo-key and baseline wrote the same bytes" ||
        echo "vellumo-key and baseline wrote DIFFERENT bytes"
fi
