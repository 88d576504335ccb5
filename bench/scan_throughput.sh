#!/usr/bin/env bash
# Offline scan speed: the hour of hour_of_pages.sh (11025 Hz mono, noise on
# the channel throughout, so every block is analysed, and a two-tone page
# every 70 s) scanned against its 50 tone sets with `korvane scan` under
# /usr/bin/time -v.
# Prints the detections found, the CPU seconds and the speed-up over real
# time. Goal: at least 5000 times real time, under 0.72 s of CPU.
# Usage: bench/scan_throughput.sh [path/to/korvane]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-"$top/build/korvane"}
[ -x "$binary" ] || { echo "no korvane binary at $binary (build first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

source "$top/bench/hour_of_pages.sh"

/usr/bin/time -v -o time.txt "$binary" scan --tones tones.cfg hour.wav > detections.txt

found=$(wc -l < detections.txt)
if [ "$(cut -f2 detections.txt)" = "$(seq -f 'Tone%g' 1 "$pages")" ]; then
  verdict="every page matched its own tone set, in order"
else
  verdict="DETECTIONS DO NOT MATCH THE PAGES"
fi
user=$(awk -F': ' '/User time/ {print $2}' time.txt)
system=$(awk -F': ' '/System time/ {print $2}' time.txt)
awk -v u="$user" -v s="$system" -v a="$audio_seconds" -v f="$found" -v p="$pages" -v v="$verdict" 'BEGIN {
  printf "audio %.1f s, %d pages, %d detections: %s\n", a, p, f, v
  printf "cpu %.3f s (user %.3f, system %.3f), %.0f times real time\n", u + s, u, s, a / (u + s)
}'
