#!/usr/bin/env bash
# Takes the README's screenshot of the window on a private X server, so it can be taken again
# whenever the window changes:  tools/screenshot.sh build/vellumo docs/screenshot.png [--click X,Y]
# Needs xvfb, xdotool, x11-utils and imagemagick (installed when missing).
set -euo pipefail
prog=${1:?usage: tools/screenshot.sh PROGRAM OUT.png [--click X,Y]...}
out=${2:?usage: tools/screenshot.sh PROGRAM OUT.png [--click X,Y]...}
shift 2
clicks=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --click) clicks+=("$2"); shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

need=()
for tool in Xvfb:xvfb xdotool:xdotool xdpyinfo:x11-utils import:imagemagick; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
if [[ ${#need[@]} -gt 0 ]]; then
  sudo=""; [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get update -qq && $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

home=$(mktemp -d)
mkdir -p "$home/Documents"
trap 'kill "${app:-}" "${xvfb:-}" 2>/dev/null || true; rm -rf "$home"' EXIT
display=""
for n in $(seq 90 150); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
  for _ in $(seq 50); do DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then display=":$n"; break; fi
  kill "$xvfb" 2>/dev/null || true
done
[[ -n $display ]] || { echo "could not start Xvfb" >&2; exit 1; }
export DISPLAY=$display

HOME="$home" QT_QPA_PLATFORM=xcb "$prog" >"$home/app.log" 2>&1 & app=$!
wid=""
for _ in $(seq 200); do
  wid=$(xdotool search --name '^Vellumo v' 2>/dev/null | head -n 1 || true)
  [[ -n $wid ]] && break
  sleep 0.1
done
[[ -n $wid ]] || { echo "no window appeared" >&2; cat "$home/app.log" >&2; exit 1; }
sleep 1.5
for c in "${clicks[@]}"; do
  xdotool mousemove --window "$wid" "${c%,*}" "${c#*,}" click 1
  sleep 1
done
mkdir -p "$(dirname "$out")"
import -window "$wid" "$out"
echo "$out: $(xdotool getwindowname "$wid") $(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: //p')"
